/*
 * Emulates the usbfs device nodes of a scenario's simulated instruments in a umockdev testbed and
 * answers their ioctls from the simulator's backend. create() enumerates the simulator, reads each
 * instrument's descriptors into a Node and attaches one node per instrument, all served by one
 * handler whose onIoctl dispatches submit, reap, discard and the other requests. Each open file
 * gets a Conn with its own simulator handle, and each submitted URB becomes an Urb that is
 * finished either at once or later by urbDone on a simulator thread. One mutex guards this shared
 * state, and it is released around every backend and umockdev call.
 */
#include "UsbHarness.h"
#include "UrbResolve.h"

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <umockdev.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "SimUsb3.h"
#include "transport/usb/UsbDriver.h"

namespace vkvx::umock {

using namespace vkvx::usb;

namespace {

struct Conn;

// One URB of a client, from its submit to its reap.
struct Urb : UsbCompletion {
    // Set at submit; urbDone reaches the harness through it because the completion carries only
    // the Urb.
    UsbHarness::Impl* impl = nullptr;
    // Nulled when the file closes while a simulator transfer is still pending, which makes urbDone
    // free the Urb itself.
    Conn* conn = nullptr;
    UMockdevIoctlData* urbData = nullptr;  // the client's struct usbdevfs_urb
    UMockdevIoctlData* bufData = nullptr;  // its buffer (null when empty)
    // The direct-transfer header; only its Endpoint byte is set here, and errnoOf later reads its
    // USBD status from it.
    uint8_t header[kHeaderSize] = {};
    std::vector<uint8_t> data;  // IN data to hand back at reap
    // Control URBs are answered inside submit, so no simulator completion is ever pending for
    // them.
    bool control = false;
    bool in = false;
    bool finished = false;
    // Set only while discards are held back (keep), so that keepDiscarded(false) can abort the URB
    // later.
    bool discarded = false;
    bool large = false;  // a bulk URB of at least 64 KiB (counted in the queue depth)
    // A negative errno (0 on success), copied into the client's URB at reap.
    int status = 0;
    // Bytes the transfer moved, without the header or the setup packet.
    int actual = 0;
};

// One open file of a device node.
struct Conn {
    UMockdevIoctlClient* client = nullptr;
    std::string devnode;
    // Null when no node matches the file or the simulator refused to open it; transfers then end
    // as kDeviceNotConnected, that is -ENODEV.
    void* sim = nullptr;  // the simulated instrument's handle
    std::vector<Urb*> urbs;  // submitted, not reaped
};

// One emulated instrument: its simulator path, the serial parsed from that path, and the bus and
// device number that name its node.
struct Node {
    std::string serial;
    std::string simPath;
    std::string description;  // without the device number lines
    // Kept apart from the number lines so that attach can add the device again under a new devnum
    // after a reset.
    int bus = 0;
    int devnum = 0;
    std::string sysPath;
    // Formats bus and device number as three digits each, e.g. bus 3, devnum 2 gives
    // /dev/bus/usb/003/002.
    std::string devnode() const
    {
        char b[64];
        std::snprintf(b, sizeof b, "/dev/bus/usb/%03d/%03d", bus, devnum);
        return b;
    }
};

// Two uppercase hex digits per byte, e.g. {0x12, 0x01} gives "1201", the form the descriptors
// attribute line takes.
std::string hex(const std::vector<uint8_t>& v)
{
    std::string s;
    char b[4];
    for (uint8_t c : v) {
        std::snprintf(b, sizeof b, "%02X", c);
        s += b;
    }
    return s;
}

// Maps a simulator result to the negative errno usbfs reports; the transfer errors come first, so
// a disconnect or an abort wins over any USBD status in the header, and anything unrecognised
// becomes -EPROTO.
int errnoOf(uint32_t error, const uint8_t* header)
{
    if (error == kOk) return 0;
    uint32_t usbd = getLe32(header + hdr::UsbdStatus);
    if (error == kDeviceNotConnected) return -ENODEV;
    if (error == kOperationAborted) return -ENOENT;
    if (usbd == kUsbdStallPid) return -EPIPE;
    if (usbd == kUsbdDataOverrun) return -EOVERFLOW;
    return -EPROTO;
}

}  // namespace

struct UsbHarness::Impl {
    std::unique_ptr<vkvx::sim::Simulator> sim;
    const UsbDriverBackend* backend = nullptr;
    UMockdevTestbed* testbed = nullptr;
    bool ownTestbed = false;
    UMockdevIoctlBase* handler = nullptr;
    mutable std::mutex mutex;  // guards everything below (sim completions come from other threads)
    std::vector<Node> nodes;
    std::map<UMockdevIoctlClient*, Conn*> conns;
    // Calls per ioctl request code, counted before any request is rejected.
    std::map<unsigned long, int> counts;
    std::map<uint8_t, int> queuedNow, queuedMost;  // bulk URBs of 64 KiB or more, by endpoint
    std::set<std::string> gone;                    // device nodes of unplugged instruments
    int urbsAlive = 0;                             // Urb objects not yet freed
    // Armed by answerNextControl for one control URB; controlStatus is what that URB ends with,
    // and 0 leaves it unfinished.
    bool controlFault = false;
    int controlStatus = 0;
    // While set, discards are refused and only flagged; see keepDiscarded.
    bool keep = false;

