// The libftdi1 backend under the D2XX functions, over an emulated FT2232H
// device node: umockdev fakes /sys and /dev/bus/usb in-process and the
// handler below answers libftdi1's usbfs requests from the simulated chip
// (FtdiSimulator's backend): its vendor requests (reset, purge, latency,
// bit mode, flow control, characters, pins) and the bulk endpoints of both
// interfaces, each IN packet led by FTDI's two modem-status bytes.  The
// interfaces start bound to ftdi_sio, which the backend detaches.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <umockdev.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../log/log_test_support.h"
#include "device/FtdiRegisters.h"
#include "ftdi/FtdiSimulator.h"
#include "log/Log.h"
#include "transport/ftdi/D2xx.h"
#include "transport/ftdi/FtdiBackend.h"

namespace {

using vkvx::ftdi::FtdiBackend;

const char* const kScenario = R"({"ftdi_instruments": [
    {"model": "KVX-E LV", "serial": "UM0001A", "firmware": "LA01", "revision": 3}]})";
const char* const kNode = "/dev/bus/usb/001/002";

// FT2232H descriptors: device (0403:6010, bcdDevice 0x0700), one
// configuration with interfaces A (0x81 / 0x02) and B (0x83 / 0x04).
const char* const kDescriptors =
    "120100020000004003041060000701020301"
    "0902370002010080FA"
    "0904000002FFFFFF020705810200020007050202000200"
    "0904010002FFFFFF020705830200020007050402000200";

std::vector<uint8_t> stringDescriptor(const std::string& s)
{
    std::vector<uint8_t> d{uint8_t(2 + 2 * s.size()), 3};
    for (char c : s) {
        d.push_back(uint8_t(c));
        d.push_back(0);
    }
    return d;
}

class FtdiNode {
public:
    FtdiNode()
    {
        std::string error;
        sim_ = vkvx::sim::ftdi::FtdiSimulator::fromJson(kScenario, &error);
        if (!sim_) {
            std::fprintf(stderr, "umockdev FTDI harness: %s\n", error.c_str());
            std::abort();
        }
        backend_ = sim_->backend();
        testbed_ = umockdev_testbed_new();
        handler_ = umockdev_ioctl_base_new();
        g_signal_connect(handler_, "handle-ioctl",
                         G_CALLBACK(+[](UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) -> gboolean {
                             return static_cast<FtdiNode*>(self)->onIoctl(client);
                         }),
                         this);
        const std::string descriptors = kDescriptors;
        const std::string description =
            std::string("P: /devices/pci0000:00/0000:00:14.0/usb1/1-1\nN: bus/usb/001/002\n"
                        "E: DEVNAME=/dev/bus/usb/001/002\nE: BUSNUM=001\nE: DEVNUM=002\n"
                        "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nA: busnum=1\nA: devnum=2\nA: speed=480\n"
                        "A: bConfigurationValue=1\nH: descriptors=") +
            descriptors + "\n";
        GError* e = nullptr;
        if (!umockdev_testbed_attach_ioctl(testbed_, kNode, handler_, &e) ||
            !umockdev_testbed_add_from_string(testbed_, description.c_str(), &e)) {
            std::fprintf(stderr, "umockdev FTDI harness: %s\n", e ? e->message : "refused");
            std::abort();
        }
    }

    vkvx::sim::ftdi::FtdiSimulator& sim() { return *sim_; }
    std::string nodeFile() const
    {
        const char* d = g_getenv("UMOCKDEV_DIR");
        return std::string(d ? d : "") + kNode;
    }
    // Interfaces still bound to ftdi_sio.
    bool kernelDriver(int iface)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return !detached_[iface];
    }

