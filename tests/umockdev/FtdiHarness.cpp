/*
 * Presents simulated FT2232H chips to a umockdev testbed as USB device nodes and answers their
 * usbdevfs ioctls from a simulated FTDI backend. create builds the simulator from scenario JSON,
 * pairs the listed channels into chips (A then B), gives each its own bus from firstBus and
 * attaches one shared ioctl handler plus a sysfs record per node. onIoctl routes each request
 * under the Impl mutex: control URBs answer string descriptors or map vendor requests onto backend
 * calls, and bulk URBs read or write the claimed channel. Each URB finishes inside submit and
 * waits in a per-client queue for its reap. An interface must be detached with USBDEVFS_DISCONNECT
 * before a claim opens its channel by serial; release and the destructor close it.
 */
#include "FtdiHarness.h"
#include "UrbResolve.h"

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <umockdev.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ftdi/FtdiSimulator.h"
#include "transport/ftdi/FtdiBackend.h"

namespace vkvx::umock {

using vkvx::ftdi::FtdiBackend;
using vkvx::ftdi::FtdiChannelInfo;

namespace {

// FT2232H descriptors: device (0403:6010, bcdDevice 0x0700, strings 1 to 3),
// one configuration with interfaces A (0x81 / 0x02) and B (0x83 / 0x04).
const char* const kDescriptors =
    "120100020000004003041060000701020301"
    "0902370002010080FA"
    "0904000002FFFFFF020705810200020007050202000200"
    "0904010002FFFFFF020705830200020007050402000200";
// Each IN packet carries two status bytes and at most 510 data bytes; a packet with fewer ends the
// transfer.
constexpr size_t kPacket = 512;  // high-speed bulk packet

// Type 3 descriptor with bLength 2 plus two bytes per character, each char as a low byte with a
// zero high byte; "AB" gives {6, 3, 'A', 0, 'B', 0}.
std::vector<uint8_t> stringDescriptor(const std::string& s)
{
    std::vector<uint8_t> d{uint8_t(2 + 2 * s.size()), 3};
    for (char c : s) {
        d.push_back(uint8_t(c));
        d.push_back(0);
    }
    return d;
}

// One chip: its node, its strings, and what the handler keeps of it.
struct Chip {
    std::string serial;   // the chip's serial string (channel serials without their letter)
    std::string product;  // the product string (channel descriptions without " A")
    // Index 0 is channel A, 1 is channel B; the claim opens the backend channel by this serial.
    std::string channelSerial[2];
    // Each chip sits on its own bus because the device number is always 002, so the bus alone
    // tells the nodes apart.
    int bus = 0;
    // Keyed by interface 0 or 1; an entry exists only between a successful claim and its release.
    std::map<int, void*> channels;  // the simulated channel of each claimed interface
    // Set by USBDEVFS_DISCONNECT and never cleared; a claim needs it, and GETDRIVER and
    // kernelDriver report its negation.
    bool detached[2] = {false, false};
    std::string devnode() const
    {
        // Bus 3 gives "/dev/bus/usb/003/002".
        char b[64];
        std::snprintf(b, sizeof b, "/dev/bus/usb/%03d/002", bus);
        return b;
    }
};

}  // namespace

// State shared by the ioctl handler and the harness methods; mutex guards chips and finished.
struct FtdiHarness::Impl {
    std::unique_ptr<vkvx::sim::ftdi::FtdiSimulator> sim;
    // Points into sim (from sim->backend()), so it is usable only while sim lives.
    const FtdiBackend* backend = nullptr;
    UMockdevTestbed* testbed = nullptr;
    // One handler serves every node; chipOf finds the chip from the client's devnode.
    UMockdevIoctlBase* handler = nullptr;
    // Mutable so that the const kernelDriver can lock it.
    mutable std::mutex mutex;
    std::vector<Chip> chips;
    // URBs finished at submit, waiting for their reap, per client.
    std::map<UMockdevIoctlClient*, std::vector<std::pair<UMockdevIoctlData*, UMockdevIoctlData*>>> finished;

    // A result of -1 fails the ioctl with errno err; every path through onIoctl ends in exactly
    // one such call.
    void complete(UMockdevIoctlClient* c, long result, int err) { umockdev_ioctl_client_complete(c, result, err); }

    // Callers hold mutex; null for a node that no chip of this harness owns.
    Chip* chipOf(UMockdevIoctlClient* client)
    {
        const std::string node = umockdev_ioctl_client_get_devnode(client);
        for (Chip& c : chips)
            if (c.devnode() == node) return &c;
        return nullptr;
    }

