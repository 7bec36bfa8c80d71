// A control channel for the JTAG player's tests: a table of D2XX functions
// over a small MPSSE interpreter that drives a simulated JTAG chain
// directly, without the FTDI layer.  It answers a bad command with 0xFA and
// the command, can miss a number of synchronisations, fail one set-up call,
// and records what the player did wrong for an MPSSE engine: bytes outside
// a command, clock commands of more than one bit, writes beyond the
// player's buffer, batches that do not end in a TDO read.
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "ftdi/TapPort.h"
#include "ftdi/jtag/JtagEngineIO.h"

namespace jtagtest {

struct ChannelDouble {
    vkvx::sim::ftdi::TapPort* tap = nullptr;
    int syncMisses = 0;          // synchronisations that get no answer
    std::string failCall;        // "setLatencyTimer", ... returns FT_IO_ERROR
    bool discardWrites = false;  // a sink: clocks are counted, not run
    bool splitAnswer = false;    // the sync answer's 0xAA comes one poll late
    bool pendingAa = false;

    // What happened.
    bool mpsse = false;
    int resets = 0;
    int syncWrites = 0;
    uint64_t clocks = 0;
    uint64_t tdoReads = 0;
    uint64_t bytesWritten = 0;
    std::vector<uint8_t> setupBytes;  // the clock and pin set-up seen
    std::vector<std::string> faults;
    std::deque<uint8_t> rx;

    void write(const uint8_t* p, size_t n)
    {
        bytesWritten += n;
        if (n == 1 && p[0] == 0xAA) {
            ++syncWrites;
            if (!mpsse) {
                faults.push_back("0xAA written outside MPSSE mode");
            } else if (syncWrites > syncMisses) {
                rx.push_back(0xFA);
                if (splitAnswer) {
                    pendingAa = true;
                } else {
                    rx.push_back(0xAA);
                }
            }
            return;
        }
        if (n > 131070) {
            faults.push_back("a write of " + std::to_string(n) + " bytes");
        }
        bool lastWasRead = false;
        for (size_t i = 0; i < n;) {
            const uint8_t op = p[i];
            lastWasRead = false;
            switch (op) {
            case 0x8A: case 0x97: case 0x8D: case 0x85:
                setupBytes.push_back(op);
                i += 1;
                break;
            case 0x80: case 0x82: case 0x86:
                if (i + 3 > n) {
                    faults.push_back("a command cut at the end of a write");
                    return;
                }
                setupBytes.insert(setupBytes.end(), p + i, p + i + 3);
                i += 3;
                break;
            case 0x4B: case 0x6B: {
                if (i + 3 > n) {
                    faults.push_back("a command cut at the end of a write");
                    return;
                }
                if (p[i + 1] != 0) {
                    faults.push_back("a TMS command of more than one bit");
                }
                const uint8_t d = p[i + 2];
                if (((d >> 1) & 1) != (d & 1) || (d & 0x7C) != 0) {
                    faults.push_back("a TMS data byte with stray bits");
                }
                ++clocks;
                bool tdo = true;
                if (!discardWrites && tap) {
                    tdo = tap->clock(d & 1, (d & 0x80) != 0);
                }
                if (op == 0x6B) {
                    ++tdoReads;
                    rx.push_back(tdo ? 0x80 : 0x00);
                    lastWasRead = true;
                }
                i += 3;
                break;
            }
            default:
                rx.push_back(0xFA);
                rx.push_back(op);
                faults.push_back("bad command " + std::to_string(op));
                i += 1;
                break;
            }
        }
        if (n > 13 && !lastWasRead) {
            faults.push_back("a batch of clocks that does not end in a TDO read");
        }
    }

    bool fails(const char* call) const { return failCall == call; }
};

inline ChannelDouble* ch(FT_HANDLE h) { return static_cast<ChannelDouble*>(h); }

inline const vkvx::jtag::D2xxCalls& doubleCalls()
{
    static const vkvx::jtag::D2xxCalls calls = {
        [](FT_HANDLE h, LPVOID buf, DWORD n, LPDWORD written) -> FT_STATUS {
            if (ch(h)->fails("write")) return FT_IO_ERROR;
            ch(h)->write(static_cast<const uint8_t*>(buf), n);
            *written = n;
            return FT_OK;
        },
        [](FT_HANDLE h, LPVOID buf, DWORD n, LPDWORD got) -> FT_STATUS {
            auto* c = ch(h);
            DWORD k = 0;
            // A sink answers every TDO read with TDO = 1.
            while (k < n && (!c->rx.empty() || c->discardWrites)) {
                if (c->rx.empty()) {
                    static_cast<uint8_t*>(buf)[k++] = 0x80;
                    continue;
                }
                static_cast<uint8_t*>(buf)[k++] = c->rx.front();
                c->rx.pop_front();
            }
            *got = k;
            return FT_OK;
        },
        [](FT_HANDLE h, LPDWORD n) -> FT_STATUS {
            auto* c = ch(h);
            if (c->rx.empty() && c->pendingAa) {
                c->rx.push_back(0xAA);
                c->pendingAa = false;
            }
            *n = static_cast<DWORD>(c->rx.size());
            return FT_OK;
        },
        [](FT_HANDLE h, ULONG mask) -> FT_STATUS {
            if (mask & FT_PURGE_RX) ch(h)->rx.clear();
            return FT_OK;
        },
        [](FT_HANDLE h) -> FT_STATUS {
            if (ch(h)->fails("resetDevice")) return FT_IO_ERROR;
            ++ch(h)->resets;
            ch(h)->mpsse = false;
            return FT_OK;
        },
        [](FT_HANDLE h, ULONG, ULONG) -> FT_STATUS { return ch(h)->fails("setUSBParameters") ? FT_IO_ERROR : FT_OK; },
        [](FT_HANDLE h, UCHAR, UCHAR, UCHAR, UCHAR) -> FT_STATUS { return ch(h)->fails("setChars") ? FT_IO_ERROR : FT_OK; },
        [](FT_HANDLE h, ULONG, ULONG) -> FT_STATUS { return ch(h)->fails("setTimeouts") ? FT_IO_ERROR : FT_OK; },
        [](FT_HANDLE h, UCHAR) -> FT_STATUS { return ch(h)->fails("setLatencyTimer") ? FT_IO_ERROR : FT_OK; },
        [](FT_HANDLE h, UCHAR, UCHAR mode) -> FT_STATUS {
            if (ch(h)->fails("setBitMode")) return FT_IO_ERROR;
            ch(h)->mpsse = mode == FT_BITMODE_MPSSE;
            return FT_OK;
        },
        [](uint32_t) {},
    };
    return calls;
}

// Messages kept for the test to read.
struct Recorder : vkvx::jtag::JtagMessages {
    std::string errors;
    std::string outputs;
    void error(const char* text) override { errors += text; }
    void output(const char* text) override { outputs += text; }
};

}  // namespace jtagtest