private:
    void complete(UMockdevIoctlClient* c, long result, int err) { umockdev_ioctl_client_complete(c, result, err); }

    // The simulated channel of an interface (0: A, 1: B), opened on claim.
    void* channel(int iface)
    {
        auto it = channels_.find(iface);
        return it == channels_.end() ? nullptr : it->second;
    }

    // A control request: the answer's data for IN requests; false to stall.
    bool control(const uint8_t* setup, const uint8_t* out, std::vector<uint8_t>* in)
    {
        const uint8_t type = setup[0], request = setup[1];
        const uint16_t value = uint16_t(setup[2] | setup[3] << 8), index = uint16_t(setup[4] | setup[5] << 8);
        (void)out;
        if (type == 0x80 && request == 6) {  // GET_DESCRIPTOR
            if ((value >> 8) != 3) return false;
            switch (value & 0xFF) {
            case 0: *in = {4, 3, 0x09, 0x04}; return true;
            case 1: *in = stringDescriptor("Vantrel"); return true;
            case 2: *in = stringDescriptor("KVX-E LV"); return true;
            case 3: *in = stringDescriptor("UM0001"); return true;
            default: return false;
            }
        }
        // Vendor requests name the interface in the low byte of wIndex (1: A, 2: B).
        void* ch = channel((index & 0xFF) - 1);
        if (!ch) return false;
        uint32_t st = 0;
        if (type == 0x40) {
            switch (request) {
            case 0:  // reset (0), purge host-to-chip (1) or chip-to-host (2)
                st = value == 0 ? backend_->reset(ch) : backend_->purge(ch, value == 2 ? 1 : 2);
                break;
            case 1: case 3: case 4: break;  // modem control, baud rate, data format
            case 2: st = backend_->setFlowControl(ch, uint16_t(index & 0xFF00), uint8_t(value), uint8_t(value >> 8)); break;
            case 6: st = backend_->setChars(ch, uint8_t(value), uint8_t(value >> 8), 0, 0); break;
            case 7: break;  // error character
            case 9: st = backend_->setLatencyTimer(ch, uint8_t(value)); break;
            case 0x0B: st = backend_->setBitMode(ch, uint8_t(value), uint8_t(value >> 8)); break;
            default: return false;
            }
            return st == 0;
        }
        if (type == 0xC0) {
            uint8_t b = 0;
            switch (request) {
            case 0x05: *in = {0x01, 0x60}; return true;  // modem status
            case 0x0A: st = backend_->getLatencyTimer(ch, &b); break;
            case 0x0C: st = backend_->getPins(ch, &b); break;
            default: return false;
            }
            *in = {b};
            return st == 0;
        }
        return false;
    }

    // Finishes a URB at once: status, length, IN data; the client reaps it.
    void submit(UMockdevIoctlClient* client, UMockdevIoctlData* arg)
    {
        GError* e = nullptr;
        UMockdevIoctlData* urbData = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), &e);
        if (!urbData) {
            g_clear_error(&e);
            return complete(client, -1, EFAULT);
        }
        auto* urb = reinterpret_cast<usbdevfs_urb*>(urbData->data);
        UMockdevIoctlData* buf = nullptr;
        if (urb->buffer_length > 0) {
            buf = umockdev_ioctl_data_resolve(urbData, offsetof(usbdevfs_urb, buffer), size_t(urb->buffer_length), &e);
            g_clear_error(&e);
            if (!buf) {
                g_object_unref(urbData);
                return complete(client, -1, EFAULT);
            }
        }
        const size_t length = size_t(urb->buffer_length);
        int status = 0, actual = 0;
        std::lock_guard<std::mutex> lock(mutex_);
        if (urb->type == USBDEVFS_URB_TYPE_CONTROL) {
            std::vector<uint8_t> in;
            if (length < 8 || !control(buf->data, buf->data + 8, &in)) {
                status = -EPIPE;
            } else if (buf->data[0] & 0x80) {
                const size_t n = std::min(in.size(), length - 8);
                std::memcpy(buf->data + 8, in.data(), n);
                actual = int(n);
            } else {
                actual = int(length - 8);
            }
        } else {
            const int iface = (urb->endpoint & 0x7F) <= 2 ? 0 : 1;
            void* ch = channel(iface);
            uint32_t moved = 0;
            if (!ch) {
                status = -ENODEV;
            } else if (urb->endpoint & 0x80) {
                // One packet: the modem-status bytes, then what waits.
                const uint32_t room = uint32_t(std::min<size_t>(length, 512));
                if (room >= 2) {
                    buf->data[0] = 0x31;
                    buf->data[1] = 0x60;
                    status = backend_->read(ch, buf->data + 2, room - 2, &moved) == 0 ? 0 : -EPROTO;
                    actual = int(2 + moved);
                }
            } else {
                status = backend_->write(ch, buf->data, uint32_t(length), &moved) == 0 ? 0 : -EPROTO;
                actual = int(moved);
            }
        }
        urb->status = status;
        urb->actual_length = actual;
        finished_[client].push_back({urbData, buf});
        complete(client, 0, 0);
    }

    void reap(UMockdevIoctlClient* client, UMockdevIoctlData* arg)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto& done = finished_[client];
        if (done.empty()) return complete(client, -1, EAGAIN);
        auto [urbData, buf] = done.front();
        done.erase(done.begin());
        GError* e = nullptr;
        UMockdevIoctlData* slot = umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), &e);
        g_clear_error(&e);
        if (slot) {
            umockdev_ioctl_data_set_ptr(slot, 0, urbData);
            g_object_unref(slot);
        }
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
        case USBDEVFS_DISCARDURB: complete(client, -1, EINVAL); break;  // every URB finished at submit
        case USBDEVFS_GET_CAPABILITIES: {
            const uint32_t caps = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION |
                                  USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
            UMockdevIoctlData* out = umockdev_ioctl_data_resolve(arg, 0, sizeof caps, &e);
            g_clear_error(&e);
            if (out) {
                std::memcpy(out->data, &caps, sizeof caps);
                g_object_unref(out);
            }
            complete(client, out ? 0 : -1, out ? 0 : EFAULT);
            break;
        }
        case USBDEVFS_GETDRIVER: {
            UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_getdriver), &e);
            g_clear_error(&e);
            if (!d) return complete(client, -1, EFAULT), TRUE;
            auto* g = reinterpret_cast<usbdevfs_getdriver*>(d->data);
            bool bound = false;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                bound = g->interface < 2 && !detached_[int(g->interface)];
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
            if (io->ioctl_code == int(USBDEVFS_DISCONNECT) && io->ifno >= 0 && io->ifno < 2) {
                std::lock_guard<std::mutex> lock(mutex_);
                done = !detached_[io->ifno];
                detached_[io->ifno] = true;
            }
            g_object_unref(d);
            complete(client, done ? 0 : -1, done ? 0 : ENODATA);
            break;
        }
        case USBDEVFS_CLAIMINTERFACE:
        case USBDEVFS_RELEASEINTERFACE: {
            unsigned iface = 0;
            if (UMockdevIoctlData* v = umockdev_ioctl_data_resolve(arg, 0, sizeof(unsigned), &e)) {
                std::memcpy(&iface, v->data, sizeof iface);
                g_object_unref(v);
            }
            g_clear_error(&e);
            std::lock_guard<std::mutex> lock(mutex_);
            if (iface > 1) return complete(client, -1, EINVAL), TRUE;
            if (request == USBDEVFS_RELEASEINTERFACE) {
                if (void* ch = channel(int(iface))) backend_->close(ch);
                channels_.erase(int(iface));
                return complete(client, 0, 0), TRUE;
            }
            if (!detached_[iface]) return complete(client, -1, EBUSY), TRUE;  // ftdi_sio holds it
            const std::string serial = iface == 0 ? "UM0001A" : "UM0001B";
            void* ch = nullptr;
            if (backend_->open(backend_->context, 1, serial.c_str(), 0, &ch) != 0) {
                return complete(client, -1, EBUSY), TRUE;  // held by another program
            }
            channels_[int(iface)] = ch;
            complete(client, 0, 0);
            break;
        }
        case USBDEVFS_SETINTERFACE:
        case USBDEVFS_DISCONNECT_CLAIM:
        case USBDEVFS_RESET: complete(client, 0, 0); break;
        default: complete(client, -1, ENOTTY); break;
        }
        return TRUE;
    }

    std::unique_ptr<vkvx::sim::ftdi::FtdiSimulator> sim_;
    const FtdiBackend* backend_ = nullptr;
    UMockdevTestbed* testbed_ = nullptr;
    UMockdevIoctlBase* handler_ = nullptr;
    std::mutex mutex_;
    std::map<int, void*> channels_;
    bool detached_[2] = {false, false};
    std::map<UMockdevIoctlClient*, std::vector<std::pair<UMockdevIoctlData*, UMockdevIoctlData*>>> finished_;
};

