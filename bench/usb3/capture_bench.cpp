// Frames per second and CPU per frame of a 1080p capture from a simulated
// KVX-P13 through the public interface (export, transfer-start wait, stream
// reads through the simulated driver, header search, unpacking), next to
// VKVX_GetFrame of a 1080p frame of the emulated instrument in the same run.
// The simulated source sends 240 frames a second, so the rate shows what the
// library keeps up with rather than the source's pace; the simulator builds
// the stream in the calling thread, so the CPU time per frame includes its
// work.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>

#include "SimUsb3.h"
#include "transport/usb/UsbDevice.h"
#include "vkvx/vkvx.h"

namespace {

struct World {
    std::unique_ptr<vkvx::sim::Simulator> sim;
    VKVX_HANDLE usb3 = nullptr, emulated = nullptr;
    VKVX_FRAME usb3Frame{}, emulatedFrame{};
    World()
    {
        std::string error;
        sim = vkvx::sim::Simulator::fromJson(
            R"({"instruments":[{"model":"KVX-P13","serial":"BENCH0123456789A",
                "inputs":{"hdmi_in":{"video":{"width":1920,"height":1080,"fps":240,"bits_per_pixel":24}}}}]})",
            &error);
        vkvx::usb::installUsbBackend(sim->backend());
        VKVX_Initialize();
        VKVX_DEVICE_INFO list[4] = {};
        const int32_t n = VKVX_EnumDevices(list, 4);
        for (int32_t i = 0; i < n && i < 4; ++i) {
            int32_t status = 0;
            if (std::strcmp(list[i].SerialNumber, "BENCH0123456789A") == 0) {
                usb3 = VKVX_OpenDevice(&list[i], 0, &status);
            } else if (std::strcmp(list[i].SerialNumber, "EMU001") == 0) {
                emulated = VKVX_OpenDevice(&list[i], 0, &status);
            }
        }
        if (usb3 && (VKVX_SelectConnector(usb3, 0) != 0 || VKVX_StartCapture(usb3) != 0 ||
                     VKVX_AllocateFrameBuffers(usb3, &usb3Frame, 1) != 0)) {
            VKVX_CloseDevice(usb3);
            usb3 = nullptr;
        }
        if (emulated && (VKVX_SetOption(emulated, VKVX_OPTION_FRAME_SIZE, 1920 * 65536 + 1080) != 0 ||
                         VKVX_StartCapture(emulated) != 0 ||
                         VKVX_AllocateFrameBuffers(emulated, &emulatedFrame, 1) != 0)) {
            VKVX_CloseDevice(emulated);
            emulated = nullptr;
        }
    }
    ~World()
    {
        if (usb3) {
            VKVX_StopCapture(usb3);
            VKVX_FreeFrameBuffers(usb3, &usb3Frame, 1);
            VKVX_CloseDevice(usb3);
        }
        if (emulated) {
            VKVX_StopCapture(emulated);
            VKVX_FreeFrameBuffers(emulated, &emulatedFrame, 1);
            VKVX_CloseDevice(emulated);
        }
        VKVX_CleanUp();
        vkvx::usb::installUsbBackend(nullptr);
    }
};

World& world()
{
    static World w;
    return w;
}

void run(benchmark::State& state, VKVX_HANDLE h, VKVX_FRAME& frame, size_t streamBytesPerFrame)
{
    if (!h) {
        state.SkipWithError("no device");
        return;
    }
    for (auto _ : state) {
        if (VKVX_GetFrame(h, &frame) != 0) {
            state.SkipWithError("frame failed");
            return;
        }
    }
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(streamBytesPerFrame));
}

void BM_Usb3Capture1080p(benchmark::State& state)
{
    run(state, world().usb3, world().usb3Frame, size_t(1920) * 1080 * 4 + 32);
}
BENCHMARK(BM_Usb3Capture1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EmulatedGetFrame1080p(benchmark::State& state)
{
    run(state, world().emulated, world().emulatedFrame, size_t(1920) * 1080 * 8);
}
BENCHMARK(BM_EmulatedGetFrame1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