    // Issues a standard GET_DESCRIPTOR (device-to-host, request 6) through the simulator and
    // returns the bytes after the header, or an empty vector when the request fails or returns
    // less than a header.
    std::vector<uint8_t> descriptor(void* h, uint8_t type, uint8_t index, uint16_t length)
    {
        std::vector<uint8_t> b(kHeaderSize + length);
        b[hdr::RequestType] = 0x80;
        b[hdr::Request] = 6;
        // The descriptor type goes in the high byte, e.g. configuration (2) index 0 gives wValue
        // 0x0200.
        putLe16(&b[hdr::Value], uint16_t(type << 8 | index));
        putLe16(&b[hdr::Length], length);
        putLe32(&b[hdr::TimeoutSec], 1);
        putLe32(&b[hdr::DataOffset], kHeaderSize);
        putLe32(&b[hdr::DataLength], length);
        uint32_t got = 0;
        if (backend->ioControl(h, kControlTransfer, b.data(), uint32_t(b.size()), b.data(), uint32_t(b.size()), &got,
                               nullptr) != kOk ||
            got < kHeaderSize) {
            return {};
        }
        // got counts the header as well, so a full 18-byte device descriptor comes back with got
        // equal to kHeaderSize + 18.
        return std::vector<uint8_t>(b.begin() + kHeaderSize, b.begin() + got);
    }

    // Reads the instrument's descriptors through the simulator and writes
    // its device description.
    bool describe(Node& n, std::string* error)
    {
        void* h = nullptr;
        if (backend->open(backend->context, n.simPath.c_str(), &h) != kOk) {
            *error = "cannot open " + n.simPath;
            return false;
        }
        // The device descriptor must be exactly 18 bytes long, or describe fails.
        std::vector<uint8_t> dev = descriptor(h, 1, 0, 18);
        // The first 9 bytes of the configuration are read only to learn wTotalLength (bytes 2 and
        // 3), and the second read then fetches the whole configuration with its interfaces and
        // endpoints.
        std::vector<uint8_t> head = descriptor(h, 2, 0, 9);
        std::vector<uint8_t> config;
        if (head.size() >= 4) config = descriptor(h, 2, 0, getLe16(&head[2]));
        backend->close(h);
        if (dev.size() != 18 || config.size() < 9) {
            *error = "no descriptors from " + n.simPath;
            return false;
        }
        std::vector<uint8_t> all = dev;
        all.insert(all.end(), config.begin(), config.end());
        // Lines in umockdev's device record format: speed 5000 is the sysfs value in Mb/s of a
        // SuperSpeed device, and the descriptors attribute holds the device and configuration
        // descriptors back to back.
        n.description = "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nA: speed=5000\nA: bConfigurationValue=1\n"
                        "H: descriptors=" +
                        hex(all) + "\n";
        return true;
    }

