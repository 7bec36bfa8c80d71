// The libusb-1.0 backend of the FX3 driver interface (real instruments).
//
// Device paths: "usb-<bus>-<ports>\usb#vid_16d0&pid_0300#<SERIAL>#" so that
// the serial number sits just past "vid_xxxx&pid_0300#" as the device
// interface enumeration expects.  The serial is given as the instruments'
// driver presents it: the string descriptor with its character pairs
// exchanged (from 12 characters on), the form the open compares with.  Each
// request code maps onto libusb:
//   control transfer        -> an asynchronous control libusb_transfer,
//                              waited for with the header's time-out
//   direct/buffered transfer-> an asynchronous bulk/interrupt libusb_transfer
//                              (synchronous use: waited for with the header's
//                              time-out, else kSyncTimeoutMs)
//   abort pipe              -> libusb_cancel_transfer of every pending
//                              transfer of the endpoint, waited for
//   reset pipe              -> libusb_clear_halt
//   cycle port, reset port  -> libusb_reset_device (a port reset); when the
//                              device re-enumerates (a new address), the
//                              device with the same serial is found again
//                              and the handle carries on with it
//   set transfer size       -> remembered only (libusb sizes each transfer)
//   device name             -> the product string; friendly name:
//                              manufacturer and product
//   speed                   -> libusb_get_device_speed mapped to the driver's
//                              codes (2 high, 4 super)
// Opening a device claims nothing: interface 0 is claimed (detaching a kernel
// driver) by the first request that needs it, a bulk transfer or a pipe
// reset, so listing instruments and reading their names leaves them alone.
//
// Waits are bounded.  A transfer that libusb does not give back within
// kCancelWait of its cancellation is completed by the backend (aborted, or
// timed out for a synchronous one) and left to libusb: IN data lands in a
// buffer of the backend's own, and the libusb device handle is closed once
// its last transfer is back.  One event thread per backend completes
// asynchronous transfers while a handle (or such a device handle) is open;
// its start and stop are serialised, so an open that races a close either
// finds the thread running or starts a new one after the old one has ended.
#include <libusb-1.0/libusb.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "log/Log.h"
#include "transport/usb/LibusbTesting.h"
#include "transport/usb/UsbDriver.h"
#include "usb3/DeviceInterfaces.h"
#include "vkvx/vkvx.h"