    // Null when the interface is not claimed.
    static void* channel(Chip& chip, int iface)
    {
        auto it = chip.channels.find(iface);
        return it == chip.channels.end() ? nullptr : it->second;
    }

    // A control request: the answer's data for IN requests; false to stall.
    bool control(Chip& chip, const uint8_t* setup, std::vector<uint8_t>* in)
    {
        const uint8_t type = setup[0], request = setup[1];
        // wValue and wIndex are little-endian in the setup packet.
        const uint16_t value = uint16_t(setup[2] | setup[3] << 8), index = uint16_t(setup[4] | setup[5] << 8);
        if (type == 0x80 && request == 6) {  // GET_DESCRIPTOR
            // Only string descriptors (type 3 in wValue's high byte) are answered; any other
            // descriptor request stalls.
            if ((value >> 8) != 3) return false;
            switch (value & 0xFF) {
            // String 0 is the table of language IDs, here holding one entry.
            case 0: *in = {4, 3, 0x09, 0x04}; return true;
            case 1: *in = stringDescriptor("Vantrel"); return true;
            case 2: *in = stringDescriptor(chip.product); return true;
            case 3: *in = stringDescriptor(chip.serial); return true;
            default: return false;
            }
        }
        // Vendor requests name the interface in the low byte of wIndex (1: A, 2: B).
        void* ch = channel(chip, (index & 0xFF) - 1);
        // wIndex low byte 2 selects interface 1 (B); an unclaimed interface, or low byte 0 which
        // becomes -1, stalls.
        if (!ch) return false;
        uint32_t st = 0;
        // Host-to-device vendor request.
        if (type == 0x40) {
            switch (request) {
            case 0:  // reset (0), purge host-to-chip (1) or chip-to-host (2)
                // Purge request 2 passes 1 to the backend and purge request 1 passes 2.
                st = value == 0 ? backend->reset(ch) : backend->purge(ch, value == 2 ? 1 : 2);
                break;
            // Accepted without reaching the backend.
            case 1: case 3: case 4: break;  // modem control, baud rate, data format
            // Passes wIndex's high byte still in place, then wValue's low and high bytes.
            case 2: st = backend->setFlowControl(ch, uint16_t(index & 0xFF00), uint8_t(value), uint8_t(value >> 8)); break;
            case 6: st = backend->setChars(ch, uint8_t(value), uint8_t(value >> 8), 0, 0); break;
            case 7: break;  // error character
            case 9: st = backend->setLatencyTimer(ch, uint8_t(value)); break;
            case 0x0B: st = backend->setBitMode(ch, uint8_t(value), uint8_t(value >> 8)); break;
            default: return false;
            }
            // Any nonzero backend status stalls.
            return st == 0;
        }
        if (type == 0xC0) {
            uint8_t b = 0;
            switch (request) {
            // A fixed two-byte answer that never reaches the backend.
            case 0x05: *in = {0x01, 0x60}; return true;  // modem status
            case 0x0A: st = backend->getLatencyTimer(ch, &b); break;
            case 0x0C: st = backend->getPins(ch, &b); break;
            default: return false;
            }
            *in = {b};
            // Even a failed backend read leaves one byte in *in, but the request stalls.
            return st == 0;
        }
        return false;
    }

