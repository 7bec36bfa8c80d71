/*
 * Wraps a driver backend's ioControl calls as a device with endpoints. OpenIndex picks a path from
 * the backend's enumeration and opens it. It then reads device, string, BOS and configuration
 * descriptors through control requests, queries driver properties, and builds one endpoint object
 * per endpoint of the active setting, all sharing the device handle. An endpoint transfer runs
 * StartTransfer, AwaitTransfer and FinishTransfer in that order: the request buffer lives in a
 * TransferContext that must outlive the driver's use of it, and a UsbOverlapped carries the
 * completion back to the waiting thread. CloseDevice releases the endpoints before it closes the
 * handle they use.
 */
#include "transport/usb/UsbDevice.h"

#include <chrono>
#include <cstring>

#include "log/Log.h"
#include "platform/MessageBox.h"

namespace vkvx::usb {

// ---- UsbOverlapped ----------------------------------------------------------

UsbOverlapped::UsbOverlapped() { done = &UsbOverlapped::onDone; }

// Completion callback installed by the constructor; it records the result under the mutex and
// raises the signal that wait consumes, so a completion arriving before wait is called is not
// lost.
void UsbOverlapped::onDone(UsbCompletion* self, uint32_t error, uint32_t bytes)
{
    auto* ov = static_cast<UsbOverlapped*>(self);
    std::lock_guard<std::mutex> lock(ov->mutex_);
    ov->error = error;
    ov->bytes = bytes;
    ov->completed = true;
    ov->signalled_ = true;
    ov->cv_.notify_all();
}

// A negative ms waits without limit; false means a timeout and leaves the signal state unchanged.
bool UsbOverlapped::wait(int ms)
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (ms < 0) {
        cv_.wait(lock, [this] { return signalled_; });
    } else if (!cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return signalled_; })) {
        return false;
    }
    signalled_ = false;  // auto-reset
    return true;
}

// ---- UsbEndPoint -------------------------------------------------------------

UsbEndPoint::UsbEndPoint(const UsbDriverBackend* backend, void* handle, const EndpointDescriptor& d)
    : backend_(backend), handle_(handle), desc_(d)
{
    // A zeroed descriptor, as used for endpoint 0, gives 0 here; OpenIndex sets the control
    // endpoint's size afterwards.
    max_packet_size = effectivePacketSize(d);
}

// The context owns the request bytes, so they stay alive while a transfer is pending; the call
// fills in startError and returned.
std::unique_ptr<TransferContext> UsbEndPoint::issue(uint32_t code, std::vector<uint8_t> request, uint8_t* out,
                                                    uint32_t outLength, UsbOverlapped* ov)
{
    auto ctx = std::make_unique<TransferContext>();
    ctx->buffer = std::move(request);
    uint8_t* in = ctx->buffer.data();
    // In buffered mode the driver reads the header and data from this buffer and writes the answer
    // and status words back into it. In direct mode only the header goes in, and data move through
    // the caller's buffer.
    if (!out) {  // buffered: the request buffer is also the answer buffer
        out = in;
        outLength = uint32_t(ctx->buffer.size());
    }
    ctx->startError = backend_->ioControl(handle_, code, in, uint32_t(ctx->buffer.size()), out, outLength,
                                          &ctx->returned, ov);
    last_error = ctx->startError;
    // A pending request belongs to the driver until it completes: its status
    // words are read by FinishTransfer.
    if (ctx->startError != kIoPending) {
        // For a call that has already finished or failed, the driver has written the status words
        // into the request header.
        nt_status = getLe32(in + hdr::NtStatus);
        usbd_status = getLe32(in + hdr::UsbdStatus);
    }
    return ctx;
}

std::unique_ptr<TransferContext> UsbEndPoint::StartDirectTransfer(uint8_t* buffer, uint32_t length,
                                                                  UsbOverlapped* ov)
{
    // Direct requests carry only the endpoint address; DataOffset stays 0, which FinishTransfer
    // takes to mean there is nothing to copy back.
    std::vector<uint8_t> header(kHeaderSize, 0);
    header[hdr::Endpoint] = desc_.address;
    return issue(kDirectTransfer, std::move(header), buffer, length, ov);
}