namespace vkvx::usb {

namespace {

constexpr uint32_t kNtIoTimeout = 0xC00000B5;  // STATUS_IO_TIMEOUT
// A synchronous bulk transfer whose header names no time-out.
constexpr unsigned kSyncTimeoutMs = 10000;
// How long libusb gets to give back a transfer after it was cancelled.
constexpr auto kCancelWait = std::chrono::seconds(2);
// How long a re-enumerated device is searched for after a port cycle.
constexpr auto kRefindTime = std::chrono::seconds(5);

struct Context;
struct Handle;

// One transfer handed to libusb.  Guarded by Context::mutex.
struct Pending {
    Context* ctx = nullptr;
    Handle* owner = nullptr;              // null once the handle has let go of it
    libusb_transfer* transfer = nullptr;
    libusb_device_handle* dev = nullptr;
    UsbCompletion* completion = nullptr;  // null once completed by the backend
    uint8_t* header = nullptr;            // the request's header (status words)
    uint8_t* data = nullptr;              // the caller's data (IN: copied at completion)
    std::vector<uint8_t> bounce;          // what libusb reads and writes
    uint32_t offset = 0;                  // data offset of the answer
    uint8_t endpoint = 0;
    bool control = false;
    bool in = false;
};

struct Handle {
    Context* ctx = nullptr;
    libusb_device_handle* dev = nullptr;  // guarded by Context::mutex (a port cycle replaces it)
    bool claimed = false;                 // guarded by claimMutex
    std::mutex claimMutex;
    std::string path;
    std::list<Pending*> pending;  // guarded by Context::mutex
};

struct Context {
    libusb_context* usb = nullptr;
    std::mutex mutex;
    std::condition_variable cv;
    // Open handles plus libusb device handles waiting for their transfers
    // before they are closed; the event thread runs while this is above 0.
    int users = 0;
    bool stop = false;
    std::thread events;
    std::mutex lifecycle;  // serialises starting and stopping the event thread
    std::map<libusb_device_handle*, int> inflight;    // transfers in libusb per device handle
    std::map<libusb_device_handle*, bool> retiring;   // closed once inflight is 0 (value: claimed)
    std::vector<std::pair<libusb_device_handle*, bool>> closable;  // for the event thread
    UsbDriverBackend backend{};
};

uint32_t mapError(int e)
{
    switch (e) {
    case LIBUSB_ERROR_ACCESS: return kAccessDenied;
    case LIBUSB_ERROR_NO_DEVICE:
    case LIBUSB_ERROR_NOT_FOUND: return kDeviceNotConnected;
    case LIBUSB_ERROR_TIMEOUT: return kSemTimeout;
    case LIBUSB_ERROR_INVALID_PARAM: return kInvalidParameter;
    case LIBUSB_ERROR_INTERRUPTED: return kOperationAborted;
    default: return kGenFailure;
    }
}

// The layer's error and the two status words of a libusb transfer status.
struct Outcome {
    uint32_t error, nt, usbd;
};
Outcome outcomeOf(libusb_transfer_status s)
{
    switch (s) {
    case LIBUSB_TRANSFER_COMPLETED: return {kOk, 0, kUsbdSuccess};
    case LIBUSB_TRANSFER_CANCELLED: return {kOperationAborted, kNtCancelled, kUsbdCanceled};
    case LIBUSB_TRANSFER_TIMED_OUT: return {kSemTimeout, kNtIoTimeout, kUsbdCanceled};
    case LIBUSB_TRANSFER_STALL: return {kGenFailure, kNtUnsuccessful, kUsbdStallPid};
    case LIBUSB_TRANSFER_OVERFLOW: return {kGenFailure, kNtUnsuccessful, kUsbdDataOverrun};
    case LIBUSB_TRANSFER_NO_DEVICE: return {kDeviceNotConnected, kNtUnsuccessful, kUsbdDevNotResponding};
    default: return {kGenFailure, kNtUnsuccessful, kUsbdDevNotResponding};
    }
}
// The same for an error libusb returned at once (a transfer that was not
// submitted).
Outcome outcomeOf(int e)
{
    switch (e) {
    case LIBUSB_ERROR_PIPE: return {kGenFailure, kNtUnsuccessful, kUsbdStallPid};
    case LIBUSB_ERROR_TIMEOUT: return {kSemTimeout, kNtIoTimeout, kUsbdCanceled};
    case LIBUSB_ERROR_OVERFLOW: return {kGenFailure, kNtUnsuccessful, kUsbdDataOverrun};
    default: return {mapError(e), kNtUnsuccessful, kUsbdDevNotResponding};
    }
}

void putStatus(uint8_t* header, const Outcome& o)
{
    putLe32(header + hdr::NtStatus, o.nt);
    putLe32(header + hdr::UsbdStatus, o.usbd);
}

std::string deviceString(libusb_device_handle* h, uint8_t index)
{
    unsigned char text[256] = {};
    if (!index || libusb_get_string_descriptor_ascii(h, index, text, sizeof text - 1) < 0) {
        return {};
    }
    return reinterpret_cast<char*>(text);
}

std::string portPath(libusb_device* d)
{
    uint8_t ports[8];
    int n = libusb_get_port_numbers(d, ports, 8);
    std::string s = "usb-" + std::to_string(libusb_get_bus_number(d));
    for (int i = 0; i < n; ++i) s += (i ? "." : "-") + std::to_string(ports[i]);
    return s;
}

bool isInstrument(libusb_device* d, libusb_device_descriptor* out)
{
    libusb_device_descriptor desc{};
    if (libusb_get_device_descriptor(d, &desc) != 0 || desc.idVendor != VKVX_VENDOR_ID || desc.idProduct != 0x0300) {
        return false;
    }
    if (out) *out = desc;
    return true;
}

// The serial of an open instrument in the form its device path carries.
std::string pathSerial(libusb_device_handle* h, uint8_t index)
{
    std::string text = deviceString(h, index);
    char serial[17] = {};
    vkvx::usb3::serialFromDescriptor(std::u16string(text.begin(), text.end()), serial);
    return serial;
}

uint32_t enumerate(void* c, void (*sink)(void*, const char*), void* user)
{
    auto* ctx = static_cast<Context*>(c);
    libusb_device** list = nullptr;
    ssize_t n = libusb_get_device_list(ctx->usb, &list);
    if (n < 0) return mapError(int(n));
    for (ssize_t i = 0; i < n; ++i) {
        libusb_device_descriptor d{};
        if (!isInstrument(list[i], &d)) continue;
        // The serial string is read over endpoint 0 of an open device;
        // nothing is claimed.
        std::string serial;
        libusb_device_handle* h = nullptr;
        int e = libusb_open(list[i], &h);
        if (e == 0) {
            serial = pathSerial(h, d.iSerialNumber);
            libusb_close(h);
        } else if (e == LIBUSB_ERROR_ACCESS) {
            VKVX_LOG(log::Warning, "no permission to read the serial number of %s: install the udev rules 60-vkvx.rules",
                     portPath(list[i]).c_str());
        }
        char vid[32];
        std::snprintf(vid, sizeof vid, "vid_%04x&pid_0300#", unsigned(VKVX_VENDOR_ID));
        std::string path = portPath(list[i]) + "\\usb#" + vid + serial + "#";
        sink(user, path.c_str());
    }
    libusb_free_device_list(list, 1);
    return kOk;
}

void closeDevice(libusb_device_handle* dev, bool claimed)
{
    if (claimed) libusb_release_interface(dev, 0);
    libusb_close(dev);
}

void eventLoop(Context* ctx)
{
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(ctx->mutex);
            if (ctx->stop) return;
        }
        timeval tv{0, 100000};
        libusb_handle_events_timeout_completed(ctx->usb, &tv, nullptr);
        std::vector<std::pair<libusb_device_handle*, bool>> closable;
        {
            std::lock_guard<std::mutex> lock(ctx->mutex);
            closable.swap(ctx->closable);
        }
        for (auto& [dev, claimed] : closable) closeDevice(dev, claimed);
        if (!closable.empty()) {
            std::lock_guard<std::mutex> lock(ctx->mutex);
            ctx->users -= int(closable.size());
        }
    }
}

