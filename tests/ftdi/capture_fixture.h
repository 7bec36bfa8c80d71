// The capture classes' tests: simulated FTDI instruments (ftdi_bench.h)
// opened through the public interface, what their boards saw, and the test
// pattern a capture must reproduce (sim/ftdi/FtdiPattern.h), computed pixel
// by pixel from the ordering of the assembly.
#pragma once

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "ftdi/FtdiPattern.h"
#include "ftdi_bench.h"
#include "vkvx/vkvx.h"

namespace capture_test {

namespace pattern = vkvx::sim::ftdi::pattern;

class Capture : public ftdi_test::Bench {
protected:
    void TearDown() override
    {
        for (auto& f : frames) {
            if (f.handle) VKVX_FreeFrameBuffers(f.handle, &f.frame, 1);
        }
        for (VKVX_HANDLE h : handles) VKVX_CloseDevice(h);
        Bench::TearDown();
    }

    // Enumerates and opens the master (or stand-alone instrument) serial in
    // mode; null (with the status) when that fails.  Closed at the end.
    VKVX_HANDLE open(const std::string& serial, int32_t mode = 0, int32_t* status = nullptr)
    {
        VKVX_DEVICE_INFO list[16] = {};
        const int32_t n = VKVX_EnumDevices(list, 16);
        EXPECT_GT(n, 0);
        for (int32_t i = 0; i < n && i < 16; ++i) {
            if (serial != list[i].SerialNumber) continue;
            int32_t st = 0;
            VKVX_HANDLE h = VKVX_OpenDevice(&list[i], mode, &st);
            if (status) *status = st;
            EXPECT_EQ(st, 0) << serial;
            if (h) handles.push_back(h);
            return h;
        }
        ADD_FAILURE() << serial << " not enumerated as a master";
        return nullptr;
    }

    // One frame record allocated for h (freed at the end).
    VKVX_FRAME* allocate(VKVX_HANDLE h)
    {
        frames.push_back(Held{h, VKVX_FRAME{}});
        VKVX_FRAME* f = &frames.back().frame;
        EXPECT_EQ(VKVX_AllocateFrameBuffers(h, f, 1), 0);
        return f;
    }

    // Register r of FPGA fpga of serial's board, as the board holds it.
    uint32_t boardReg(const std::string& serial, int fpga, uint16_t r)
    {
        uint32_t v = 0;
        edit(serial, [&](vkvx::sim::ftdi::Ft2232h& f) { v = f.board().reg(fpga, r); });
        return v;
    }
    // The packets serial's board received with command.
    std::vector<vkvx::sim::ftdi::FpgaBoard::Packet> packets(const std::string& serial, uint8_t command)
    {
        std::vector<vkvx::sim::ftdi::FpgaBoard::Packet> out;
        edit(serial, [&](vkvx::sim::ftdi::Ft2232h& f) {
            for (const auto& p : f.board().packetLog()) {
                if (p.command == command) out.push_back(p);
            }
        });
        return out;
    }
    std::vector<std::string> refused(const std::string& serial)
    {
        std::vector<std::string> out;
        edit(serial, [&](vkvx::sim::ftdi::Ft2232h& f) { out = f.board().refused(); });
        return out;
    }

    struct Held {
        VKVX_HANDLE handle;
        VKVX_FRAME frame;
    };
    std::vector<VKVX_HANDLE> handles;
    std::deque<Held> frames;  // records keep their addresses
};

// Where output pixel q of an assembled frame comes from: instrument (by
// position in the capture order), FPGA and pixel within that FPGA's
// sub-frame.  lvds: the master's pixels come last, FPGAs in order; else
// (V-by-One) the master's first, FPGAs 1, 0, 3, 2.
struct Source {
    int instrument;  // 0 = master, 1 + s = slave s
    int fpga;
    uint64_t pixel;
};
inline Source sourceOf(bool lvds, int instruments, int fpgas, uint64_t q)
{
    const uint64_t k = q / 2;
    const int fi = int(k % uint64_t(fpgas));
    const int d = int((k / uint64_t(fpgas)) % uint64_t(instruments));
    Source s;
    s.fpga = lvds ? fi : (fi ^ 1);
    s.instrument = lvds ? (d == instruments - 1 ? 0 : 1 + (instruments - 2 - d)) : d;
    s.pixel = (k / uint64_t(fpgas * instruments)) * 2 + q % 2;
    return s;
}

// Compares a frame with the pattern: tags[i] is the tag of instrument i (0 =
// master), frameNumber the board frame each instrument sent.  Returns the
// number of wrong pixels (reporting the first few).
inline size_t wrongPixels(const VKVX_FRAME& frame, bool lvds, const std::vector<uint32_t>& tags, int fpgas,
                          uint32_t frameNumber)
{
    const bool wide = frame.BytesPerElement == 8;
    const uint64_t pixels = uint64_t(frame.Width) * frame.Height;
    const uint8_t* b = static_cast<const uint8_t*>(frame.Buffer);
    size_t wrong = 0;
    for (uint64_t q = 0; q < pixels; ++q) {
        const Source s = sourceOf(lvds, int(tags.size()), fpgas, q);
        uint32_t got[4], want[4];
        for (int e = 0; e < 4; ++e) {
            if (wide) {
                uint16_t w;
                std::memcpy(&w, b + q * 8 + uint64_t(e) * 2, 2);
                got[e] = w;
            } else {
                got[e] = b[q * 4 + uint64_t(e)];
            }
        }
        for (int e = 0; e < 3; ++e) want[e] = pattern::element(tags[size_t(s.instrument)], uint32_t(s.fpga), s.pixel, frameNumber, 2 - e, wide);
        want[3] = 0;
        if (std::memcmp(got, want, sizeof got) != 0) {
            if (++wrong <= 5) {
                ADD_FAILURE() << "pixel " << q << ": (" << got[0] << ", " << got[1] << ", " << got[2] << ", " << got[3]
                              << ") != (" << want[0] << ", " << want[1] << ", " << want[2] << ", 0) from instrument "
                              << s.instrument << " FPGA " << s.fpga << " pixel " << s.pixel;
            }
        }
    }
    return wrong;
}

}  // namespace capture_test
