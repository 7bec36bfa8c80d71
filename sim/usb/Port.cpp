#include "usb/Port.h"

namespace vkvx::sim::usb {

using namespace vkvx::usb;

bool Port::endpoint(uint8_t address, EndpointInfo* info) const
{
    for (const EndpointInfo& e : function_.endpoints()) {
        if (e.address == address) {
            *info = e;
            return true;
        }
    }
    return false;
}

void Port::send(uint8_t address, const std::vector<uint8_t>& message)
{
    EndpointInfo e;
    if (!endpoint(address, &e) || !(address & 0x80)) return;
    pipes_[address].send(message, e.maxPacket);
}

void Port::clearPipe(uint8_t address)
{
    auto it = pipes_.find(address);
    if (it != pipes_.end()) it->second.clear();
}

uint32_t Port::stall(uint8_t* header)
{
    putLe32(header + hdr::UsbdStatus, kUsbdStallPid);
    putLe32(header + hdr::NtStatus, kNtUnsuccessful);
    return kGenFailure;
}

uint32_t Port::inTransfer(const InRequest& request, bool mayWait, uint32_t* returned)
{
    EndpointInfo e;
    uint8_t address = request.header[hdr::Endpoint];
    if (!endpoint(address, &e)) return kInvalidParameter;
    if (halted_.count(address) || function_.stallsEverything()) return stall(request.header);
    InRequest r = request;
    Pipe& pipe = pipes_[address];
    switch (pipe.take(r, e.maxPacket, mayWait)) {
    case Pipe::Fill::Done:
        *returned = r.got + (r.got ? r.offset : 0);
        return kOk;
    case Pipe::Fill::Overrun:
        putLe32(r.header + hdr::UsbdStatus, kUsbdDataOverrun);
        putLe32(r.header + hdr::NtStatus, kNtUnsuccessful);
        *returned = r.got + (r.got ? r.offset : 0);
        return kGenFailure;
    case Pipe::Fill::Waiting:
        break;
    }
    if (!mayWait) return kSemTimeout;
    pipe.wait(r);
    return kIoPending;
}

uint32_t Port::outTransfer(uint8_t address, const uint8_t* data, uint32_t length, uint8_t* header, uint32_t offset,
                           uint64_t handleNumber, uint32_t* returned)
{
    EndpointInfo e;
    if (!endpoint(address, &e)) return kInvalidParameter;
    if (halted_.count(address) || function_.stallsEverything()) return stall(header);
    if (function_.received(address, data, length, handleNumber) == Function::Reception::Stall) {
        halted_.insert(address);
        return stall(header);
    }
    *returned = length + (length ? offset : 0);
    return kOk;
}

void Port::abort(const void* handle, int endpoint, uint32_t error)
{
    for (auto& [address, pipe] : pipes_) {
        if (endpoint < 0 || address == endpoint) pipe.abort(handle, error);
    }
}

void Port::cycle()
{
    ++generation_;
    for (auto& [address, pipe] : pipes_) {
        pipe.abort(nullptr, kOperationAborted);
        pipe.clear();
    }
    halted_.clear();
    function_.portReset();
}

}  // namespace vkvx::sim::usb