// A new user of the event thread (an open handle): starts the thread unless
// it runs.
void addUser(Context* ctx)
{
    std::lock_guard<std::mutex> life(ctx->lifecycle);
    std::lock_guard<std::mutex> lock(ctx->mutex);
    ++ctx->users;
    if (!ctx->events.joinable()) {
        ctx->stop = false;
        ctx->events = std::thread(eventLoop, ctx);
    }
}

std::atomic<void (*)(void*)> g_stopHook{nullptr};
std::atomic<void*> g_stopHookUser{nullptr};

// Stops the event thread when nothing uses it any more.  A concurrent
// addUser waits for the join, then starts a new thread.
void stopWhenUnused(Context* ctx)
{
    std::lock_guard<std::mutex> life(ctx->lifecycle);
    std::thread events;
    {
        std::lock_guard<std::mutex> lock(ctx->mutex);
        if (ctx->users == 0 && ctx->events.joinable()) {
            ctx->stop = true;
            events = std::move(ctx->events);
        }
    }
    if (events.joinable()) {
        if (auto hook = g_stopHook.load()) {
            hook(g_stopHookUser.load());
        }
        libusb_interrupt_event_handler(ctx->usb);
        events.join();
    }
}

// Gives up a libusb device handle: closed now when no transfer of it is in
// libusb, else by the event thread after the last one is back (it stays a
// user of the thread until then).  Returns true when the close is deferred.
// Called with ctx->mutex held.
bool retireLocked(Context* ctx, libusb_device_handle* dev, bool claimed)
{
    auto it = ctx->inflight.find(dev);
    if (it == ctx->inflight.end()) return false;
    ctx->retiring[dev] = claimed;
    ++ctx->users;
    VKVX_LOG(log::Warning, "libusb: %d transfer(s) not given back; the device handle is closed when they are",
             it->second);
    return true;
}