    // Finishes a URB at once: status, length, IN data; the client reaps it.
    void submit(UMockdevIoctlClient* client, UMockdevIoctlData* arg)
    {
        UMockdevIoctlData *urbData = nullptr, *buf = nullptr;
        // EFAULT fails the submit ioctl itself when resolveUrb cannot resolve the URB or its
        // buffer.
        if (!resolveUrb(arg, &urbData, &buf)) return complete(client, -1, EFAULT);
        auto* urb = reinterpret_cast<usbdevfs_urb*>(urbData->data);
        // For control URBs this length includes the 8-byte setup packet.
        const size_t length = size_t(urb->buffer_length);
        int status = 0, actual = 0;
        // Held through the backend calls, so ioctls from every client are handled one at a time.
        std::lock_guard<std::mutex> lock(mutex);
        Chip* chip = chipOf(client);
        if (!chip) {
            // The submit still succeeds; the URB's status carries the failure to the reap.
            status = -ENODEV;
        } else if (urb->type == USBDEVFS_URB_TYPE_CONTROL) {
            std::vector<uint8_t> in;
            if (length < 8 || !control(*chip, buf->data, &in)) {
                // A data stage shorter than the setup packet, or a refused request, stalls as on
                // the bus.
                status = -EPIPE;
            } else if (buf->data[0] & 0x80) {
                // The answer is cut to the room after the setup: a 16-byte descriptor with a
                // buffer of 8 + 2 yields actual 2.
                const size_t n = std::min(in.size(), length - 8);
                std::memcpy(buf->data + 8, in.data(), n);
                actual = int(n);
            } else {
                // For OUT control requests the whole data stage counts as sent.
                actual = int(length - 8);
            }
        } else {
            // Endpoints 0x81 and 0x02 belong to interface A, 0x83 and 0x04 to B.
            const int iface = (urb->endpoint & 0x7F) <= 2 ? 0 : 1;
            void* ch = channel(*chip, iface);
            uint32_t moved = 0;
            if (!ch) {
                status = -ENODEV;
            } else if (urb->endpoint & 0x80) {
                // Packets of 512 bytes, each the two modem-status bytes and
                // up to 510 bytes of what waits; a short packet (the chip had
                // no more) ends the transfer.
                size_t at = 0;
                // With length 1024 and 600 bytes waiting: packet one reads 510 (at 512, full, go
                // on), packet two reads 90 (at 604, short, stop), so actual is 604. A length under
                // 2 reads nothing.
                while (length - at >= 2 && status == 0) {
                    const size_t room = std::min(length - at, kPacket);
                    buf->data[at] = 0x31;
                    buf->data[at + 1] = 0x60;
                    moved = 0;
                    // The failing packet's header still counts in at and the loop ends.
                    if (backend->read(ch, buf->data + at + 2, uint32_t(room - 2), &moved) != 0) status = -EPROTO;
                    at += 2 + moved;
                    if (2 + moved < kPacket) break;
                }
                actual = int(at);
            } else {
                // OUT data goes to the backend in one call, with no packet split; actual is what
                // the backend took.
                status = backend->write(ch, buf->data, uint32_t(length), &moved) == 0 ? 0 : -EPROTO;
                actual = int(moved);
            }
        }
        // Written before queueing so the client sees them after the reap.
        urb->status = status;
        urb->actual_length = actual;
        // The queue keeps both resolved objects until reap or the destructor releases them.
        finished[client].push_back({urbData, buf});
        // The submit ioctl succeeds even for a failed URB; failure travels in urb->status.
        complete(client, 0, 0);
    }

