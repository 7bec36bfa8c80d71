// Frame assembly of the LVDS and V-by-One instruments at 1080p per
// instrument: two FPGAs each, chains of one and of three instruments, byte
// elements (8 bits per component) and 16-bit elements (12 bits), each next
// to a memcpy of the same output size in the same run.  The assembly is a
// single pass over the output; the memcpy shows the memory bound.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "ftdi/FrameAssembly.h"

namespace {

namespace f = vkvx::ftdi;

struct Case {
    const char* name;
    f::ChainOrder order;
    int instruments;
    bool wide;
};

constexpr uint32_t kWidth = 1920, kHeight = 1080;
constexpr int kFpgas = 2;

struct Buffers {
    std::vector<std::vector<uint8_t>> raw;
    std::vector<const uint8_t*> ptr;
    std::vector<size_t> size;
    std::vector<uint8_t> out;
    f::AssemblyInput in;

    explicit Buffers(const Case& c)
    {
        const size_t es = c.wide ? 2 : 1;
        in.order = c.order;
        in.instruments = c.instruments;
        in.fpgas = kFpgas;
        in.subFrameSize = size_t(kWidth) * kHeight * 3 * es / kFpgas;
        in.wide = c.wide;
        for (int i = 0; i < c.instruments; ++i) {
            std::vector<uint8_t> b(in.subFrameSize * kFpgas);
            for (size_t j = 0; j < b.size(); ++j) b[j] = uint8_t(j * 7 + size_t(i));
            raw.push_back(std::move(b));
        }
        for (auto& b : raw) {
            ptr.push_back(b.data());
            size.push_back(b.size());
        }
        in.raw = ptr.data();
        in.rawSize = size.data();
        size_t bytes = 0;
        f::assemblyOutputBytes(in, &bytes);
        out.resize(bytes);
    }
};

void BM_Assembly(benchmark::State& state, Case c)
{
    Buffers b(c);
    for (auto _ : state) {
        if (f::assembleFrame(b.in, b.out.data(), b.out.size()) != 0) {
            state.SkipWithError("assembly failed");
            return;
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(b.out.size()));
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Memcpy(benchmark::State& state, Case c)
{
    Buffers b(c);
    std::vector<uint8_t> from(b.out.size(), 0x5A);
    for (auto _ : state) {
        std::memcpy(b.out.data(), from.data(), from.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(b.out.size()));
}

const Case kCases[] = {
    {"lvds_1x1080p_8bit", f::ChainOrder::Lvds, 1, false},  {"lvds_3x1080p_8bit", f::ChainOrder::Lvds, 3, false},
    {"vx1_1x1080p_8bit", f::ChainOrder::Vx1, 1, false},    {"vx1_3x1080p_8bit", f::ChainOrder::Vx1, 3, false},
    {"lvds_1x1080p_12bit", f::ChainOrder::Lvds, 1, true},  {"vx1_3x1080p_12bit", f::ChainOrder::Vx1, 3, true},
};

int registerAll()
{
    for (const Case& c : kCases) {
        benchmark::RegisterBenchmark((std::string("BM_Assembly/") + c.name).c_str(), BM_Assembly, c)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("BM_Memcpy/") + c.name).c_str(), BM_Memcpy, c)
            ->Unit(benchmark::kMillisecond);
    }
    return 0;
}
[[maybe_unused]] const int kRegistered = registerAll();

}  // namespace

BENCHMARK_MAIN();