uint32_t openPath(void* c, const char* path, void** out)
{
    auto* ctx = static_cast<Context*>(c);
    if (!path || !out) return kInvalidParameter;
    std::string wanted(path);
    std::string port = wanted.substr(0, wanted.find('\\'));
    libusb_device** list = nullptr;
    ssize_t n = libusb_get_device_list(ctx->usb, &list);
    if (n < 0) return mapError(int(n));
    uint32_t result = kFileNotFound;
    for (ssize_t i = 0; i < n; ++i) {
        if (!isInstrument(list[i], nullptr) || portPath(list[i]) != port) continue;
        libusb_device_handle* h = nullptr;
        int e = libusb_open(list[i], &h);
        if (e == LIBUSB_ERROR_ACCESS) {
            std::fprintf(stderr,
                         "VKVX: no permission to open the USB device %s; install packaging/udev/60-vkvx.rules "
                         "into /etc/udev/rules.d and run: udevadm control --reload && udevadm trigger\n",
                         port.c_str());
            VKVX_LOG(log::Error, "no permission to open %s: install the udev rules 60-vkvx.rules", port.c_str());
        }
        if (e != 0) {
            result = e == LIBUSB_ERROR_NO_DEVICE || e == LIBUSB_ERROR_NOT_FOUND ? kFileNotFound : mapError(e);
            break;
        }
        auto* handle = new Handle;
        handle->ctx = ctx;
        handle->dev = h;
        handle->path = wanted;
        addUser(ctx);
        *out = handle;
        result = kOk;
        break;
    }
    libusb_free_device_list(list, 1);
    return result;
}

libusb_device_handle* deviceOf(Handle* h)
{
    std::lock_guard<std::mutex> lock(h->ctx->mutex);
    return h->dev;
}

// Claims interface 0 (detaching a kernel driver) before the first request
// that needs it.  A refusal is logged; the request is tried anyway.
void claim(Handle* h)
{
    std::lock_guard<std::mutex> lock(h->claimMutex);
    if (h->claimed) return;
    libusb_device_handle* dev = deviceOf(h);
    libusb_set_auto_detach_kernel_driver(dev, 1);
    if (int e = libusb_claim_interface(dev, 0); e != 0) {
        VKVX_LOG(log::Warning, "libusb: cannot claim interface 0 of %s: %s", h->path.c_str(), libusb_error_name(e));
        return;
    }
    h->claimed = true;
}

void LIBUSB_CALL onTransfer(libusb_transfer* t)
{
    auto* p = static_cast<Pending*>(t->user_data);
    Context* ctx = p->ctx;
    {
        std::lock_guard<std::mutex> lock(ctx->mutex);
        if (p->owner) p->owner->pending.remove(p);
        if (UsbCompletion* c = p->completion) {
            Outcome o = outcomeOf(t->status);
            uint32_t actual = uint32_t(t->actual_length);
            const uint8_t* got = t->buffer + (p->control ? LIBUSB_CONTROL_SETUP_SIZE : 0);
            if (p->in && actual) std::memcpy(p->data, got, actual);
            putStatus(p->header, o);
            c->done(c, o.error, actual + (actual || p->control ? p->offset : 0));
        }
        auto it = ctx->inflight.find(p->dev);
        if (it != ctx->inflight.end() && --it->second == 0) {
            ctx->inflight.erase(it);
            auto r = ctx->retiring.find(p->dev);
            if (r != ctx->retiring.end()) {
                ctx->closable.emplace_back(r->first, r->second);
                ctx->retiring.erase(r);
            }
        }
        ctx->cv.notify_all();
    }
    libusb_free_transfer(t);
    delete p;
}

// Completion of a synchronous request; set under Context::mutex.
struct SyncCompletion : UsbCompletion {
    bool finished = false;
    uint32_t error = kOk;
    uint32_t bytes = 0;
};

// Hands a filled transfer to libusb and, without a completion, waits for it
// (timeoutMs, then a cancellation and kCancelWait).  The header gets the
// status words.
uint32_t submit(Handle* h, Pending* p, uint32_t timeoutMs, uint32_t* returned, UsbCompletion* completion)
{
    Context* ctx = h->ctx;
    SyncCompletion sync;
    sync.done = [](UsbCompletion* self, uint32_t error, uint32_t bytes) {
        auto* s = static_cast<SyncCompletion*>(self);
        s->finished = true;
        s->error = error;
        s->bytes = bytes;
    };
    p->ctx = ctx;
    p->owner = h;
    p->completion = completion ? completion : &sync;
    std::unique_lock<std::mutex> lock(ctx->mutex);
    p->dev = h->dev;
    p->transfer->dev_handle = p->dev;
    int e = libusb_submit_transfer(p->transfer);
    if (e != 0) {
        putStatus(p->header, outcomeOf(e));
        lock.unlock();
        libusb_free_transfer(p->transfer);
        delete p;
        return mapError(e);
    }
    h->pending.push_back(p);
    ++ctx->inflight[p->dev];
    if (completion) return kIoPending;

    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs) + kCancelWait;
    if (!ctx->cv.wait_until(lock, deadline, [&] { return sync.finished; })) {
        libusb_cancel_transfer(p->transfer);
        if (!ctx->cv.wait_for(lock, kCancelWait, [&] { return sync.finished; })) {
            // libusb keeps the transfer; it no longer answers this request.
            p->completion = nullptr;
            p->owner = nullptr;
            h->pending.remove(p);
            putStatus(p->header, {kSemTimeout, kNtIoTimeout, kUsbdCanceled});
            VKVX_LOG(log::Warning, "libusb: a transfer on endpoint 0x%02x of %s was not given back after its time-out",
                     unsigned(p->endpoint), h->path.c_str());
            return kSemTimeout;
        }
    }
    *returned = sync.error == kOk ? sync.bytes : 0;
    return sync.error;
}