std::unique_ptr<TransferContext> UsbEndPoint::StartBufferedTransfer(uint8_t* buffer, uint32_t length,
                                                                    UsbOverlapped* ov)
{
    // The layout is the header followed by the data, with DataOffset pointing just past the
    // header; for an IN endpoint the zeroed data area receives the answer.
    std::vector<uint8_t> request(kHeaderSize + size_t(length), 0);
    request[hdr::Endpoint] = desc_.address;
    putLe32(&request[hdr::DataOffset], kHeaderSize);
    putLe32(&request[hdr::DataLength], length);
    if (length && buffer) {
        std::memcpy(&request[kHeaderSize], buffer, length);
    }
    return issue(kBufferedTransfer, std::move(request), nullptr, 0, ov);
}

std::unique_ptr<TransferContext> UsbEndPoint::StartTransfer(uint8_t* buffer, uint32_t length, UsbOverlapped* ov)
{
    if (!handle_) {
        return nullptr;
    }
    return direct_mode == 1 ? StartDirectTransfer(buffer, length, ov) : StartBufferedTransfer(buffer, length, ov);
}

// True when the request finished at once or completed in time. On a timeout it aborts the pipe,
// waits 50 ms, aborts again, then waits without limit, because the context buffer must not be
// freed while the driver still owns it.
bool UsbEndPoint::AwaitTransfer(UsbOverlapped* ov, const TransferContext* context)
{
    last_error = context->startError;
    if (context->startError == kOk) {
        return true;
    }
    // Any start error other than pending means the driver never took the request.
    if (context->startError != kIoPending) {
        return false;
    }
    if (ov->wait(timeout_ms)) {
        return true;
    }
    AbortPipe();
    if (ov->wait(50)) {
        return true;
    }
    AbortPipe();
    return ov->wait(-1);
}

bool UsbEndPoint::FinishTransfer(uint8_t* buffer, uint32_t* length, UsbOverlapped* ov,
                                 std::unique_ptr<TransferContext> context)
{
    if (!context) {
        *length = 0;
        return false;
    }
    bool ok = false;
    uint32_t count = 0;
    // A pending request that never signalled completion leaves ok false and count 0.
    if (context->startError == kOk) {
        ok = true;
        count = context->returned;
    } else if (context->startError == kIoPending && ov->completed) {
        ok = ov->error == kOk;
        count = ov->bytes;
        last_error = ov->error;
    }
    const uint8_t* header = context->buffer.data();
    uint32_t offset = getLe32(header + hdr::DataOffset);
    // In buffered mode the returned count includes the header, e.g. kHeaderSize + 512 returned
    // moves 512; in direct mode offset 0 keeps the count as is.
    uint32_t moved = count > offset ? count - offset : 0;
    if (moved > *length) {
        moved = *length;  // never more than the caller's buffer holds
    }
    nt_status = getLe32(header + hdr::NtStatus);
    usbd_status = getLe32(header + hdr::UsbdStatus);
    // Data are copied back only for IN endpoints, or for endpoint 0 when the request type's
    // direction bit marks device-to-host.
    bool copyBack = isIn() || (desc_.address == 0 && (header[hdr::RequestType] & 0x80));
    // An offset of 0, as in direct mode, skips the copy because the data already sit in the
    // caller's buffer.
    if (ok && offset && copyBack && moved && buffer) {
        // The copy never reads past the request buffer, even if the driver reports more.
        size_t avail = context->buffer.size() > offset ? context->buffer.size() - offset : 0;
        if (moved > avail) moved = uint32_t(avail);
        std::memcpy(buffer, context->buffer.data() + offset, moved);
    }
    *length = moved;
    bytes_transferred = moved;
    // Success needs a completed request plus zero NT and USBD status words.
    return ok && nt_status == 0 && usbd_status == 0;
}

// Synchronous form of the three steps: *length is the buffer size on entry and the bytes moved on
// return.
bool UsbEndPoint::Transfer(uint8_t* buffer, uint32_t* length)
{
    UsbOverlapped ov;
    auto context = StartTransfer(buffer, *length, &ov);
    if (!context) {
        *length = 0;
        return false;
    }
    bool done = AwaitTransfer(&ov, context.get());
    bool ok = FinishTransfer(buffer, length, &ov, std::move(context));
    return done && ok;
}

bool UsbEndPoint::ResetPipe()
{
    if (!handle_) return false;
    uint8_t a = desc_.address;
    uint32_t returned = 0;
    // The pipe is named by its one-byte endpoint address, and the call is synchronous.
    last_error = backend_->ioControl(handle_, kResetPipe, &a, 1, nullptr, 0, &returned, nullptr);
    return last_error == kOk;
}