    bool attach(Node& n, std::string* error)
    {
        // The per-device-number lines are built fresh on every attach, so a Node whose devnum
        // changed appears under its new name.
        char lines[512];
        std::snprintf(lines, sizeof lines,
                      "P: %s\nN: bus/usb/%03d/%03d\nE: DEVNAME=/dev/bus/usb/%03d/%03d\nE: BUSNUM=%03d\n"
                      "E: DEVNUM=%03d\nA: busnum=%d\nA: devnum=%d\n",
                      n.sysPath.c_str(), n.bus, n.devnum, n.bus, n.devnum, n.bus, n.devnum, n.bus, n.devnum);
        GError* e = nullptr;
        std::string node = n.devnode();
        // Any umockdev error is handed to the caller with its message, and the GError is freed
        // here.
        if (!umockdev_testbed_attach_ioctl(testbed, node.c_str(), handler, &e) ||
            !umockdev_testbed_add_from_string(testbed, (lines + n.description).c_str(), &e)) {
            *error = e ? e->message : "umockdev refused " + node;
            if (e) g_error_free(e);
            return false;
        }
        return true;
    }

    // Creates the Conn of a client on its first ioctl; the caller must hold the mutex. The client
    // is referenced so that the map key stays valid until dropClosed unreferences it.
    Conn* connFor(UMockdevIoctlClient* client)
    {
        auto it = conns.find(client);
        if (it != conns.end()) return it->second;
        auto* c = new Conn;
        c->client = static_cast<UMockdevIoctlClient*>(g_object_ref(client));
        c->devnode = umockdev_ioctl_client_get_devnode(client);
        // Opens a simulator handle only when the node still has this device number; a file opened
        // before a reset keeps its old devnode and no longer matches.
        for (const Node& n : nodes) {
            if (n.devnode() == c->devnode) {
                void* h = nullptr;
                if (backend->open(backend->context, n.simPath.c_str(), &h) == kOk) c->sim = h;
            }
        }
        conns[client] = c;
        return c;
    }

    // Forgets the files that have been closed (all: every file).  Called
    // with mutex held; the simulator handles are closed after it is released.
    void dropClosed(std::vector<void*>& simHandles, bool all = false)
    {
        for (auto it = conns.begin(); it != conns.end();) {
            if (!all && umockdev_ioctl_client_get_connected(it->first)) {
                ++it;
                continue;
            }
            Conn* c = it->second;
            // Finished and control URBs have no simulator completion coming, so they are freed
            // here; a pending bulk or interrupt URB leaves the queue depth now and is freed later
            // by urbDone.
            for (Urb* u : c->urbs) {
                if (u->finished || u->control) {
                    freeUrb(u);
                } else {
                    leave(u);
                    u->conn = nullptr;  // the simulator's completion frees it
                }
            }
            if (c->sim) simHandles.push_back(c->sim);
            g_object_unref(c->client);
            delete c;
            it = conns.erase(it);
        }
    }

    // The URB is no longer the client's (reaped, or its file closed): it
    // leaves the queue depth.  Called with mutex held.
    void leave(Urb* u)
    {
        // Idempotent: clearing large means a URB is counted off at most once, whether it leaves by
        // reap, by a closed file or by being freed.
        if (!u->large) return;
        u->large = false;
        --queuedNow[u->header[hdr::Endpoint]];
    }
    // Called with mutex held.
    void freeUrb(Urb* u)
    {
        leave(u);
        if (u->urbData) g_object_unref(u->urbData);
        if (u->bufData) g_object_unref(u->bufData);
        --urbsAlive;
        delete u;
    }

    // Runs on a simulator thread when a pending transfer ends, including one aborted by discard,
    // unplug or closing the handle; it only records the outcome, and the URB waits for a reap
    // unless its file is already gone.
    static void urbDone(UsbCompletion* self, uint32_t error, uint32_t bytes)
    {
        auto* u = static_cast<Urb*>(self);
        Impl* impl = u->impl;
        std::lock_guard<std::mutex> lock(impl->mutex);
        u->finished = true;
        u->status = errnoOf(error, u->header);
        u->actual = int(bytes);
        // The instrument was unplugged under the URB.
        if (u->conn && impl->gone.count(u->conn->devnode)) {
            u->status = -ENODEV;
            u->actual = 0;
        }
        // With no connection left nobody can reap this URB, so it is freed here.
        if (!u->conn) impl->freeUrb(u);
    }

    void complete(UMockdevIoctlClient* client, long result, int err) { umockdev_ioctl_client_complete(client, result, err); }