uint32_t transfer(Handle* h, uint32_t code, uint8_t* in, uint32_t inLength, uint8_t* out, uint32_t outLength,
                  uint32_t* returned, UsbCompletion* completion)
{
    if (!in || inLength < kHeaderSize) return kInvalidParameter;
    uint8_t ep = in[hdr::Endpoint];
    uint8_t* data = nullptr;
    uint32_t length = 0;
    uint32_t offset = 0;
    if (!transferData(code, in, inLength, out, outLength, &data, &length, &offset)) return kInvalidParameter;
    if ((length && !data) || length > 0x7FFFFFFFu || (ep & 0x7F) == 0) return kInvalidParameter;
    claim(h);
    auto* p = new Pending;
    p->header = in;
    p->data = data;
    p->offset = offset;
    p->endpoint = ep;
    p->in = (ep & 0x80) != 0;
    p->transfer = libusb_alloc_transfer(0);
    if (!p->transfer) {
        delete p;
        return kGenFailure;
    }
    uint8_t* buffer = data;
    if (p->in) {
        // IN data lands in the backend's buffer: a transfer that libusb
        // gives back late cannot write into a caller's buffer that is gone.
        p->bounce.resize(length);
        buffer = p->bounce.data();
    }
    uint32_t timeoutMs = getLe32(in + hdr::TimeoutSec) * 1000u;
    if (!completion && !timeoutMs) timeoutMs = kSyncTimeoutMs;
    // Bulk endpoints (the Linux kernel also takes a bulk request on an
    // interrupt endpoint as an interrupt transfer).
    libusb_fill_bulk_transfer(p->transfer, nullptr, ep, buffer, int(length), onTransfer, p, timeoutMs);
    putStatus(in, {kOk, 0, kUsbdSuccess});
    return submit(h, p, timeoutMs, returned, completion);
}

uint32_t controlTransfer(Handle* h, uint8_t* in, uint32_t inLength, uint32_t* returned)
{
    if (!in || inLength < kHeaderSize) return kInvalidParameter;
    uint32_t dl = getLe32(in + hdr::DataLength);
    if (dl > inLength - kHeaderSize || dl > 0xFFFF) return kInvalidParameter;
    auto* p = new Pending;
    p->header = in;
    p->data = in + kHeaderSize;
    p->offset = kHeaderSize;
    p->control = true;
    p->in = (in[hdr::RequestType] & 0x80) != 0;
    p->transfer = libusb_alloc_transfer(0);
    if (!p->transfer) {
        delete p;
        return kGenFailure;
    }
    p->bounce.resize(LIBUSB_CONTROL_SETUP_SIZE + dl);
    libusb_fill_control_setup(p->bounce.data(), in[hdr::RequestType], in[hdr::Request], getLe16(in + hdr::Value),
                              getLe16(in + hdr::Index), uint16_t(dl));
    if (!p->in && dl) std::memcpy(p->bounce.data() + LIBUSB_CONTROL_SETUP_SIZE, in + kHeaderSize, dl);
    uint32_t timeoutMs = getLe32(in + hdr::TimeoutSec) * 1000u;
    if (!timeoutMs) timeoutMs = kSyncTimeoutMs;
    libusb_fill_control_transfer(p->transfer, nullptr, p->bounce.data(), onTransfer, p, timeoutMs);
    putStatus(in, {kOk, 0, kUsbdSuccess});
    return submit(h, p, timeoutMs, returned, nullptr);
}