FtdiNode& node()
{
    static FtdiNode n;
    return n;
}

class LibftdiBackend : public ::testing::Test {
protected:
    void SetUp() override
    {
        node();
        const FtdiBackend* b = vkvx::ftdi::libftdiBackend();
        ASSERT_NE(b, nullptr);
        vkvx::ftdi::installFtdiBackend(b);
        ASSERT_EQ(vkvx::log::start("127.0.0.1", "127.0.0.1", listener.port(), 0), 0);
    }
    void TearDown() override
    {
        vkvx::log::stop();
        vkvx::ftdi::installFtdiBackend(nullptr);
    }
    std::vector<std::string> messages()
    {
        std::vector<std::string> out;
        for (const auto& r : listener.drain(200)) out.push_back(r.str());
        return out;
    }
    log_test::Listener listener;
};

TEST_F(LibftdiBackend, ChannelsOfTheChipListedOpenedAndDriven)
{
    DWORD n = 0;
    ASSERT_EQ(FT_CreateDeviceInfoList(&n), FT_OK);
    ASSERT_EQ(n, 2u);
    FT_DEVICE_LIST_INFO_NODE nodes[2];
    ASSERT_EQ(FT_GetDeviceInfoList(nodes, &n), FT_OK);
    EXPECT_STREQ(nodes[0].SerialNumber, "UM0001A");
    EXPECT_STREQ(nodes[1].SerialNumber, "UM0001B");
    EXPECT_STREQ(nodes[0].Description, "KVX-E LV A");
    EXPECT_STREQ(nodes[1].Description, "KVX-E LV B");
    EXPECT_EQ(nodes[0].Type, FT_DEVICE_2232H);
    EXPECT_EQ(nodes[0].ID, 0x04036010u);

    // The control channel: ftdi_sio detached (and logged), synchronised and
    // configured through libftdi1's requests.
    ASSERT_TRUE(node().kernelDriver(1));
    FT_HANDLE b = nullptr;
    ASSERT_EQ(FT_OpenEx(const_cast<char*>("UM0001B"), FT_OPEN_BY_SERIAL_NUMBER, &b), FT_OK);
    EXPECT_FALSE(node().kernelDriver(1));
    EXPECT_TRUE(node().kernelDriver(0));  // interface A untouched
    FT_HANDLE again = nullptr;
    EXPECT_EQ(FT_OpenEx(const_cast<char*>("UM0001B"), FT_OPEN_BY_SERIAL_NUMBER, &again), FT_DEVICE_NOT_OPENED);
    EXPECT_EQ(vkvx::ftdi::resetAndSynchDevice(b), 0);
    EXPECT_EQ(vkvx::ftdi::configureFtdiPort(b), FT_OK);
    uint8_t readPins = 0x81;
    DWORD moved = 0;
    ASSERT_EQ(FT_Write(b, &readPins, 1, &moved), FT_OK);
    ASSERT_EQ(moved, 1u);
    uint8_t pins = 0;
    ASSERT_EQ(FT_Read(b, &pins, 1, &moved), FT_OK);
    ASSERT_EQ(moved, 1u);
    EXPECT_EQ((pins >> 4) & 7, 3);  // the revision straps
    node().sim().edit("UM0001A", [](vkvx::sim::ftdi::Ft2232h& chip) {
        EXPECT_EQ(chip.channel(1).latencyMs, 1);
        EXPECT_FALSE(chip.mpsse().settings().divideBy5);
        EXPECT_EQ(chip.mpsse().settings().highDirection, 0x40);
    });
    auto said = messages();
    EXPECT_NE(std::find(said.begin(), said.end(), "FTDI: UM0001B is held by the kernel driver ftdi_sio; detaching it"),
              said.end());

    // The data channel: set up for the synchronous FIFO, register 4 read.
    FT_HANDLE a = nullptr;
    ASSERT_EQ(FT_OpenEx(const_cast<char*>("UM0001A"), FT_OPEN_BY_SERIAL_NUMBER, &a), FT_OK);
    EXPECT_EQ(vkvx::ftdi::setUpDataChannel(a), FT_OK);
    uint32_t id = 0;
    EXPECT_EQ(vkvx::ftdi::readRegister(a, 4, 1, &id), 0);
    EXPECT_EQ(id, 0x3130414Cu);  // "LA01"
    EXPECT_EQ(FT_Close(a), FT_OK);
    EXPECT_EQ(FT_Close(b), FT_OK);
    // Closed channels open again.
    ASSERT_EQ(FT_OpenEx(const_cast<char*>("UM0001B"), FT_OPEN_BY_SERIAL_NUMBER, &b), FT_OK);
    EXPECT_EQ(FT_Close(b), FT_OK);
}

