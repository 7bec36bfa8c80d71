// The libftdi1 backend of the FTDI interface (real FT2232H chips).
//
// Each chip (0403:6010) is listed as two channels the way D2XX presents
// them: interface A with the chip's serial string followed by "A" and its
// product string followed by " A" (the data channel), interface B likewise
// with "B" (the control channel).  A channel is one libftdi1 context bound to
// its interface.  Opening claims the interface; a chip held by the kernel's
// ftdi_sio driver is detached from it by libftdi1, which the log says.  A
// chip the system refuses for want of permission names the udev rule that
// grants it.
//
// libftdi1 has no receive queue query: queueStatus polls the chip once (a
// bulk read that returns within the latency timer) into a receive buffer of
// the channel, which read empties first.  read waits up to the read
// time-out for the bytes asked, polling repeatedly, as D2XX does.
#include <libftdi1/ftdi.h>
#include <libusb-1.0/libusb.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "log/Log.h"
#include "transport/ftdi/FtdiBackend.h"

namespace vkvx::ftdi {

namespace {

constexpr const char* kUdevRule = "packaging/udev/60-vkvx.rules";

struct Channel {
    ftdi_context* ctx = nullptr;
    std::string serial;
    uint32_t readMs = 0, writeMs = 0;
    std::vector<uint8_t> pending;  // received, not yet read
};

struct Backend {
    std::mutex lock;
    std::set<std::string> open;  // serials of the channels open here
};

Backend& backendState()
{
    static Backend b;
    return b;
}

// One listed channel with the libusb device it lives on.
struct Found {
    FtdiChannelInfo info{};
    libusb_device* dev = nullptr;
    ftdi_interface iface = INTERFACE_A;
};

void fill(char* dest, size_t room, const std::string& s)
{
    std::strncpy(dest, s.c_str(), room - 1);
    dest[room - 1] = '\0';
}

// Lists the channels of every FT2232H on ctx (which keeps the devices
// referenced until ftdi_list_free(*list)).
uint32_t scan(ftdi_context* ctx, ftdi_device_list** list, std::vector<Found>* out)
{
    int n = ftdi_usb_find_all(ctx, list, int(kFtdiVendor), int(kFt2232hProduct));
    if (n < 0) {
        VKVX_LOG(log::Error, "FTDI: cannot list the USB devices: %s", ftdi_get_error_string(ctx));
        return kFtIoError;
    }
    Backend& be = backendState();
    for (ftdi_device_list* d = *list; d; d = d->next) {
        char product[64] = {}, serial[16] = {};
        if (ftdi_usb_get_strings(ctx, d->dev, nullptr, 0, product, sizeof product, serial, sizeof serial) < 0) {
            // Listed without strings: the system does not let us open it.
            VKVX_LOG(log::Warning,
                     "FTDI: cannot read the strings of the FT2232H at bus %u address %u (%s); "
                     "install the udev rule %s",
                     unsigned(libusb_get_bus_number(d->dev)), unsigned(libusb_get_device_address(d->dev)),
                     ftdi_get_error_string(ctx), kUdevRule);
        }
        const uint32_t base = (uint32_t(libusb_get_bus_number(d->dev)) << 12) |
                              (uint32_t(libusb_get_device_address(d->dev)) << 4);
        for (int i = 0; i < 2; ++i) {
            Found f;
            f.dev = d->dev;
            f.iface = i == 0 ? INTERFACE_A : INTERFACE_B;
            std::string s = std::string(serial).substr(0, 14) + (i == 0 ? "A" : "B");
            fill(f.info.serial, sizeof f.info.serial, s);
            fill(f.info.description, sizeof f.info.description,
                 std::string(product).substr(0, 61) + (i == 0 ? " A" : " B"));
            f.info.type = kFtDevice2232H;
            f.info.id = kFtdiVendor << 16 | kFt2232hProduct;
            f.info.location = base | uint32_t(i + 1);
            f.info.highSpeed = 1;
            {
                std::lock_guard<std::mutex> guard(be.lock);
                f.info.opened = be.open.count(s) ? 1 : 0;
            }
            out->push_back(f);
        }
    }
    return kFtOk;
}

uint32_t list(void*, void (*sink)(void*, const FtdiChannelInfo*), void* user)
{
    ftdi_context* ctx = ftdi_new();
    if (!ctx) return kFtInsufficientResources;
    ftdi_device_list* devs = nullptr;
    std::vector<Found> found;
    uint32_t st = scan(ctx, &devs, &found);
    for (const Found& f : found) sink(user, &f.info);
    ftdi_list_free(&devs);
    ftdi_free(ctx);
    return st;
}

// Whether the system lets us open dev, and whether ftdi_sio holds iface.
// Logs the fix when it does not.
uint32_t probe(libusb_device* dev, int iface, const std::string& serial, bool* kernelDriver)
{
    libusb_device_handle* h = nullptr;
    int r = libusb_open(dev, &h);
    if (r == LIBUSB_ERROR_ACCESS) {
        std::fprintf(stderr,
                     "VKVX: no permission to open the FTDI chip %s (bus %u address %u); install %s "
                     "into /etc/udev/rules.d and run: udevadm control --reload && udevadm trigger\n",
                     serial.c_str(), unsigned(libusb_get_bus_number(dev)), unsigned(libusb_get_device_address(dev)),
                     kUdevRule);
        VKVX_LOG(log::Error, "FTDI: no permission to open %s (%s): install the udev rule %s", serial.c_str(),
                 std::strerror(EACCES), kUdevRule);
        return kFtDeviceNotOpened;
    }
    if (r != 0) {
        VKVX_LOG(log::Error, "FTDI: cannot open %s: %s", serial.c_str(), libusb_error_name(r));
        return r == LIBUSB_ERROR_NO_DEVICE ? kFtDeviceNotFound : kFtDeviceNotOpened;
    }
    *kernelDriver = libusb_kernel_driver_active(h, iface) == 1;
    libusb_close(h);
    return kFtOk;
}

uint32_t open(void*, uint32_t by, const char* key, uint32_t location, void** out)
{
    ftdi_context* ctx = ftdi_new();
    if (!ctx) return kFtInsufficientResources;
    ftdi_device_list* devs = nullptr;
    std::vector<Found> found;
    uint32_t st = scan(ctx, &devs, &found);
    const Found* match = nullptr;
    for (const Found& f : found) {
        if ((by == kBySerial && std::strcmp(f.info.serial, key) == 0) ||
            (by == kByDescription && std::strcmp(f.info.description, key) == 0) ||
            (by == kByLocation && f.info.location == location)) {
            match = &f;
            break;
        }
    }
    auto fail = [&](uint32_t status) {
        ftdi_list_free(&devs);
        ftdi_free(ctx);
        return status;
    };
    if (st != kFtOk) return fail(st);
    if (!match) return fail(kFtDeviceNotFound);
    const std::string serial = match->info.serial;
    Backend& be = backendState();
    {
        std::lock_guard<std::mutex> guard(be.lock);
        if (be.open.count(serial)) return fail(kFtDeviceNotOpened);
    }
    bool kernelDriver = false;
    if ((st = probe(match->dev, match->iface == INTERFACE_A ? 0 : 1, serial, &kernelDriver)) != kFtOk) {
        return fail(st);
    }
    ftdi_set_interface(ctx, match->iface);
    ctx->module_detach_mode = AUTO_DETACH_SIO_MODULE;
    if (kernelDriver) {
        VKVX_LOG(log::Warning, "FTDI: %s is held by the kernel driver ftdi_sio; detaching it", serial.c_str());
    }
    if (ftdi_usb_open_dev(ctx, match->dev) < 0) {
        // Claiming failed: another program holds the interface.
        VKVX_LOG(log::Error, "FTDI: cannot claim %s: %s (is another program using it?)", serial.c_str(),
                 ftdi_get_error_string(ctx));
        return fail(kFtDeviceNotOpened);
    }
    ftdi_list_free(&devs);
    auto* c = new Channel;
    c->ctx = ctx;
    c->serial = serial;
    // No time-out until FT_SetTimeouts: libusb's 0.
    ctx->usb_read_timeout = 0;
    ctx->usb_write_timeout = 0;
    ftdi_set_latency_timer(ctx, 16);
    {
        std::lock_guard<std::mutex> guard(be.lock);
        be.open.insert(serial);
    }
    *out = c;
    return kFtOk;
}

void close(void* channel)
{
    auto* c = static_cast<Channel*>(channel);
    ftdi_usb_close(c->ctx);
    ftdi_free(c->ctx);
    {
        Backend& be = backendState();
        std::lock_guard<std::mutex> guard(be.lock);
        be.open.erase(c->serial);
    }
    delete c;
}

uint32_t fromLibftdi(int r) { return r < 0 ? kFtIoError : kFtOk; }

// One poll of the chip into the receive buffer; false on a failed transfer.
bool poll(Channel* c)
{
    uint8_t buf[4096];
    int r = ftdi_read_data(c->ctx, buf, sizeof buf);
    if (r < 0) return false;
    c->pending.insert(c->pending.end(), buf, buf + r);
    return true;
}

uint32_t read(void* channel, uint8_t* buffer, uint32_t length, uint32_t* moved)
{
    auto* c = static_cast<Channel*>(channel);
    *moved = 0;
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        const uint32_t take = std::min<uint32_t>(length - *moved, uint32_t(c->pending.size()));
        if (take) std::memcpy(buffer + *moved, c->pending.data(), take);  // data() may be null when empty
        c->pending.erase(c->pending.begin(), c->pending.begin() + take);
        *moved += take;
        if (*moved == length) return kFtOk;
        if (c->readMs != 0 && std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(c->readMs)) {
            return kFtOk;  // the time-out: fewer bytes, still FT_OK
        }
        if (!poll(c)) return kFtIoError;
    }
}

uint32_t write(void* channel, const uint8_t* buffer, uint32_t length, uint32_t* moved)
{
    auto* c = static_cast<Channel*>(channel);
    int r = ftdi_write_data(c->ctx, buffer, int(length));
    *moved = r > 0 ? uint32_t(r) : 0;
    return r < 0 ? kFtIoError : kFtOk;
}

uint32_t reset(void* channel)
{
    auto* c = static_cast<Channel*>(channel);
    c->pending.clear();
    return fromLibftdi(ftdi_usb_reset(c->ctx));
}

uint32_t purge(void* channel, uint32_t mask)
{
    auto* c = static_cast<Channel*>(channel);
    if (mask & 1) {
        c->pending.clear();
        if (ftdi_tciflush(c->ctx) < 0) return kFtIoError;
    }
    if ((mask & 2) && ftdi_tcoflush(c->ctx) < 0) return kFtIoError;
    return kFtOk;
}

uint32_t setTimeouts(void* channel, uint32_t readMs, uint32_t writeMs)
{
    auto* c = static_cast<Channel*>(channel);
    c->readMs = readMs;
    c->writeMs = writeMs;
    // Each bulk read returns within the latency timer, so the read time-out
    // is kept by read itself; the write waits up to its time-out.
    c->ctx->usb_write_timeout = int(std::min<uint32_t>(writeMs, 0x7FFFFFFF));
    c->ctx->usb_read_timeout = readMs == 0 ? 0 : int(std::min<uint32_t>(readMs, 0x7FFFFFFF));
    return kFtOk;
}

uint32_t setLatencyTimer(void* channel, uint8_t ms)
{
    return fromLibftdi(ftdi_set_latency_timer(static_cast<Channel*>(channel)->ctx, ms));
}

uint32_t getLatencyTimer(void* channel, uint8_t* ms)
{
    unsigned char v = 0;
    int r = ftdi_get_latency_timer(static_cast<Channel*>(channel)->ctx, &v);
    *ms = v;
    return fromLibftdi(r);
}

uint32_t setBitMode(void* channel, uint8_t mask, uint8_t mode)
{
    return fromLibftdi(ftdi_set_bitmode(static_cast<Channel*>(channel)->ctx, mask, mode));
}

uint32_t getPins(void* channel, uint8_t* pins)
{
    unsigned char v = 0;
    int r = ftdi_read_pins(static_cast<Channel*>(channel)->ctx, &v);
    *pins = v;
    return fromLibftdi(r);
}

uint32_t setUsbParameters(void* channel, uint32_t inSize, uint32_t outSize)
{
    auto* c = static_cast<Channel*>(channel);
    if (ftdi_read_data_set_chunksize(c->ctx, inSize) < 0) return kFtIoError;
    if (outSize >= 64 && ftdi_write_data_set_chunksize(c->ctx, outSize) < 0) return kFtIoError;
    return kFtOk;
}

uint32_t setFlowControl(void* channel, uint16_t flow, uint8_t xon, uint8_t xoff)
{
    auto* c = static_cast<Channel*>(channel);
    // D2XX's FT_FLOW_* values are the chip's own (SIO_*_HS).
    if (flow == 0x0400) return fromLibftdi(ftdi_setflowctrl_xonxoff(c->ctx, xon, xoff));
    return fromLibftdi(ftdi_setflowctrl(c->ctx, flow));
}

uint32_t setChars(void* channel, uint8_t eventChar, uint8_t eventEnabled, uint8_t errorChar, uint8_t errorEnabled)
{
    auto* c = static_cast<Channel*>(channel);
    if (ftdi_set_event_char(c->ctx, eventChar, eventEnabled) < 0) return kFtIoError;
    return fromLibftdi(ftdi_set_error_char(c->ctx, errorChar, errorEnabled));
}

uint32_t queueStatus(void* channel, uint32_t* rxBytes)
{
    auto* c = static_cast<Channel*>(channel);
    if (!poll(c)) return kFtIoError;
    *rxBytes = uint32_t(c->pending.size());
    return kFtOk;
}

const FtdiBackend kLibftdi = {"libftdi1",      nullptr,         list,           open,          close,
                              read,            write,           reset,          purge,         setTimeouts,
                              setLatencyTimer, getLatencyTimer, setBitMode,     getPins,       setUsbParameters,
                              setFlowControl,  setChars,        queueStatus};

}  // namespace

const FtdiBackend* libftdiBackend() { return &kLibftdi; }

}  // namespace vkvx::ftdi