// Waits (bounded) until no transfer of the handle on endpoint (every one
// when all) is pending.  Called with ctx->mutex held in lock.
bool waitIdle(Handle* h, std::unique_lock<std::mutex>& lock, bool all, uint8_t endpoint)
{
    return h->ctx->cv.wait_for(lock, kCancelWait, [&] {
        for (Pending* p : h->pending)
            if (all || p->endpoint == endpoint) return false;
        return true;
    });
}

void cancelAll(Handle* h, std::unique_lock<std::mutex>& lock, bool all, uint8_t endpoint)
{
    for (Pending* p : h->pending) {
        if (all || p->endpoint == endpoint) libusb_cancel_transfer(p->transfer);
    }
    waitIdle(h, lock, all, endpoint);
}

// The instrument with the serial of h's path, opened; null when it does not
// come back within kRefindTime.
libusb_device_handle* refind(Handle* h)
{
    char wanted[17];
    vkvx::usb3::serialFromPath(h->path, wanted);
    auto until = std::chrono::steady_clock::now() + kRefindTime;
    do {
        libusb_device** list = nullptr;
        ssize_t n = libusb_get_device_list(h->ctx->usb, &list);
        libusb_device_handle* found = nullptr;
        for (ssize_t i = 0; i < n && !found; ++i) {
            libusb_device_descriptor d{};
            if (!isInstrument(list[i], &d)) continue;
            libusb_device_handle* dev = nullptr;
            if (libusb_open(list[i], &dev) != 0) continue;
            if (pathSerial(dev, d.iSerialNumber) == wanted) {
                found = dev;
            } else {
                libusb_close(dev);
            }
        }
        if (n >= 0) libusb_free_device_list(list, 1);
        if (found) return found;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < until);
    return nullptr;
}

// Port cycle: a port reset.  A device that comes back in place keeps the
// handle; one that re-enumerates is found again by its serial and the
// handle carries on with it (interface 0 is claimed again when needed).
uint32_t cyclePort(Handle* h)
{
    Context* ctx = h->ctx;
    {
        std::unique_lock<std::mutex> lock(ctx->mutex);
        cancelAll(h, lock, true, 0);
    }
    int r = libusb_reset_device(deviceOf(h));
    if (r == 0) return kOk;
    if (r != LIBUSB_ERROR_NOT_FOUND && r != LIBUSB_ERROR_NO_DEVICE) return mapError(r);
    libusb_device_handle* dev = refind(h);
    if (!dev) {
        VKVX_LOG(log::Warning, "libusb: %s did not come back after a port cycle", h->path.c_str());
        return kDeviceNotConnected;
    }
    std::lock_guard<std::mutex> claimLock(h->claimMutex);
    libusb_device_handle* old = nullptr;
    bool deferred = false;
    {
        std::lock_guard<std::mutex> lock(ctx->mutex);
        old = h->dev;
        h->dev = dev;
        deferred = retireLocked(ctx, old, h->claimed);
    }
    if (!deferred) closeDevice(old, h->claimed);
    h->claimed = false;
    return kOk;
}