// A node the user may not open: the open is refused and the message names
// the udev rule.
TEST_F(LibftdiBackend, NoPermissionNamesTheUdevRule)
{
    const std::string file = node().nodeFile();
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0) << file;
    ASSERT_EQ(chmod(file.c_str(), 0), 0);
    FT_STATUS status = FT_OK;
    FT_HANDLE h = nullptr;
    testing::internal::CaptureStderr();
    // In a thread of its own that gives up the capabilities that bypass
    // file permissions (a test run as root).
    std::thread([&] {
        __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct caps[2] = {};
        if (syscall(SYS_capget, &head, caps) == 0) {
            for (int bit : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
                caps[bit / 32].effective &= ~(1u << (bit % 32));
            }
            syscall(SYS_capset, &head, caps);
        }
        DWORD n = 0;
        FT_CreateDeviceInfoList(&n);
        DWORD location = 0x1022;  // bus 1, address 2, interface B, as the backend numbers them
        FT_DEVICE_LIST_INFO_NODE nodes[4] = {};
        if (n >= 2 && n <= 4 && FT_GetDeviceInfoList(nodes, &n) == FT_OK) location = nodes[1].LocId;
        status = FT_OpenEx(reinterpret_cast<PVOID>(uintptr_t(location)), FT_OPEN_BY_LOCATION, &h);
    }).join();
    const std::string said = testing::internal::GetCapturedStderr();
    chmod(file.c_str(), st.st_mode & 07777);
    EXPECT_EQ(status, FT_DEVICE_NOT_OPENED);
    EXPECT_EQ(h, nullptr);
    EXPECT_NE(said.find("packaging/udev/60-vkvx.rules"), std::string::npos) << said;
    bool logged = false;
    for (const std::string& m : messages()) logged = logged || m.find("60-vkvx.rules") != std::string::npos;
    EXPECT_TRUE(logged);
    if (h) FT_Close(h);
}

}  // namespace