    void submit(UMockdevIoctlClient* client, UMockdevIoctlData* arg)
    {
        UMockdevIoctlData *urbData = nullptr, *bufData = nullptr;
        if (!resolveUrb(arg, &urbData, &bufData)) return complete(client, -1, EFAULT);
        auto* urb = reinterpret_cast<usbdevfs_urb*>(urbData->data);
        auto* u = new Urb;
        {
            std::lock_guard<std::mutex> count(mutex);
            ++urbsAlive;
        }
        u->impl = this;
        u->done = urbDone;
        u->urbData = urbData;
        u->bufData = bufData;
        uint32_t length = uint32_t(urb->buffer_length);
        const uint8_t* buf = bufData ? bufData->data : nullptr;

        // The URB joins the connection's list before it is executed, so reap returns finished URBs
        // in the order they were submitted.
        std::unique_lock<std::mutex> lock(mutex);
        Conn* c = connFor(client);
        u->conn = c;
        c->urbs.push_back(u);
        void* sim = c->sim;
        if (urb->type == USBDEVFS_URB_TYPE_CONTROL) {
            u->control = true;
            // A control URB's buffer starts with the 8-byte setup packet, so anything shorter is
            // rejected before a byte is read.
            if (length < 8) {
                c->urbs.pop_back();
                freeUrb(u);
                lock.unlock();
                return complete(client, -1, EINVAL);
            }
            u->in = (buf[0] & 0x80) != 0;
            // The armed answer is used up by this one URB and never reaches the simulator; with
            // status 0 the URB stays unfinished until a discard or unplug ends it.
            if (controlFault) {
                controlFault = false;
                if (controlStatus) {
                    u->finished = true;
                    u->status = controlStatus;
                }
                return complete(client, 0, 0);
            }
            // The lock is released across the backend call, since the simulator may complete other
            // URBs through urbDone, which takes the same mutex.
            lock.unlock();
            uint16_t wLength = getLe16(buf + 6);
            std::vector<uint8_t> b(kHeaderSize + wLength);
            // The setup packet's first six bytes (request type, request, value, index) are copied
            // to hdr::RequestType onward, so the header must lay these fields out contiguously in
            // setup order.
            std::memcpy(&b[hdr::RequestType], buf, 6);
            putLe16(&b[hdr::Length], wLength);
            putLe32(&b[hdr::TimeoutSec], 1);
            putLe32(&b[hdr::DataOffset], kHeaderSize);
            putLe32(&b[hdr::DataLength], wLength);
            // OUT data is copied from after the setup packet, capped by what the client supplied,
            // e.g. wLength 16 with buffer_length 12 copies only 4 bytes.
            if (!u->in) std::memcpy(&b[kHeaderSize], buf + 8, std::min<size_t>(wLength, length - 8));
            uint32_t got = 0;
            uint32_t r = sim ? backend->ioControl(sim, kControlTransfer, b.data(), uint32_t(b.size()), b.data(),
                                                  uint32_t(b.size()), &got, nullptr)
                             : kDeviceNotConnected;
            lock.lock();
            u->finished = true;
            u->status = errnoOf(r, b.data());
            // got includes the header, so a 9-byte IN answer gives got = kHeaderSize + 9 and
            // actual 9; on failure actual is 0.
            u->actual = r == kOk && got >= kHeaderSize ? int(got - kHeaderSize) : 0;
            if (u->in) u->data.assign(b.begin() + kHeaderSize, b.begin() + kHeaderSize + u->actual);
            return complete(client, 0, 0);
        }
        // Bulk and interrupt URBs: a direct transfer on the endpoint.
        u->in = (urb->endpoint & 0x80) != 0;
        u->header[hdr::Endpoint] = urb->endpoint;
        // Example: two 1 MiB IN URBs queued on 0x81 raise queuedNow[0x81] to 2 and queuedMost to
        // at least 2; smaller URBs are never counted.
        if (length >= 65536) {
            u->large = true;
            int& now = ++queuedNow[urb->endpoint];
            queuedMost[urb->endpoint] = std::max(queuedMost[urb->endpoint], now);
        }
        if (u->in) u->data.resize(length);
        lock.unlock();
        uint32_t got = 0;
        uint32_t r = kDeviceNotConnected;
        if (sim) {
            // IN data lands in the Urb's own vector and is copied to the client only at reap; OUT
            // data is read straight from the resolved client buffer.
            uint8_t* data = u->in ? u->data.data() : const_cast<uint8_t*>(buf);
            r = backend->ioControl(sim, kDirectTransfer, u->header, kHeaderSize, data, length, &got, u->in ? u : nullptr);
        }
        // Any result other than kIoPending means the transfer ended now; pending IN transfers are
        // finished later by urbDone.
        if (r != kIoPending) {
            std::lock_guard<std::mutex> again(mutex);
            u->finished = true;
            u->status = errnoOf(r, u->header);
            u->actual = r == kOk ? int(got) : 0;
        }
        // The submit itself always succeeds once the URB is queued; transfer errors reach the
        // client only through the URB's status at reap.
        complete(client, 0, 0);
    }