    // Both reap requests take the oldest finished URB of this client and never block; an empty
    // queue answers EAGAIN.
    void reap(UMockdevIoctlClient* client, UMockdevIoctlData* arg)
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto& done = finished[client];
        if (done.empty()) return complete(client, -1, EAGAIN);
        auto [urbData, buf] = done.front();
        done.erase(done.begin());
        GError* e = nullptr;
        UMockdevIoctlData* slot = umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), &e);
        g_clear_error(&e);
        if (slot) {
            // Writes the address of the client's own URB into the pointer the caller passed, as
            // the kernel hands back the reaped URB.
            umockdev_ioctl_data_set_ptr(slot, 0, urbData);
            g_object_unref(slot);
        }
        // Drops the references the queue held since submit.
        g_object_unref(urbData);
        if (buf) g_object_unref(buf);
        complete(client, 0, 0);
    }

    gboolean onIoctl(UMockdevIoctlClient* client)
    {
        const unsigned long request = umockdev_ioctl_client_get_request(client);
        UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
        GError* e = nullptr;
        switch (request) {
        case USBDEVFS_SUBMITURB: submit(client, arg); break;
        case USBDEVFS_REAPURB:
        case USBDEVFS_REAPURBNDELAY: reap(client, arg); break;
        // Nothing is ever pending, so a discard always fails.
        case USBDEVFS_DISCARDURB: complete(client, -1, EINVAL); break;  // every URB finished at submit
        case USBDEVFS_GET_CAPABILITIES: {
            // An xHCI host: a bulk transfer of any length is one URB
            // (scatter-gather), so a short packet ends it here as on the bus.
            const uint32_t caps = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_SCATTER_GATHER |
                                  USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
            // The capability word is copied into the client's 32-bit output.
            UMockdevIoctlData* out = umockdev_ioctl_data_resolve(arg, 0, sizeof caps, &e);
            g_clear_error(&e);
            if (out) {
                std::memcpy(out->data, &caps, sizeof caps);
                g_object_unref(out);
            }
            complete(client, out ? 0 : -1, out ? 0 : EFAULT);
            break;
        }
        // Reports ftdi_sio on interfaces 0 and 1 until they are detached; a larger interface, an
        // unknown node or a detached interface answers ENODATA.
        case USBDEVFS_GETDRIVER: {
            UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_getdriver), &e);
            g_clear_error(&e);
            if (!d) return complete(client, -1, EFAULT), TRUE;
            auto* g = reinterpret_cast<usbdevfs_getdriver*>(d->data);
            bool bound = false;
            {
                std::lock_guard<std::mutex> lock(mutex);
                Chip* chip = chipOf(client);
                bound = chip && g->interface < 2 && !chip->detached[int(g->interface)];
            }
            if (bound) std::strcpy(g->driver, "ftdi_sio");
            g_object_unref(d);
            complete(client, bound ? 0 : -1, bound ? 0 : ENODATA);
            break;
        }
        case USBDEVFS_IOCTL: {
            UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_ioctl), &e);
            g_clear_error(&e);
            if (!d) return complete(client, -1, EFAULT), TRUE;
            auto* io = reinterpret_cast<usbdevfs_ioctl*>(d->data);
            bool done = false;
            // Only DISCONNECT on interface 0 or 1 is handled; it succeeds once per interface, and
            // a repeat or any other code answers ENODATA.
            if (io->ioctl_code == int(USBDEVFS_DISCONNECT) && io->ifno >= 0 && io->ifno < 2) {
                std::lock_guard<std::mutex> lock(mutex);
                if (Chip* chip = chipOf(client)) {
                    done = !chip->detached[io->ifno];
                    chip->detached[io->ifno] = true;
                }
            }
            g_object_unref(d);
            complete(client, done ? 0 : -1, done ? 0 : ENODATA);
            break;
        }
        case USBDEVFS_CLAIMINTERFACE:
        case USBDEVFS_RELEASEINTERFACE: {
            unsigned iface = 0;
            // If the argument cannot be resolved, iface stays 0.
            if (UMockdevIoctlData* v = umockdev_ioctl_data_resolve(arg, 0, sizeof(unsigned), &e)) {
                std::memcpy(&iface, v->data, sizeof iface);
                g_object_unref(v);
            }
            g_clear_error(&e);
            std::lock_guard<std::mutex> lock(mutex);
            Chip* chip = chipOf(client);
            if (!chip) return complete(client, -1, ENODEV), TRUE;
            if (iface > 1) return complete(client, -1, EINVAL), TRUE;
            // Release closes the channel when one is open and succeeds even when none was claimed.
            if (request == USBDEVFS_RELEASEINTERFACE) {
                if (void* ch = channel(*chip, int(iface))) backend->close(ch);
                chip->channels.erase(int(iface));
                return complete(client, 0, 0), TRUE;
            }
            // Claiming before DISCONNECT on that interface answers EBUSY.
            if (!chip->detached[iface]) return complete(client, -1, EBUSY), TRUE;  // ftdi_sio holds it
            void* ch = nullptr;
            // Opens the channel by its serial; a refusal from the backend also answers EBUSY.
            if (backend->open(backend->context, vkvx::ftdi::kBySerial, chip->channelSerial[iface].c_str(), 0, &ch) !=
                0) {
                return complete(client, -1, EBUSY), TRUE;  // held by another program
            }
            chip->channels[int(iface)] = ch;
            complete(client, 0, 0);
            break;
        }
        case USBDEVFS_SETINTERFACE:
        case USBDEVFS_DISCONNECT_CLAIM:
        // Accepted as no-ops.
        case USBDEVFS_RESET: complete(client, 0, 0); break;
        // Any other request is not a usbdevfs request this harness knows.
        default: complete(client, -1, ENOTTY); break;
        }
        return TRUE;
    }
};

FtdiHarness::FtdiHarness() : impl_(new Impl) {}

// Queued URBs are released and open channels closed under the lock while impl_, and with it sim
// and backend, still exist; the handler is released afterwards.
FtdiHarness::~FtdiHarness()
{
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        for (auto& [client, urbs] : impl_->finished) {
            for (auto& [urbData, buf] : urbs) {
                g_object_unref(urbData);
                if (buf) g_object_unref(buf);
            }
        }
        impl_->finished.clear();
        for (Chip& c : impl_->chips) {
            for (auto& [iface, ch] : c.channels) impl_->backend->close(ch);
            c.channels.clear();
        }
    }
    if (impl_->handler) g_object_unref(impl_->handler);
}