bool UsbEndPoint::AbortPipe()
{
    // With no handle there is nothing to abort; the result is true in every case.
    if (!handle_) return true;
    uint8_t a = desc_.address;
    uint32_t returned = 0;
    UsbOverlapped ov;
    uint32_t e = backend_->ioControl(handle_, kAbortPipe, &a, 1, nullptr, 0, &returned, &ov);
    // Waits for the abort itself, so it has taken effect before the caller waits on the transfer
    // again.
    if (e == kIoPending) {
        ov.wait(-1);
    }
    return true;
}

void UsbEndPoint::SetTransferSize(uint32_t bytes)
{
    if (!handle_ || max_packet_size == 0) {
        return;
    }
    // Rounds up to whole packets, e.g. 1000 bytes with 512-byte packets gives 1024; the 64-bit sum
    // cannot wrap.
    uint64_t size = (uint64_t(bytes) + max_packet_size - 1) / max_packet_size * max_packet_size;
    // When the rounded size would not fit 32 bits, it drops to the largest packet multiple that
    // does.
    if (size > 0xFFFFFFFFu) size = 0xFFFFFFFFu / max_packet_size * max_packet_size;
    uint8_t buf[5];
    buf[0] = desc_.address;
    putLe32(buf + 1, uint32_t(size));
    uint32_t returned = 0;
    last_error = backend_->ioControl(handle_, kSetTransferSize, buf, 5, buf, 5, &returned, nullptr);
    transferSize_ = uint32_t(size);
}

// ---- UsbControlEndPoint ------------------------------------------------------

UsbControlEndPoint::UsbControlEndPoint(const UsbDriverBackend* backend, void* handle, const EndpointDescriptor& d)
    : UsbEndPoint(backend, handle, d)
{
    // Buffered mode: the setup fields travel in the request header and any payload follows it.
    direct_mode = 0;
}

std::unique_ptr<TransferContext> UsbControlEndPoint::StartTransfer(uint8_t* buffer, uint32_t length,
                                                                   UsbOverlapped* ov)
{
    if (!handle_) {
        return nullptr;
    }
    std::vector<uint8_t> request(kHeaderSize + size_t(length), 0);
    // bmRequestType holds direction in bit 7, type in bits 5-6 and recipient in bits 0-4; extra
    // bits of type and target are masked off.
    request[hdr::RequestType] = uint8_t(direction << 7 | (request_type & 3) << 5 | (target & 31));
    request[hdr::Request] = request_code;
    putLe16(&request[hdr::Value], value);
    putLe16(&request[hdr::Index], index);
    putLe16(&request[hdr::Length], uint16_t(length));
    // The timeout is sent in whole seconds: 2500 ms gives 2, and any positive value under 1000
    // becomes 1 so it is not sent as 0.
    uint32_t seconds = uint32_t(timeout_ms) / 1000;
    if (timeout_ms > 0 && timeout_ms < 1000) seconds = 1;
    putLe32(&request[hdr::TimeoutSec], seconds);
    putLe32(&request[hdr::DataOffset], kHeaderSize);
    putLe32(&request[hdr::DataLength], length);
    if (length && buffer) {
        std::memcpy(&request[kHeaderSize], buffer, length);
    }
    return issue(kControlTransfer, std::move(request), nullptr, 0, ov);
}

bool UsbControlEndPoint::FinishTransfer(uint8_t* buffer, uint32_t* length, UsbOverlapped* ov,
                                        std::unique_ptr<TransferContext> context)
{
    return UsbEndPoint::FinishTransfer(buffer, length, ov, std::move(context));
}

// ---- UsbIsocEndPoint ---------------------------------------------------------

namespace {
std::vector<uint8_t> isoRequest(uint8_t address, uint32_t packets, bool buffered, const uint8_t* data,
                                uint32_t length)
{
    // Each packet gets an 8-byte entry in the area after the header, e.g. 3 packets take 24 bytes
    // before the data.
    uint32_t iso = packets * 8;
    std::vector<uint8_t> r(kHeaderSize + iso + (buffered ? length : 0), 0);
    r[hdr::Endpoint] = address;
    putLe32(&r[hdr::IsoOffset], kHeaderSize);
    putLe32(&r[hdr::IsoLength], iso);
    if (buffered) {
        // Only the buffered form carries data; the direct form leaves DataOffset at 0.
        putLe32(&r[hdr::DataOffset], kHeaderSize + iso);
        putLe32(&r[hdr::DataLength], length);
        if (length && data) std::memcpy(&r[kHeaderSize + iso], data, length);
    }
    return r;
}
}  // namespace