    void reap(UMockdevIoctlClient* client, UMockdevIoctlData* arg)
    {
        std::unique_lock<std::mutex> lock(mutex);
        Conn* c = connFor(client);
        Urb* u = nullptr;
        // Takes the first finished URB in submit order, so a later URB that finished early can be
        // reaped before an earlier one still pending.
        for (auto it = c->urbs.begin(); it != c->urbs.end(); ++it) {
            if ((*it)->finished) {
                u = *it;
                c->urbs.erase(it);
                break;
            }
        }
        // A device that is gone has nothing more to give back.
        if (!u) return complete(client, -1, gone.count(c->devnode) ? ENODEV : EAGAIN);
        auto* urb = reinterpret_cast<usbdevfs_urb*>(u->urbData->data);
        urb->status = u->status;
        // room is the resolved buffer size; for a control URB the data goes after the 8-byte setup
        // packet, e.g. a 26-byte buffer with 18 bytes received copies 18 bytes at offset 8.
        size_t room = u->bufData ? size_t(u->bufData->data_len) : 0;
        size_t at = u->control ? 8 : 0;
        size_t n = u->in ? std::min(u->data.size(), room > at ? room - at : 0) : 0;
        if (u->in) n = std::min<size_t>(n, size_t(u->actual));
        if (n) std::memcpy(u->bufData->data + at, u->data.data(), n);
        // For IN the length reported is what was actually copied, so a short client buffer caps
        // it; for OUT it is the transfer's own count.
        urb->actual_length = u->in ? int(n) : u->actual;
        // The argument points to the client's URB pointer, which is set to
        // the client's URB.
        GError* e = nullptr;
        UMockdevIoctlData* slot = umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), &e);
        g_clear_error(&e);
        if (slot) {
            umockdev_ioctl_data_set_ptr(slot, 0, u->urbData);
            g_object_unref(slot);
        }
        freeUrb(u);
        complete(client, 0, 0);
    }

    void discard(UMockdevIoctlClient* client, UMockdevIoctlData* arg)
    {
        std::unique_lock<std::mutex> lock(mutex);
        Conn* c = connFor(client);
        Urb* u = nullptr;
        gulong address = 0;  // the argument is the client's URB address
        // Only a full pointer-sized argument is read; otherwise address stays 0 and matches no
        // URB.
        if (arg && arg->data_len >= int(sizeof address)) std::memcpy(&address, arg->data, sizeof address);
        for (Urb* x : c->urbs)
            if (x->urbData->client_addr == address) u = x;
        // Unknown and already finished URBs are refused with EINVAL, as usbfs refuses a URB it no
        // longer holds.
        if (!u || u->finished) return complete(client, -1, EINVAL);
        if (keep) {
            u->discarded = true;
            return complete(client, -1, EINVAL);
        }
        void* sim = c->sim;
        uint8_t ep = u->header[hdr::Endpoint];
        // A pending control URB has no simulator transfer, so it is ended here directly; bulk and
        // interrupt URBs end through the pipe abort.
        bool simPending = !u->control;
        if (!simPending) {
            u->finished = true;
            u->status = -ENOENT;
            return complete(client, 0, 0);
        }
        lock.unlock();
        // The simulator completes the pipe's pending transfers (aborted).
        uint32_t got = 0;
        if (sim) backend->ioControl(sim, kAbortPipe, &ep, 1, nullptr, 0, &got, nullptr);
        complete(client, 0, 0);
    }

    void reenumerate(UMockdevIoctlClient* client);

    // Every ioctl on every node arrives here; returning TRUE tells umockdev the request was
    // handled, each branch having completed the client exactly once.
    gboolean onIoctl(UMockdevIoctlClient* client)
    {
        unsigned long request = umockdev_ioctl_client_get_request(client);
        UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
        std::vector<void*> closed;
        bool unplugged = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++counts[request];
            // Files that were closed are forgotten before the request is served, and their
            // simulator handles are closed after the lock is released, because closing completes
            // pending transfers through urbDone, which takes the lock.
            dropClosed(closed);
            unplugged = gone.count(umockdev_ioctl_client_get_devnode(client)) != 0;
        }
        for (void* h : closed) backend->close(h);
        // The node of an unplugged device: only what finished can still be
        // reaped (or discarded, or released).
        if (unplugged && request != USBDEVFS_REAPURB && request != USBDEVFS_REAPURBNDELAY &&
            request != USBDEVFS_DISCARDURB && request != USBDEVFS_RELEASEINTERFACE) {
            complete(client, -1, ENODEV);
            return TRUE;
        }
        switch (request) {
        case USBDEVFS_SUBMITURB: submit(client, arg); break;
        case USBDEVFS_REAPURB:
        case USBDEVFS_REAPURBNDELAY: reap(client, arg); break;
        case USBDEVFS_DISCARDURB: discard(client, arg); break;
        case USBDEVFS_GET_CAPABILITIES: {
            // An xHCI host: a bulk transfer of any length is one URB
            // (scatter-gather), as the queue depth counts them.
            uint32_t caps = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_SCATTER_GATHER |
                            USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
            GError* e = nullptr;
            UMockdevIoctlData* out = umockdev_ioctl_data_resolve(arg, 0, sizeof caps, &e);
            g_clear_error(&e);
            if (out) {
                std::memcpy(out->data, &caps, sizeof caps);
                g_object_unref(out);
            }
            complete(client, out ? 0 : -1, out ? 0 : EFAULT);
            break;
        }
        case USBDEVFS_CLAIMINTERFACE:
        case USBDEVFS_RELEASEINTERFACE:
        case USBDEVFS_DISCONNECT_CLAIM:
        case USBDEVFS_SETINTERFACE: complete(client, 0, 0); break;
        case USBDEVFS_CLEAR_HALT: {
            void* sim = nullptr;
            {
                std::lock_guard<std::mutex> lock(mutex);
                sim = connFor(client)->sim;
            }
            // The argument is an unsigned int whose low byte, on a little-endian host, is the
            // endpoint address.
            uint8_t ep = 0;
            GError* e = nullptr;
            if (UMockdevIoctlData* v = umockdev_ioctl_data_resolve(arg, 0, sizeof(unsigned), &e)) {
                ep = v->data[0];
                g_object_unref(v);
            }
            g_clear_error(&e);
            uint32_t got = 0;
            if (sim) backend->ioControl(sim, kResetPipe, &ep, 1, nullptr, 0, &got, nullptr);
            complete(client, 0, 0);
            break;
        }
        case USBDEVFS_RESET: reenumerate(client); break;
        case USBDEVFS_GETDRIVER:
        // GETDRIVER answers as usbfs does when no kernel driver is bound, and driver control
        // through USBDEVFS_IOCTL is refused the same way.
        case USBDEVFS_IOCTL: complete(client, -1, ENODATA); break;
        // Requests outside this set fail as an unsupported ioctl would.
        default: complete(client, -1, ENOTTY); break;
        }
        return TRUE;
    }
};

