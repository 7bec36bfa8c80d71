// The JTAG player's host CPU for one 510856-byte configuration image: the
// engine and the MPSSE command building into a channel that discards the
// commands, next to memcpy of as many bytes; and the whole player end to
// end through the FT_* functions against the simulated FT2232H and chain,
// with the time the same command stream needs on a real chip's high-speed
// USB link.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "ftdi/FtdiSimulator.h"
#include "ftdi/firmware/Blob.h"
#include "ftdi/firmware/CarriedFirmware.h"
#include "ftdi/jtag/JtagEngine.h"
#include "ftdi/jtag/JtagPlayer.h"
#include "transport/ftdi/D2xx.h"
#include "transport/ftdi/FtdiBackend.h"

using namespace vkvx::jtag;

namespace {

struct Quiet : JtagMessages {
    void error(const char*) override {}
    void output(const char*) override {}
};

// A channel that takes every write and answers every read with TDO = 1.
const D2xxCalls kSink = {
    [](FT_HANDLE, LPVOID, DWORD n, LPDWORD written) -> FT_STATUS {
        *written = n;
        return FT_OK;
    },
    [](FT_HANDLE, LPVOID buf, DWORD n, LPDWORD got) -> FT_STATUS {
        std::memset(buf, 0x80, n);
        *got = n;
        return FT_OK;
    },
    [](FT_HANDLE, LPDWORD n) -> FT_STATUS {
        *n = 0;
        return FT_OK;
    },
    [](FT_HANDLE, ULONG) -> FT_STATUS { return FT_OK; },
    [](FT_HANDLE) -> FT_STATUS { return FT_OK; },
    [](FT_HANDLE, ULONG, ULONG) -> FT_STATUS { return FT_OK; },
    [](FT_HANDLE, UCHAR, UCHAR, UCHAR, UCHAR) -> FT_STATUS { return FT_OK; },
    [](FT_HANDLE, ULONG, ULONG) -> FT_STATUS { return FT_OK; },
    [](FT_HANDLE, UCHAR) -> FT_STATUS { return FT_OK; },
    [](FT_HANDLE, UCHAR, UCHAR) -> FT_STATUS { return FT_OK; },
    [](uint32_t) {},
};

std::vector<uint8_t> unpack(const vkvx::firmware::CarriedBlob& blob)
{
    std::vector<uint8_t> out;
    const int64_t n = vkvx::firmware::unpackBlob(blob.data, blob.size, out);
    out.resize(n > 0 ? size_t(n) : 0);
    return out;
}

// High-speed USB bulk OUT at its best: 13 packets of 512 bytes per 125 us
// microframe.
constexpr double kHighSpeedBytesPerSecond = 13.0 * 512 * 8000;

void BM_EngineImageIntoSink(benchmark::State& state)
{
    const std::vector<uint8_t> chain = unpack(vkvx::firmware::kCarriedLvdsChain);
    const std::vector<uint8_t> image = unpack(*vkvx::firmware::carriedImage("LA01"));
    Quiet quiet;
    uint64_t bytes = 0;
    for (auto _ : state) {
        JtagEngineIO io(nullptr, kSink);
        JtagEngine engine(io, chain.data(), chain.size(), image.data(), image.size(), quiet);
        engine.parseChain();
        engine.configureDevice(1);
        io.flush();
        bytes = io.bytesSent();
        benchmark::DoNotOptimize(bytes);
    }
    state.SetBytesProcessed(int64_t(state.iterations() * bytes));
    state.counters["command_MB"] = double(bytes) / 1e6;
}
BENCHMARK(BM_EngineImageIntoSink)->Unit(benchmark::kMillisecond);

void BM_MemcpySameBytes(benchmark::State& state)
{
    // As many bytes as the engine builds for one image (3 per TCK cycle).
    const size_t n = 3 * (510856 * 8 + 4000);
    std::vector<uint8_t> from(n, 0x4B), to(n);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), n);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations() * n));
}
BENCHMARK(BM_MemcpySameBytes)->Unit(benchmark::kMillisecond);

// The player end to end (unpacking, set-up, verification, configuration,
// status check, start-up) through FT_* and the simulated chip and chain;
// the set-up's sleeps are left out so that the time is the data path's.
void BM_ProgramSimulatedLvds(benchmark::State& state)
{
    std::string error;
    auto sim = vkvx::sim::ftdi::FtdiSimulator::fromJson(R"({"instruments": [], "ftdi_instruments": [
        {"model": "KVX-E LV", "serial": "LV0001A", "chain": {"parts": ["EP3C25F324"]}}]})",
                                                        &error);
    if (!sim) {
        state.SkipWithError(error.c_str());
        return;
    }
    vkvx::ftdi::installFtdiBackend(sim->backend());
    FT_HANDLE control = nullptr;
    if (FT_OpenEx(const_cast<char*>("LV0001B"), FT_OPEN_BY_SERIAL_NUMBER, &control) != FT_OK) {
        state.SkipWithError("no control channel");
        vkvx::ftdi::installFtdiBackend(nullptr);
        return;
    }
    D2xxCalls calls = libraryD2xxCalls();
    calls.pauseMs = [](uint32_t) {};
    Quiet quiet;
    const auto& cdf = vkvx::firmware::kCarriedLvdsChain;
    const auto* image = vkvx::firmware::carriedImage("LA01");
    uint64_t bytes = 0;
    for (auto _ : state) {
        JtagPlayer player(control, calls, quiet);
        if (player.Program(3, cdf.data, uint32_t(cdf.size), image->data, uint32_t(image->size)) != 0) {
            state.SkipWithError("programming failed");
            break;
        }
        bytes = player.bytesSent();
    }
    FT_Close(control);
    vkvx::ftdi::installFtdiBackend(nullptr);
    state.SetBytesProcessed(int64_t(state.iterations() * bytes));
    state.counters["command_MB"] = double(bytes) / 1e6;
    // What the same bytes take on a real FT2232H's high-speed link, plus the
    // 150 ms of set-up sleeps per synchronisation attempt.
    state.counters["real_chip_ms"] = 1e3 * double(bytes) / kHighSpeedBytesPerSecond + 150;
}
BENCHMARK(BM_ProgramSimulatedLvds)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