std::unique_ptr<TransferContext> UsbIsocEndPoint::StartDirectTransfer(uint8_t* buffer, uint32_t length,
                                                                      UsbOverlapped* ov)
{
    // Packets needed to cover length, e.g. 1500 bytes with 1024-byte packets needs 2; a length of
    // 0 or a zero packet size returns a null context.
    uint32_t packets = max_packet_size ? (length + max_packet_size - 1) / max_packet_size : 0;
    if (!packets) return nullptr;
    return issue(kDirectTransfer, isoRequest(desc_.address, packets, false, nullptr, 0), buffer, length, ov);
}

std::unique_ptr<TransferContext> UsbIsocEndPoint::StartBufferedTransfer(uint8_t* buffer, uint32_t length,
                                                                        UsbOverlapped* ov)
{
    uint32_t packets = max_packet_size ? (length + max_packet_size - 1) / max_packet_size : 0;
    if (!packets) return nullptr;
    return issue(kBufferedTransfer, isoRequest(desc_.address, packets, true, buffer, length), nullptr, 0, ov);
}

bool UsbIsocEndPoint::FinishTransfer(uint8_t* buffer, uint32_t* length, UsbOverlapped* ov,
                                     std::unique_ptr<TransferContext> context)
{
    return UsbEndPoint::FinishTransfer(buffer, length, ov, std::move(context));
}

// ---- UsbDriverDevice ---------------------------------------------------------

UsbDriverDevice::UsbDriverDevice(const UsbDriverBackend* backend) : backend_(backend ? backend : usbBackend()) {}

UsbDriverDevice::~UsbDriverDevice() { CloseDevice(); }

std::vector<std::string> UsbDriverDevice::listPaths()
{
    std::vector<std::string> paths;
    if (!backend_) return paths;
    // The callback appends each reported path to the vector passed as user.
    backend_->enumerate(
        backend_->context, [](void* user, const char* path) { static_cast<std::vector<std::string>*>(user)->push_back(path); },
        &paths);
    return paths;
}

uint8_t UsbDriverDevice::CountDevices()
{
    size_t n = listPaths().size();
    return uint8_t(n > 255 ? 255 : n);
}

bool UsbDriverDevice::ioSync(uint32_t code, uint8_t* buffer, uint32_t length)
{
    uint32_t returned = 0;
    uint32_t e = backend_->ioControl(handle_, code, buffer, length, buffer, length, &returned, nullptr);
    // A call that succeeds but returns fewer bytes than asked is also a failure, recorded as
    // kGenFailure.
    if (e != kOk || returned != length) {
        lastError_ = e != kOk ? e : uint32_t(kGenFailure);
        return false;
    }
    return true;
}

// Sends a standard GET_DESCRIPTOR control request (device-to-host, request 6) with a 5-second
// timeout. value holds the type in its high byte and the index in its low byte; index holds the
// language for strings.
bool UsbDriverDevice::getDescriptor(uint16_t value, uint16_t index, std::vector<uint8_t>* out, uint16_t length)
{
    std::vector<uint8_t> r(kHeaderSize + size_t(length), 0);
    r[hdr::RequestType] = 0x80;
    r[hdr::Request] = 6;
    putLe16(&r[hdr::Value], value);
    putLe16(&r[hdr::Index], index);
    putLe16(&r[hdr::Length], length);
    putLe32(&r[hdr::TimeoutSec], 5);
    putLe32(&r[hdr::DataOffset], kHeaderSize);
    putLe32(&r[hdr::DataLength], length);
    uint32_t returned = 0;
    uint32_t e = backend_->ioControl(handle_, kControlTransfer, r.data(), uint32_t(r.size()), r.data(),
                                     uint32_t(r.size()), &returned, nullptr);
    // Nonzero status words also fail the request; because the call itself succeeded, lastError_
    // gets kGenFailure.
    if (e != kOk || getLe32(&r[hdr::UsbdStatus]) != 0 || getLe32(&r[hdr::NtStatus]) != 0) {
        lastError_ = e != kOk ? e : uint32_t(kGenFailure);
        return false;
    }
    // returned counts the header too, and the rest is capped at the requested length.
    uint32_t got = returned > kHeaderSize ? returned - kHeaderSize : 0;
    if (got > length) got = length;
    out->assign(r.begin() + kHeaderSize, r.begin() + kHeaderSize + got);
    return true;
}

