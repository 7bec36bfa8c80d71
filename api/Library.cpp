// VKVX_Initialize and VKVX_CleanUp: reference-counted start and end of the
// library, and the open-device set.
#include "Library.h"

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "log/Log.h"
#include "Version.h"
#include "device/Device.h"
#include "device/Plugin.h"
#include "view/GenericVideo.h"
#include "vkvx/vkvx.h"

namespace vkvx {

// The function-local static is constructed on first use, and C++ makes that construction
// thread-safe.
Library& library()
{
    static Library lib;
    return lib;
}

// Holds the reader lock only, so lookups run in parallel. The handle is compared as a key and
// returned only if it is a member of the open-device set.
VKVX_Device* lookupDevice(void* handle)
{
    Library& lib = library();
    std::shared_lock lock(lib.devicesMutex);
    auto it = lib.devices.find(static_cast<VKVX_Device*>(handle));
    return it == lib.devices.end() ? nullptr : *it;
}

void insertDevice(VKVX_Device* device)
{
    Library& lib = library();
    std::unique_lock lock(lib.devicesMutex);
    lib.devices.insert(device);
}

void eraseDevice(VKVX_Device* device)
{
    Library& lib = library();
    std::unique_lock lock(lib.devicesMutex);
    lib.devices.erase(device);
}

}  // namespace vkvx

using namespace vkvx;

extern "C" VKVX_API int32_t VKVX_Initialize(void)
{
    Library& lib = library();
    // fetch_add returns the old count, so n is the new count. Only the caller that raises it to 1
    // does the set-up.
    const int32_t n = lib.refCount.fetch_add(1) + 1;
    if (n != 1) {
        // Another caller initialises or has initialised: wait for it briefly.
        for (int i = 0; i < 100; ++i) {
            if (lib.initialised.load() == 1) {
                return n;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return lib.initialised.load() == 1 ? n : VKVX_ERROR_INITIALIZATION;
    }
    // A clean-up of an earlier cycle may still be running in another thread.
    while (lib.initialised.load() != 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    try {
        lib.apiLock = std::make_unique<Semaphore>(1);
        lib.memoryLock = std::make_unique<Semaphore>(1);
        // initialised is stored as soon as both semaphores exist, so waiting callers return
        // without waiting for plugins to load.
        lib.initialised.store(1, std::memory_order_release);
        log::configureFromSettings();
        int32_t plugins = plugins::loadAll();
        VKVX_LOG(log::Info, "Loaded %i plugin(s)", plugins);
        logVersionBanner();
    } catch (...) {
        // Plugin and banner failures never fail the initialisation.
    }
    return n;
}

extern "C" VKVX_API int32_t VKVX_CleanUp(void)
{
    Library& lib = library();
    // fetch_sub returns the old count, so n - 1 is what remains. Only the caller that drops it to
    // zero tears the library down.
    const int32_t n = lib.refCount.fetch_sub(1);
    if (n != 1) {
        return n - 1;
    }
    std::vector<VKVX_Device*> devices;
    {
        std::unique_lock lock(lib.devicesMutex);
        // The devices are copied out and the set is cleared under the writer lock, then deleted
        // outside it. Lookups made after this point find nothing.
        devices.assign(lib.devices.begin(), lib.devices.end());
        lib.devices.clear();
    }
    for (VKVX_Device* d : devices) {
        // The in-use lock is released before delete. releaseInUseLock nulls the pointer, so the
        // destructor's own call frees nothing twice.
        d->releaseInUseLock();
        delete d;
    }
    for (GenericVideo* v : lib.views) {
        delete v;
    }
    lib.views.clear();
    lib.apiLock.reset();
    lib.memoryLock.reset();
    log::stop();
    // This is cleared last, so a new first VKVX_Initialize spinning on initialised waits until the
    // whole teardown is done.
    lib.initialised.store(0, std::memory_order_release);
    return 0;
}