// A port reset re-enumerates the instrument: the simulated port cycles (its
// old handles end), the old node goes away and a new one with the next
// device number appears; the reset itself fails with ENODEV, as the kernel
// reports a device that came back as another.
void UsbHarness::Impl::reenumerate(UMockdevIoctlClient* client)
{
    std::string devnode = umockdev_ioctl_client_get_devnode(client);
    void* sim = nullptr;
    Node* node = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex);
        sim = connFor(client)->sim;
        // node points into nodes, which is not resized after create, so the pointer stays valid
        // after the lock is released.
        for (Node& n : nodes)
            if (n.devnode() == devnode) node = &n;
    }
    if (!node || !sim) return complete(client, -1, ENODEV);
    uint32_t got = 0;
    backend->ioControl(sim, kCyclePort, nullptr, 0, nullptr, 0, &got, nullptr);
    // The old sysfs device and node go first so that attach can add the device again under the
    // same sysfs path, e.g. /dev/bus/usb/003/002 gives way to /dev/bus/usb/003/003.
    umockdev_testbed_remove_device(testbed, ("/sys" + node->sysPath).c_str());
    umockdev_testbed_detach_ioctl(testbed, devnode.c_str(), nullptr);
    std::string error;
    {
        std::lock_guard<std::mutex> lock(mutex);
        node->devnum += 1;
    }
    if (!attach(*node, &error)) std::fprintf(stderr, "umockdev harness: %s\n", error.c_str());
    complete(client, -1, ENODEV);
}