bool UsbDriverDevice::readString(uint8_t index, std::u16string* out)
{
    std::vector<uint8_t> d;
    // Index 0 means the device has no such string. The first read fetches only 2 bytes to learn
    // bLength, d[0], which sizes the second read.
    if (!index || !getDescriptor(uint16_t(0x0300 | index), language_, &d, 2) || d.size() < 2) {
        return false;
    }
    if (!getDescriptor(uint16_t(0x0300 | index), language_, &d, d[0])) {
        return false;
    }
    return parseString(d.data(), d.size(), out);
}

bool UsbDriverDevice::OpenIndex(int n)
{
    if (handle_) {
        CloseDevice();
    }
    if (!backend_) {
        return false;
    }
    std::vector<std::string> paths = listPaths();
    // Negative, out-of-range and 255-or-higher indices are refused before anything is opened.
    if (n < 0 || size_t(n) >= paths.size() || n >= 255) {
        return false;
    }
    if (paths[size_t(n)].size() > 255) {
        VKVX_LOG(log::Warning, "UsbDriverDevice::OpenIndex device path too long: %s", paths[size_t(n)].c_str());
        return false;
    }
    path_ = paths[size_t(n)];
    void* h = nullptr;
    uint32_t e = backend_->open(backend_->context, path_.c_str(), &h);
    if (e != kOk || !h) {
        lastError_ = e;
        handle_ = nullptr;
        return false;
    }
    handle_ = h;
    index_ = n;

    std::vector<uint8_t> d;
    // Any failure after the open closes the device again, so a false return never leaves the
    // handle open.
    if (!getDescriptor(0x0100, 0, &d, 18) || !parseDeviceDescriptor(d.data(), d.size(), &dev_)) {
        CloseDevice();
        return false;
    }
    ep0Max_ = ep0MaxPacket(dev_);
    // Reads the language list from string descriptor 0, header first and then at full length; if
    // that fails, language_ keeps its previous value.
    if (getDescriptor(0x0300, 0, &d, 2) && d.size() >= 2 && getDescriptor(0x0300, 0, &d, d[0])) {
        language_ = chooseLanguage(d.data(), d.size());
    }
    // Missing strings do not fail the open; the fields just stay empty.
    readString(dev_.iManufacturer, &manufacturer_);
    readString(dev_.iProduct, &product_);
    readString(dev_.iSerialNumber, &serial_);

    // usb2 decides whether parseConfiguration joins SuperSpeed companions to their endpoints.
    bool usb2 = (dev_.bcdUSB & 0xFF00) == 0x0200;
    // A bcdUSB 3.x device must return a valid BOS descriptor or the open fails; the first 5 bytes
    // give wTotalLength, which sizes the second read.
    if ((dev_.bcdUSB & 0xFF00) == 0x0300) {
        bool ok = getDescriptor(0x0F00, 0, &d, 5) && d.size() >= 5;
        uint16_t total = ok ? getLe16(&d[2]) : 0;
        ok = ok && getDescriptor(0x0F00, 0, &d, total) && parseBos(d.data(), d.size(), &bos_);
        if (!ok) {
            messageBox("Wrong BOS Descriptor", "Please correct firmware BOS descriptor table");
            CloseDevice();
            return false;
        }
    }

    uint8_t b1 = 0;
    // Driver properties are optional, and each is stored only when the query returns its full
    // size.
    if (ioSync(kUsbAddress, &b1, 1)) usbAddress_ = b1;
    char name[256] = {};
    if (ioSync(kDeviceName, reinterpret_cast<uint8_t*>(name), 256)) std::memcpy(deviceName_, name, 256);
    char friendly[256] = {};
    if (ioSync(kFriendlyName, reinterpret_cast<uint8_t*>(friendly), 256)) std::memcpy(friendlyName_, friendly, 256);
    uint8_t b4[4] = {};
    driverVersion_ = ioSync(kDriverVersion, b4, 4) ? getLe32(b4) : 0;
    std::memset(b4, 0, 4);
    usbdiVersion_ = ioSync(kUsbdiVersion, b4, 4) ? getLe32(b4) : 0;
    std::memset(b4, 0, 4);
    if (ioSync(kDeviceSpeed, b4, 4)) {
        uint32_t speed = getLe32(b4);
        high_speed = speed == 2;
        super_speed = speed == 4;
    }

    // Each configuration is read in two steps: 9 bytes for wTotalLength, then the whole set. Any
    // failure fails the open.
    for (int i = 0; i < dev_.numConfigurations; ++i) {
        Configuration c;
        bool ok = getDescriptor(uint16_t(0x0200 + i), 0, &d, 9) && d.size() >= 9;
        uint16_t total = ok ? getLe16(&d[2]) : 0;
        ok = ok && getDescriptor(uint16_t(0x0200 + i), 0, &d, total) && parseConfiguration(d.data(), d.size(), usb2, &c);
        if (!ok) {
            messageBox("Wrong Device Configuration", "Please correct firmware descriptor table");
            CloseDevice();
            return false;
        }
        configs_.push_back(std::move(c));
    }

    // Endpoint 0 comes from a zeroed descriptor, so its address is 0, and its packet size comes
    // from the device descriptor.
    EndpointDescriptor ep0;
    control_ = std::make_unique<UsbControlEndPoint>(backend_, handle_, ep0);
    control_->max_packet_size = ep0Max_;

    // Only the first configuration is used. Within it, the first setting whose alternate number
    // equals the one the driver reports is chosen, whatever its interface number.
    if (!configs_.empty()) {
        uint8_t alt = 0;
        ioSync(kAltSetting, &alt, 1);
        const InterfaceSetting* current = nullptr;
        for (const auto& s : configs_[0].settings) {
            if (s.alternate == alt) {
                current = &s;
                break;
            }
        }
        if (current) {
            for (const auto& e : current->endpoints) {
                std::unique_ptr<UsbEndPoint> ep;
                switch (e.attributes & 3) {
                case 0: ep = std::make_unique<UsbControlEndPoint>(backend_, handle_, e); break;
                case 1: ep = std::make_unique<UsbIsocEndPoint>(backend_, handle_, e); break;
                case 2: ep = std::make_unique<UsbBulkEndPoint>(backend_, handle_, e); break;
                default: ep = std::make_unique<UsbInterruptEndPoint>(backend_, handle_, e); break;
                }
                ep->direct_mode = 1;
                bool in = (e.address & 0x80) != 0;
                UsbEndPoint** slot = nullptr;
                switch (e.attributes & 3) {
                case 1: slot = in ? &isocIn : &isocOut; break;
                case 2: slot = in ? &bulkIn : &bulkOut; break;
                case 3: slot = in ? &interruptIn : &interruptOut; break;
                default: break;
                }
                // Only the first endpoint of each type and direction fills a public slot. Later
                // ones, and control-type endpoints, are reached only through FindEndpoint. The
                // slots are raw pointers, and endpoints_ keeps ownership.
                if (slot && !*slot) *slot = ep.get();
                endpoints_.push_back(std::move(ep));
            }
        }
    }
    return true;
}

