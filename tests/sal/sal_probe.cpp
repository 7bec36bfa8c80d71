// Loads libVKVXSAL.so.1 as another program would and prints what it answers:
//   bind <result>
//   missing <name of the last missing entry>
//   calls <status of every SAL_ function with a device argument> open <0|1>
//   info <status> <text>
//   init <VKVX_Initialize calls> cleanup <VKVX_CleanUp calls>   (test library only, after unloading the wrapper)
// Exit status 0, or 2 when the wrapper cannot be loaded.
#include <cstdio>

#include "FakeSal.h"
#include "SalLibrary.h"

int main()
{
    SalLibrary sal;
    if (!sal.load()) {
        std::printf("load-failed %s\n", dlerror());
        return 2;
    }
    char missing[64] = "unset";
    std::printf("bind %d\n", sal.SAL_GetBindStatus(missing, sizeof missing));
    std::printf("missing %s\n", missing);

    VKVX_HANDLE none = nullptr;
    const int32_t calls[] = {
        sal.SAL_GetDeviceCount(),
        sal.SAL_CloseDevice(none),
        sal.SAL_CleanUp(),
        sal.SAL_GetDeviceCaps(none, nullptr, 0),
        sal.SAL_DeviceInfo(none, nullptr),
        sal.SAL_AllocateFrameBuffers(none, nullptr, 0),
        sal.SAL_AllocateAudioBuffers(none, nullptr, 0),
        sal.SAL_FreeFrameBuffers(none, nullptr, 0),
        sal.SAL_SetOption(none, 0, 0),
        sal.SAL_StartCapture(none),
        sal.SAL_StopCapture(none),
        sal.SAL_GetFrame(none, nullptr),
        sal.SAL_GetFrameInfo(none, nullptr),
        sal.SAL_GetAudioInfo(none, nullptr),
        sal.SAL_GetVideoTimingData(none, 0, nullptr, 0),
        sal.SAL_CreateDataMapping(nullptr, nullptr),
        sal.SAL_DeleteDataMapping(nullptr),
        sal.SAL_Remap(nullptr, nullptr, nullptr),
        sal.SAL_EnumOperationModes(nullptr, nullptr, 0),
    };
    std::printf("calls");
    for (int32_t c : calls) {
        std::printf(" %d", c);
    }
    VKVX_HANDLE h = sal.SAL_OpenDevice(0);
    std::printf(" open %d\n", h ? 1 : 0);
    if (h) {
        sal.SAL_CloseDevice(h);
    }
    char text[80] = "untouched";
    const int32_t info = sal.SAL_GetDeviceInfo(0, text, sizeof text);
    std::printf("info %d %s\n", info, text);

    // The test library stays loaded through a handle of its own, so that its
    // counts can be read after the wrapper is gone.
    void* api = dlopen("libVKVX.so.1", RTLD_NOW | RTLD_NOLOAD);
    dlclose(sal.handle);
    if (api) {
        auto count = reinterpret_cast<FakeSal_Count_fn>(dlsym(api, "FakeSal_Count"));
        if (count) {
            std::printf("init %d cleanup %d\n", count("VKVX_Initialize"), count("VKVX_CleanUp"));
        }
        dlclose(api);
    }
    return 0;
}