UsbHarness::UsbHarness() : impl_(new Impl) {}

UsbHarness::~UsbHarness()
{
    std::vector<void*> simHandles;
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->dropClosed(simHandles, true);
    }
    // The simulator completes what its handles still had pending, which
    // frees those URBs.
    for (void* h : simHandles) impl_->backend->close(h);
    // The testbed is unreferenced only when create made it; a caller's testbed is left to the
    // caller.
    if (impl_->testbed && impl_->ownTestbed) g_object_unref(impl_->testbed);
    if (impl_->handler) g_object_unref(impl_->handler);
}

std::unique_ptr<UsbHarness> UsbHarness::create(const std::string& scenarioJson, std::string* error,
                                               UMockdevTestbed* testbed, int firstBus)
{
    std::unique_ptr<UsbHarness> h(new UsbHarness);
    Impl& m = *h->impl_;
    // On any later failure the partly built harness is destroyed by h, and its destructor copes
    // with an empty state.
    m.sim = vkvx::sim::Simulator::fromJson(scenarioJson, error);
    if (!m.sim) return nullptr;
    m.backend = m.sim->backend();
    std::vector<std::string> paths;
    m.backend->enumerate(
        m.backend->context,
        [](void* user, const char* path) { static_cast<std::vector<std::string>*>(user)->push_back(path); }, &paths);
    // Without a caller's testbed the harness makes its own, which also becomes the UMOCKDEV_DIR
    // that root() reads.
    m.ownTestbed = testbed == nullptr;
    m.testbed = testbed ? testbed : umockdev_testbed_new();
    m.handler = umockdev_ioctl_base_new();
    g_signal_connect(m.handler, "handle-ioctl",
                     G_CALLBACK(+[](UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) -> gboolean {
                         return static_cast<Impl*>(self)->onIoctl(client);
                     }),
                     &m);
    // Each instrument gets a bus of its own, from firstBus upward, always as device number 2.
    int bus = firstBus;
    for (const std::string& path : paths) {
        Node n;
        n.simPath = path;
        // "sim\usb#vid_16d0&pid_0300#SERIAL#{sim}"
        size_t end = path.rfind("#{");
        // The serial is the text between the last '#' before "#{" and "#{", e.g.
        // "...#ABC123#{sim}" gives "ABC123".
        size_t start = path.rfind('#', end - 1);
        n.serial = path.substr(start + 1, end - start - 1);
        n.bus = bus++;
        n.devnum = 2;
        n.sysPath = "/devices/pci0000:00/0000:00:14.0/usb" + std::to_string(n.bus) + "/" + std::to_string(n.bus) + "-1";
        // Every instrument is described before any node is attached, so a descriptor failure
        // leaves no node in the testbed.
        if (!m.describe(n, error)) return nullptr;
        m.nodes.push_back(n);
    }
    for (Node& n : m.nodes)
        if (!m.attach(n, error)) return nullptr;
    return h;
}

vkvx::sim::Simulator& UsbHarness::simulator() { return *impl_->sim; }

int UsbHarness::size() const { return int(impl_->nodes.size()); }

// The testbed's root directory, or an empty string when UMOCKDEV_DIR is not set.
std::string UsbHarness::root() const
{
    const char* d = g_getenv("UMOCKDEV_DIR");
    return d ? d : "";
}