void UsbDriverDevice::CloseDevice()
{
    // Slots are cleared before endpoints_ frees what they point to, and endpoints are released
    // before the handle they use is closed.
    isocIn = isocOut = bulkIn = bulkOut = interruptIn = interruptOut = nullptr;
    endpoints_.clear();
    control_.reset();
    configs_.clear();
    bos_ = BosDescriptor();
    manufacturer_.clear();
    product_.clear();
    serial_.clear();
    std::memset(deviceName_, 0, sizeof deviceName_);
    std::memset(friendlyName_, 0, sizeof friendlyName_);
    high_speed = super_speed = false;
    // A second call finds handle_ null and closes nothing.
    if (handle_) {
        backend_->close(handle_);
        handle_ = nullptr;
    }
    index_ = -1;
}

UsbEndPoint* UsbDriverDevice::FindEndpoint(uint8_t address)
{
    // Address 0 maps to the control endpoint; other addresses must match exactly, direction bit
    // included, or the result is nullptr.
    if (address == 0) {
        return control_.get();
    }
    for (auto& e : endpoints_) {
        if (e->address() == address) {
            return e.get();
        }
    }
    return nullptr;
}

void UsbDriverDevice::ResetHubPort()
{
    if (!handle_) return;
    uint32_t returned = 0;
    // The result is ignored, and the call is synchronous.
    backend_->ioControl(handle_, kResetParentPort, nullptr, 0, nullptr, 0, &returned, nullptr);
}

void UsbDriverDevice::RecyclePort()
{
    if (!handle_) return;
    uint32_t returned = 0;
    backend_->ioControl(handle_, kCyclePort, nullptr, 0, nullptr, 0, &returned, nullptr);
}

}  // namespace vkvx::usb
