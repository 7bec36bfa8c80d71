// The staging buffer of one capture stream: twice the stream's transfer size,
// so that a partial unit left by one read and a whole next read always fit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vkvx::usb3::capture {

struct Staging {
    static constexpr size_t kTransfer = 65536;
    static constexpr size_t kSize = 2 * kTransfer;
    uint8_t data[kSize];
    size_t fill = 0;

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