// Empty when no instrument has that serial.
std::string UsbHarness::nodeFile(const std::string& serial) const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    for (const Node& n : impl_->nodes)
        if (n.serial == serial) return root() + n.devnode();
    return {};
}

// The current device number, raised by each port reset; -1 for an unknown serial.
int UsbHarness::devnum(const std::string& serial) const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    for (const Node& n : impl_->nodes)
        if (n.serial == serial) return n.devnum;
    return -1;
}

// How many times an ioctl request code was seen since the last resetCounts.
int UsbHarness::count(unsigned long request) const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    auto it = impl_->counts.find(request);
    return it == impl_->counts.end() ? 0 : it->second;
}

// The highest number of bulk URBs of 64 KiB or more queued at once on that endpoint.
int UsbHarness::mostQueued(uint8_t endpoint) const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    auto it = impl_->queuedMost.find(endpoint);
    return it == impl_->queuedMost.end() ? 0 : it->second;
}

int UsbHarness::queued(uint8_t endpoint) const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    auto it = impl_->queuedNow.find(endpoint);
    return it == impl_->queuedNow.end() ? 0 : it->second;
}

// The peak restarts from the current depth rather than zero, so URBs still queued keep counting
// toward the next peak.
void UsbHarness::resetCounts()
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->counts.clear();
    // e.g. with 3 large URBs still queued on 0x81, mostQueued(0x81) reads 3 right after the reset.
    impl_->queuedMost = impl_->queuedNow;
}

// Urb objects not yet freed, whether reaped or not; a pending transfer whose file was closed still
// counts until its completion frees it.
int UsbHarness::outstanding() const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->urbsAlive;
}

void UsbHarness::unplug(const std::string& serial)
{
    // The simulated transfers still waiting are aborted; urbDone sees the
    // node gone and finishes their URBs with ENODEV.
    std::vector<std::pair<void*, uint8_t>> aborts;
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        std::string devnode;
        for (const Node& n : impl_->nodes)
            if (n.serial == serial) devnode = n.devnode();
        // An unknown serial changes nothing.
        if (devnode.empty()) return;
        impl_->gone.insert(devnode);
        for (auto& [client, c] : impl_->conns) {
            if (c->devnode != devnode) continue;
            for (Urb* u : c->urbs) {
                if (u->finished) continue;
                if (u->control) {
                    u->finished = true;
                    u->status = -ENODEV;
                } else if (c->sim) {
                    aborts.emplace_back(c->sim, u->header[hdr::Endpoint]);
                }
            }
        }
    }
    for (auto& [sim, ep] : aborts) {
        uint32_t got = 0;
        impl_->backend->ioControl(sim, kAbortPipe, &ep, 1, nullptr, 0, &got, nullptr);
    }
    // Only the simulator's instrument is marked; the node stays in the testbed and its ioctls are
    // refused with ENODEV by onIoctl.
    impl_->sim->edit(serial, [](vkvx::sim::Instrument& in) { in.unplugged = true; });
}

// The next control URB on any node ends with status, given as a negative errno, without reaching
// the simulator; 0 leaves it pending instead.
void UsbHarness::answerNextControl(int status)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->controlFault = true;
    impl_->controlStatus = status;
}

// With keep set, each discard fails with EINVAL and only flags its URB; clearing keep then ends
// every flagged URB still unfinished, the way a discard would.
void UsbHarness::keepDiscarded(bool keep)
{
    std::vector<std::pair<void*, uint8_t>> aborts;
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->keep = keep;
        // Turning keep on only flags later discards; nothing held yet needs ending.
        if (keep) return;
        for (auto& [client, c] : impl_->conns) {
            for (Urb* u : c->urbs) {
                if (!u->discarded || u->finished) continue;
                if (u->control) {
                    u->finished = true;
                    u->status = -ENOENT;
                } else if (c->sim) {
                    aborts.emplace_back(c->sim, u->header[hdr::Endpoint]);
                }
            }
        }
    }
    // The simulator completes them (aborted), which finishes the URBs.
    for (auto& [sim, ep] : aborts) {
        uint32_t got = 0;
        impl_->backend->ioControl(sim, kAbortPipe, &ep, 1, nullptr, 0, &got, nullptr);
    }
}

}  // namespace vkvx::umock
