/*
 * Serves the simulated USB ports through a backend table of plain function pointers whose context
 * is the Driver. enumerate and open find attached ports by a path built from each Function's
 * identity, and open allocates a Handle holding the port, its generation and a handle number.
 * ioControl takes the shared lock_ and hands every call to request. request refuses stale handles,
 * answers simple queries inline, and sends transfers to control or bulk. close aborts the handle's
 * transfers under the lock and frees it.
 */
#include "usb/Driver.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "usb/Descriptors.h"

namespace vkvx::sim::usb {

using namespace vkvx::usb;

Driver::Driver(std::mutex& lock) : lock_(lock)
{
    backend_.name = "simulation";
    backend_.context = this;
    backend_.enumerate = &Driver::enumerate;
    backend_.open = &Driver::open;
    backend_.close = &Driver::close;
    backend_.ioControl = &Driver::ioControl;
}

std::string Driver::path(const Identity& id)
{
    char ids[32];
    std::snprintf(ids, sizeof ids, "vid_%04x&pid_%04x", unsigned(id.vendor), unsigned(id.product));
    return std::string("sim\\usb#") + ids + "#" + id.pathSerial + "#{sim}";
}

uint32_t Driver::enumerate(void* context, void (*sink)(void*, const char*), void* user)
{
    auto* d = static_cast<Driver*>(context);
    std::vector<std::string> paths;
    {
        std::lock_guard<std::mutex> guard(d->lock_);
        for (Port* p : d->ports_) {
            if (p->function().attached()) paths.push_back(path(p->function().identity()));
        }
    }
    // The sink runs after the lock is released, so a sink that calls back into the driver does not
    // block on the non-recursive mutex.
    for (const auto& p : paths) sink(user, p.c_str());
    return kOk;
}

uint32_t Driver::open(void* context, const char* path, void** handle)
{
    auto* d = static_cast<Driver*>(context);
    if (!path || !handle) return kInvalidParameter;
    std::lock_guard<std::mutex> guard(d->lock_);
    for (Port* p : d->ports_) {
        if (p->function().attached() && Driver::path(p->function().identity()) == path) {
            *handle = new Handle{d, p, p->generation(), p->nextHandleNumber()};
            return kOk;
        }
    }
    return kFileNotFound;
}

void Driver::close(void* handle)
{
    auto* h = static_cast<Handle*>(handle);
    if (!h) return;
    {
        std::lock_guard<std::mutex> guard(h->driver->lock_);
        // The abort runs under the lock, but the Handle is deleted only after the lock is
        // released. -1 stands where kAbortPipe passes an endpoint byte.
        h->port->abort(h, -1, kOperationAborted);
    }
    delete h;
}

uint32_t Driver::ioControl(void* handle, uint32_t code, uint8_t* in, uint32_t inLength, uint8_t* out,
                           uint32_t outLength, uint32_t* returned, UsbCompletion* completion)
{
    auto* h = static_cast<Handle*>(handle);
    if (!h || !returned) return kInvalidHandle;
    std::lock_guard<std::mutex> guard(h->driver->lock_);
    return h->driver->request(h, code, in, inLength, out, outLength, returned, completion);
}

uint32_t Driver::request(Handle* h, uint32_t code, uint8_t* in, uint32_t inLength, uint8_t* out, uint32_t outLength,
                         uint32_t* returned, UsbCompletion* completion)
{
    Port& port = *h->port;
    Function& f = port.function();
    *returned = 0;
    bool transfer = code == kControlTransfer || code == kBufferedTransfer || code == kDirectTransfer;
    // Transfers carry their header in the in buffer, so it must hold kHeaderSize bytes before any
    // status is written into it.
    if (transfer && (!in || inLength < kHeaderSize)) return kInvalidParameter;
    // Unplugged, or re-enumerated since this handle was opened: the handle
    // leads nowhere.
    if (!f.attached() || h->generation != port.generation()) {
        // A handle whose generation differs from the port's is refused with kDeviceNotConnected,
        // even while the device is attached.
        if (transfer) {
            putLe32(in + hdr::UsbdStatus, kUsbdDevNotResponding);
            putLe32(in + hdr::NtStatus, kNtUnsuccessful);
        }
        return kDeviceNotConnected;
    }
    if (transfer) {
        putLe32(in + hdr::UsbdStatus, 0);
        putLe32(in + hdr::NtStatus, 0);
    }
    switch (code) {
    case kDriverVersion:
    case kUsbdiVersion:
        if (!out || outLength < 4) return kInvalidParameter;
        putLe32(out, code == kDriverVersion ? 0x01020304u : 0x00000600u);
        *returned = 4;
        return kOk;
    case kAltSetting:
    case kUsbAddress:
        if (!out || outLength < 1) return kInvalidParameter;
        out[0] = code == kUsbAddress ? 7 : 0;
        *returned = 1;
        return kOk;
    case kDeviceSpeed:
        if (!out || outLength < 4) return kInvalidParameter;
        putLe32(out, 4);  // SuperSpeed
        *returned = 4;
        return kOk;
    case kDeviceName:
    case kFriendlyName: {
        if (!out || outLength == 0) return kInvalidParameter;
        Identity id = f.identity();
        const std::string& name = code == kDeviceName ? id.deviceName : id.friendlyName;
        // The buffer is zeroed and at most outLength - 1 bytes are copied, so the name always ends
        // in NUL and a long name is cut. returned is outLength whatever the name's length.
        std::memset(out, 0, outLength);
        std::memcpy(out, name.data(), std::min<size_t>(name.size(), outLength - 1));
        *returned = outLength;
        return kOk;
    }
    case kControlTransfer:
        return control(port, in, inLength, returned);
    case kDirectTransfer:
    case kBufferedTransfer:
        return bulk(h, code, in, inLength, out, outLength, returned, completion);
    case kAbortPipe:
        if (!in || inLength < 1) return kInvalidParameter;
        port.abort(h, in[0], kOperationAborted);
        return kOk;
    case kResetPipe:
        if (!in || inLength < 1) return kInvalidParameter;
        port.resetPipe(in[0]);
        return kOk;
    case kCyclePort:
    case kResetParentPort:
        port.cycle();
        return kOk;
    case kSetTransferSize:
        if (!in || inLength < 5) return kInvalidParameter;
        // in[0] selects the pipe and the next four bytes, little-endian, give the size. The five
        // bytes are echoed to a separate out buffer of at least five.
        f.transferSizeSet(in[0], getLe32(in + 1));
        if (out && outLength >= 5 && out != in) std::memcpy(out, in, 5);
        *returned = 5;
        return kOk;
    default:
        return kInvalidParameter;
    }
}

uint32_t Driver::control(Port& port, uint8_t* in, uint32_t inLength, uint32_t* returned)
{
    // Only GET_DESCRIPTOR (standard, device to host) is answered; any other
    // request stalls endpoint 0.
    uint8_t type = in[hdr::RequestType], req = in[hdr::Request];
    uint16_t value = getLe16(in + hdr::Value), length = getLe16(in + hdr::Length);
    // room is the space after the header in the same buffer, because the descriptor is written
    // back there.
    uint32_t room = inLength - kHeaderSize;
    std::vector<uint8_t> d;
    if (type == 0x80 && req == 6) d = descriptor(port.function(), uint8_t(value >> 8), uint8_t(value));
    if (d.empty()) {
        putLe32(in + hdr::UsbdStatus, kUsbdStallPid);
        putLe32(in + hdr::NtStatus, kNtUnsuccessful);
        return kGenFailure;
    }
    // The answer is the shortest of descriptor, wLength and room. Example: the 18-byte device
    // descriptor asked with wLength 8 returns 8 bytes, and returned is kHeaderSize + 8.
    uint32_t n = std::min<uint32_t>({uint32_t(d.size()), length, room});
    std::memcpy(in + kHeaderSize, d.data(), n);
    *returned = kHeaderSize + n;
    return kOk;
}

uint32_t Driver::bulk(Handle* h, uint32_t code, uint8_t* in, uint32_t inLength, uint8_t* out, uint32_t outLength,
                      uint32_t* returned, UsbCompletion* completion)
{
    uint8_t address = in[hdr::Endpoint];
    uint8_t* data = nullptr;
    uint32_t length = 0;
    uint32_t offset = 0;
    if (!transferData(code, in, inLength, out, outLength, &data, &length, &offset)) return kInvalidParameter;
    // transferData supplies the buffer and length for this code. A nonzero length with no buffer
    // is refused.
    if (length && !data) return kInvalidParameter;
    // Bit 7 of the endpoint address clear means OUT, which goes straight to the port with the
    // handle number. IN is packaged with its header and completion, and the port is told whether a
    // completion was given.
    if (!(address & 0x80)) {
        return h->port->outTransfer(address, data, length, in, offset, h->number, returned);
    }
    InRequest r;
    r.handle = h;
    r.data = data;
    r.room = length;
    r.header = in;
    r.offset = offset;
    r.completion = completion;
    return h->port->inTransfer(r, completion != nullptr, returned);
}

}  // namespace vkvx::sim::usb
