// VKVX_GetFrame from a simulated chain of three V-by-One instruments (four
// lanes, two FPGAs each, 1920 x 1080 per instrument: a 5760 x 1080 frame)
// through the public interface: the master's and the slaves' worker threads
// read their sub-frames in parallel in pieces of 65280 bytes, then the
// master assembles the frame.  Also one instrument alone.  The simulated
// boards send frames as fast as they are read (no frame period) and build
// their data in the reading thread, so the CPU per frame (all threads of the
// process, from getrusage) includes the simulator's pattern generation.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstring>
#include <memory>
#include <string>

#include "ftdi/FtdiSimulator.h"
#include "transport/ftdi/FtdiBackend.h"
#include "vkvx/vkvx.h"

namespace {

double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

std::string vx1(const char* serial, int tag, const char* more)
{
    return std::string(R"({"model": "KVX-F VX1", "fpgas": 2, "firmware": "VA01", "video": {"width": 1920, "height": 1080},)") +
           R"( "serial": ")" + serial + R"(", "tag": )" + std::to_string(tag) + more + "}";
}

struct World {
    std::unique_ptr<vkvx::sim::ftdi::FtdiSimulator> sim;
    VKVX_HANDLE handle = nullptr;
    VKVX_FRAME frame{};

    explicit World(int instruments)
    {
        std::string list;
        if (instruments == 3) {
            list = vx1("BM0001A", 1, R"(, "chain_head": true, "sync_from": "BM0002A")") + "," +
                   vx1("BM0002A", 2, R"(, "sync_from": "BM0003A")") + "," + vx1("BM0003A", 3, "");
        } else {
            list = vx1("BM0001A", 1, "");
        }
        std::string error;
        sim = vkvx::sim::ftdi::FtdiSimulator::fromJson(R"({"instruments": [], "ftdi_instruments": [)" + list + "]}",
                                                       &error);
        if (!sim) return;
        vkvx::ftdi::installFtdiBackend(sim->backend());
        VKVX_Initialize();
        VKVX_DEVICE_INFO devices[8] = {};
        const int32_t n = VKVX_EnumDevices(devices, 8);
        for (int32_t i = 0; i < n && i < 8; ++i) {
            if (std::strcmp(devices[i].SerialNumber, "BM0001A") != 0) continue;
            int32_t status = 0;
            handle = VKVX_OpenDevice(&devices[i], 0, &status);
        }
        if (handle && (VKVX_SetOption(handle, VKVX_OPTION_LANES, 4) != 0 || VKVX_StartCapture(handle) != 0 ||
                       VKVX_AllocateFrameBuffers(handle, &frame, 1) != 0)) {
            VKVX_CloseDevice(handle);
            handle = nullptr;
        }
    }
    ~World()
    {
        if (handle) {
            VKVX_FreeFrameBuffers(handle, &frame, 1);
            VKVX_CloseDevice(handle);
        }
        if (sim) {
            VKVX_CleanUp();
            vkvx::ftdi::installFtdiBackend(nullptr);
        }
    }
};

void BM_Vx1Capture(benchmark::State& state)
{
    World w(int(state.range(0)));
    if (!w.handle) {
        state.SkipWithError("no device");
        return;
    }
    const double cpu0 = cpuSeconds();
    for (auto _ : state) {
        if (VKVX_GetFrame(w.handle, &w.frame) != 0) {
            state.SkipWithError("frame failed");
            return;
        }
    }
    const double cpu = cpuSeconds() - cpu0;
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["cpu_ms/frame"] = cpu * 1000.0 / double(state.iterations());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(w.frame.Width) * w.frame.Height * 4);
}
BENCHMARK(BM_Vx1Capture)->Arg(1)->Arg(3)->ArgName("instruments")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
