// The staging buffer of one capture stream: twice the stream's transfer size,
// so that a partial unit left by one read and a whole next read always fit.
//
// The stream endpoint is read ahead: while a capture reads, kDepth overlapped
// reads of kTransfer bytes stay queued on the endpoint, so that the device
// always finds a transfer to fill and streams at bus rate; the capture takes
// the completed reads in the order they were queued.  The reads are cancelled
// and drained when the capture stops (the endpoint drain), after a read that
// failed or timed out, and by the close of the device (which completes what
// is pending); the staging buffer waits for every read it queued before it is
// freed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace vkvx::usb {
class UsbEndPoint;
}

namespace vkvx::usb3::capture {

class ReadAhead {
public:
    static constexpr size_t kDepth = 4;  // reads kept queued while a capture reads

    ReadAhead();
    ~ReadAhead();  // waits for the reads still queued (the device's close completes them)
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // Takes up to *length bytes of the stream of endpoint into dst, in order,
    // queueing reads first when none are.  Waits for the oldest read up to
    // the endpoint's timeout_ms.  True with *length set (0 after a
    // zero-length packet); false when the read failed or timed out (the
    // endpoint's status words and last error tell which; *length is 0), after
    // which every queued read has been cancelled and collected.
    bool read(usb::UsbEndPoint* endpoint, uint8_t* dst, uint32_t* length);
    // Cancels and collects every queued read, dropping what they and any
    // read not yet taken hold.  endpoint is touched only when reads are still
    // pending.
    void stop(usb::UsbEndPoint* endpoint);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

struct Staging {
    static constexpr size_t kTransfer = 65536;
    static constexpr size_t kSize = 2 * kTransfer;
    uint8_t data[kSize];
    size_t fill = 0;
    ReadAhead ahead;

    // Drops the first n bytes, moving the rest to the front.
    void consume(size_t n)
    {
        if (n >= fill) {
            fill = 0;
            return;
        }
        std::memmove(data, data + n, fill - n);
        fill -= n;
    }
};

}  // namespace vkvx::usb3::capture