// Returns null with *error set, except when fromJson itself fails, which leaves *error to
// fromJson.
std::unique_ptr<FtdiHarness> FtdiHarness::create(UMockdevTestbed* testbed, const std::string& scenarioJson,
                                                 int firstBus, std::string* error)
{
    std::unique_ptr<FtdiHarness> h(new FtdiHarness);
    Impl& m = *h->impl_;
    m.sim = vkvx::sim::ftdi::FtdiSimulator::fromJson(scenarioJson, error);
    if (!m.sim) return nullptr;
    m.backend = m.sim->backend();
    m.testbed = testbed;
    std::vector<FtdiChannelInfo> channels;
    // Copies every listed channel record into channels in the backend's order.
    m.backend->list(
        m.backend->context,
        [](void* user, const FtdiChannelInfo* info) { static_cast<std::vector<FtdiChannelInfo>*>(user)->push_back(*info); },
        &channels);
    // Channel A "...A" with description "MODEL A", then channel B.
    for (size_t i = 0; i + 1 < channels.size(); i += 2) {
        // Channels i and i + 1 form one chip; an odd last channel is left out.
        Chip c;
        std::string a = channels[i].serial, desc = channels[i].description;
        // One channel with an empty serial, or a description under two characters, rejects the
        // whole scenario.
        if (a.empty() || desc.size() < 2) {
            *error = "the simulated FTDI channel " + a + " has no serial or description";
            return nullptr;
        }
        // Serial "FT123A" with description "MODEL A" gives chip serial "FT123" and product
        // "MODEL".
        c.serial = a.substr(0, a.size() - 1);
        c.product = desc.substr(0, desc.size() - 2);
        c.channelSerial[0] = a;
        c.channelSerial[1] = channels[i + 1].serial;
        // firstBus 3 with two chips puts them on buses 3 and 4.
        c.bus = firstBus + int(m.chips.size());
        m.chips.push_back(c);
    }
    // With no chips no handler is made and nothing is added to the testbed.
    if (m.chips.empty()) return h;
    // The + turns the capture-free lambda into a plain function pointer for G_CALLBACK; self is
    // &m, which lives as long as the harness.
    m.handler = umockdev_ioctl_base_new();
    g_signal_connect(m.handler, "handle-ioctl",
                     G_CALLBACK(+[](UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) -> gboolean {
                         return static_cast<Impl*>(self)->onIoctl(client);
                     }),
                     &m);
    for (const Chip& c : m.chips) {
        char lines[512];
        std::snprintf(lines, sizeof lines,
                      "P: /devices/pci0000:00/0000:00:14.0/usb%d/%d-1\nN: bus/usb/%03d/002\n"
                      "E: DEVNAME=/dev/bus/usb/%03d/002\nE: BUSNUM=%03d\nE: DEVNUM=002\n"
                      "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nA: busnum=%d\nA: devnum=2\nA: speed=480\n"
                      "A: bConfigurationValue=1\nH: descriptors=",
                      c.bus, c.bus, c.bus, c.bus, c.bus, c.bus);
        // The descriptor hex becomes the record's final H: line.
        const std::string description = lines + std::string(kDescriptors) + "\n";
        GError* e = nullptr;
        const std::string node = c.devnode();
        // On failure the chips handled before stay attached to the testbed.
        if (!umockdev_testbed_attach_ioctl(testbed, node.c_str(), m.handler, &e) ||
            !umockdev_testbed_add_from_string(testbed, description.c_str(), &e)) {
            *error = e ? e->message : "umockdev refused " + node;
            if (e) g_error_free(e);
            return nullptr;
        }
    }
    return h;
}

// Valid only while the harness lives.
vkvx::sim::ftdi::FtdiSimulator& FtdiHarness::simulator() { return *impl_->sim; }

// Counts chips, i.e. channel pairs, not channels.
int FtdiHarness::size() const { return int(impl_->chips.size()); }

// chipSerial is the chip serial without a channel letter; the node path is prefixed with
// UMOCKDEV_DIR, and an unknown serial gives an empty string.
std::string FtdiHarness::nodeFile(const std::string& chipSerial) const
{
    const char* d = g_getenv("UMOCKDEV_DIR");
    for (const Chip& c : impl_->chips)
        if (c.serial == chipSerial) return std::string(d ? d : "") + c.devnode();
    return {};
}

// False for an unknown chip or an interface outside 0 to 1; otherwise true until that interface is
// detached.
bool FtdiHarness::kernelDriver(const std::string& chipSerial, int iface) const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    for (const Chip& c : impl_->chips)
        if (c.serial == chipSerial) return iface >= 0 && iface < 2 && !c.detached[iface];
    return false;
}

}  // namespace vkvx::umock