uint32_t ioControl(void* handle, uint32_t code, uint8_t* in, uint32_t inLength, uint8_t* out, uint32_t outLength,
                   uint32_t* returned, UsbCompletion* completion)
{
    auto* h = static_cast<Handle*>(handle);
    if (!h || !returned) return kInvalidHandle;
    *returned = 0;
    libusb_device_handle* devHandle = deviceOf(h);
    libusb_device* dev = libusb_get_device(devHandle);
    switch (code) {
    case kDriverVersion:
    case kUsbdiVersion: {
        if (!out || outLength < 4) return kInvalidParameter;
        const libusb_version* v = libusb_get_version();
        putLe32(out, uint32_t(v->major) << 16 | uint32_t(v->minor) << 8 | (v->micro & 0xFF));
        *returned = 4;
        return kOk;
    }
    case kAltSetting:
        if (!out || outLength < 1) return kInvalidParameter;
        out[0] = 0;
        *returned = 1;
        return kOk;
    case kUsbAddress:
        if (!out || outLength < 1) return kInvalidParameter;
        out[0] = libusb_get_device_address(dev);
        *returned = 1;
        return kOk;
    case kDeviceSpeed: {
        if (!out || outLength < 4) return kInvalidParameter;
        int s = libusb_get_device_speed(dev);
        putLe32(out, s == LIBUSB_SPEED_HIGH ? 2u : s >= LIBUSB_SPEED_SUPER ? 4u : s == LIBUSB_SPEED_FULL ? 1u : 0u);
        *returned = 4;
        return kOk;
    }
    case kDeviceName:
    case kFriendlyName: {
        if (!out || !outLength) return kInvalidParameter;
        libusb_device_descriptor d{};
        libusb_get_device_descriptor(dev, &d);
        std::string name = deviceString(devHandle, d.iProduct);
        if (code == kFriendlyName) name = deviceString(devHandle, d.iManufacturer) + " " + name;
        std::memset(out, 0, outLength);
        std::memcpy(out, name.data(), std::min<size_t>(name.size(), outLength - 1));
        *returned = outLength;
        return kOk;
    }
    case kControlTransfer:
        return controlTransfer(h, in, inLength, returned);
    case kBufferedTransfer:
    case kDirectTransfer:
        return transfer(h, code, in, inLength, out, outLength, returned, completion);
    case kResetPipe: {
        if (!in || inLength < 1) return kInvalidParameter;
        claim(h);
        int r = libusb_clear_halt(devHandle, in[0]);
        return r ? mapError(r) : kOk;
    }
    case kAbortPipe: {
        if (!in || inLength < 1) return kInvalidParameter;
        std::unique_lock<std::mutex> lock(h->ctx->mutex);
        cancelAll(h, lock, false, in[0]);
        return kOk;
    }
    case kCyclePort:
    case kResetParentPort:
        return cyclePort(h);
    case kSetTransferSize:
        if (!in || inLength < 5) return kInvalidParameter;
        *returned = 5;
        return kOk;
    default:
        return kInvalidParameter;
    }
}

// Cancels what is pending and waits (bounded); a transfer libusb has not
// given back by then is completed here with kOperationAborted and left to
// libusb, and the libusb device handle is closed when it comes back.
void closeHandle(void* handle)
{
    auto* h = static_cast<Handle*>(handle);
    if (!h) return;
    Context* ctx = h->ctx;
    bool deferred = false;
    libusb_device_handle* dev = nullptr;
    bool claimed = false;
    {
        std::lock_guard<std::mutex> claimLock(h->claimMutex);
        claimed = h->claimed;
    }
    {
        std::unique_lock<std::mutex> lock(ctx->mutex);
        cancelAll(h, lock, true, 0);
        for (Pending* p : h->pending) {
            p->owner = nullptr;
            if (UsbCompletion* c = p->completion) {
                p->completion = nullptr;
                putStatus(p->header, outcomeOf(LIBUSB_TRANSFER_CANCELLED));
                c->done(c, kOperationAborted, 0);
            }
        }
        h->pending.clear();
        dev = h->dev;
        deferred = retireLocked(ctx, dev, claimed);
        --ctx->users;
    }
    if (!deferred) closeDevice(dev, claimed);
    delete h;
    stopWhenUnused(ctx);
}

}  // namespace

// Owns the backend's context: it lives until libVKVX.so is unloaded (a client
// that loads it at run time may unload it) or the process ends.  It is freed
// only when nothing uses it any more; a device left open at exit keeps it.
struct ContextOwner {
    Context* ctx = nullptr;
    ~ContextOwner()
    {
        if (!ctx) return;
        {
            std::lock_guard<std::mutex> life(ctx->lifecycle);
            std::lock_guard<std::mutex> lock(ctx->mutex);
            if (ctx->users != 0 || ctx->events.joinable()) return;
        }
        libusb_exit(ctx->usb);
        delete ctx;
    }
};

const UsbDriverBackend* libusbBackend()
{
    static ContextOwner owner;
    static Context* ctx = [] {
        auto* c = new Context;
        if (libusb_init(&c->usb) != 0) {
            VKVX_LOG(log::Error, "libusb cannot be initialised; no USB 3 instrument is visible");
            delete c;
            return static_cast<Context*>(nullptr);
        }
        c->backend.name = "libusb";
        c->backend.context = c;
        c->backend.enumerate = enumerate;
        c->backend.open = openPath;
        c->backend.close = closeHandle;
        c->backend.ioControl = ioControl;
        owner.ctx = c;
        return c;
    }();
    return ctx ? &ctx->backend : nullptr;
}

}  // namespace vkvx::usb

namespace vkvx::usb::hooks {

void setEventThreadStopHook(void (*hook)(void* user), void* user)
{
    g_stopHookUser.store(user);
    g_stopHook.store(hook);
}

}  // namespace vkvx::usb::hooks
