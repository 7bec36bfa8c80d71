/*
 * Loads plugin shared libraries from a folder and maps the mode numbers past a type's built-in
 * modes onto the modes and firmware those plugins supply. VKVX_Plugin::load resolves four required
 * entry points and one optional one, then runs the plugin's initialisation, which supplies the
 * description it is matched by. loadAll fills a process-wide list, which deletes its plugins at
 * static destruction. serving picks the plugins whose description matches, and modeLookup and
 * firmwareLookup count the mode index down across them in list order.
 */
#include "device/Plugin.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "log/Log.h"
#include "device/Device.h"
#include "device/Firmware.h"
#include "platform/Files.h"
#include "platform/MessageBox.h"
#include "platform/ModulePath.h"
#include "platform/SharedLibrary.h"

namespace {

// The plugin list; plugins stay loaded until the library is unloaded.
struct PluginList {
    std::vector<VKVX_Plugin*> items;
    ~PluginList()
    {
        for (VKVX_Plugin* p : items) {
            delete p;
        }
    }
};

PluginList& pluginList()
{
    // Built on first use; its destructor unloads every plugin at library unload.
    static PluginList list;
    return list;
}

std::string pluginFolder()
{
    // A set, non-empty environment variable overrides the default folder.
    if (const char* dir = std::getenv("VKVX_PLUGIN_DIR"); dir && *dir) {
        return dir;
    }
    std::string path = vkvx::ownModulePath();
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return {};
    }
    // For example, "/opt/x/libvkvx.so" gives "/opt/x/VKVX_Plugins". A path without '/' gives an
    // empty folder, and then loadAll loads nothing.
    return path.substr(0, slash + 1) + "VKVX_Plugins";
}

}  // namespace

VKVX_Plugin* VKVX_Plugin::load(const std::string& path)
{
    // Only a regular file is handed to the loader: opening a named pipe or a
    // device would wait for a writer.
    if (!vkvx::platform::isRegularFile(path)) {
        VKVX_LOG(vkvx::log::Error, "plugin %s is not a regular file", path.c_str());
        return nullptr;
    }
    void* module = vkvx::platform::loadLibrary(path);
    if (!module) {
        return nullptr;
    }
    // Built before the lookups, so deleting it on a failure unloads the module through the
    // destructor.
    auto* p = new VKVX_Plugin();
    p->module_ = module;
    p->init_ = vkvx::platform::libraryFunction<InitFn>(module, "VKVX_InitPlugin");
    p->modes_ = vkvx::platform::libraryFunction<ModesFn>(module, "VKVX_GetAdditionalMode");
    p->firmware_ = vkvx::platform::libraryFunction<FirmwareFn>(module, "VKVX_GetFirmware");
    p->process_ = vkvx::platform::libraryFunction<ProcessFn>(module, "VKVX_ProcessFrame");
    // Checked in this order, so the log names only the first missing entry point.
    const char* missing = !p->process_    ? "VKVX_ProcessFrame"
                          : !p->firmware_ ? "VKVX_GetFirmware"
                          : !p->modes_    ? "VKVX_GetAdditionalMode"
                          : !p->init_     ? "VKVX_InitPlugin"
                                          : nullptr;
    if (missing) {
        VKVX_LOG(vkvx::log::Error, "VKVX plugin must provide %s ", missing);
        delete p;
        return nullptr;
    }
    p->option_ = vkvx::platform::libraryFunction<OptionFn>(module, "VKVX_SetOption");
    if (!p->option_) {
        VKVX_LOG(vkvx::log::Info, "plugin without %s", "VKVX_SetOption");
    }
    // Called once per load. A null text leaves the description unchanged, and at most sizeof - 1
    // bytes are copied.
    const char* text = p->init_();
    if (text) {
        std::strncpy(p->description_, text, sizeof p->description_ - 1);
    }
    VKVX_LOG(vkvx::log::Info, "Added plugin for %s", p->description_);
    int32_t count = 0;
    const VKVX_OPERATION_MODE* modes = p->modes_(&count);
    // A null mode list rejects the plugin; a count of zero is still accepted.
    if (!modes) {
        VKVX_LOG(vkvx::log::Error, "error getting plugin operation mode");
        delete p;
        return nullptr;
    }
    for (int32_t i = 0; i < count; ++i) {
        const VKVX_OPERATION_MODE& m = modes[i];
        VKVX_LOG(vkvx::log::Info, "%i Mode '%.65s' FW %i:%i SW %i:%i P %i", static_cast<int>(m.ModeId), m.Name,
                 m.FirmwareMajor, m.FirmwareMinor, m.SoftwareMajor, m.SoftwareMinor, m.ModeType);
    }
    return p;
}

VKVX_Plugin::~VKVX_Plugin()
{
    if (module_) {
        vkvx::platform::unloadLibrary(module_);
    }
}

VKVX_OPERATION_MODE* VKVX_Plugin::GetModes(int32_t* count) { return modes_(count); }
VKVX_FIRMWARE_IMAGE* VKVX_Plugin::GetFirmware(int32_t* count) { return firmware_(count); }
int32_t VKVX_Plugin::ProcessFrame(VKVX_FRAME* frame) { return process_(frame); }
// A plugin without VKVX_SetOption reports 0 for every option.
int32_t VKVX_Plugin::SetOption(int32_t id, int32_t value) { return option_ ? option_(id, value) : 0; }

namespace vkvx::plugins {

int32_t loadAll()
{
    std::string folder = pluginFolder();
    if (folder.empty()) {
        return 0;
    }
    const std::vector<std::string> files = vkvx::platform::listFolder(folder, ".so");
    int32_t loaded = 0;
    for (const std::string& path : files) {
        // A plugin that fails to load is reported in a message box and skipped; only the successes
        // are counted.
        if (VKVX_Plugin* p = VKVX_Plugin::load(path)) {
            pluginList().items.push_back(p);
            ++loaded;
        } else {
            messageBox("NOT FOUND PLUGIN", path.c_str());
        }
    }
    return loaded;
}

std::vector<VKVX_Plugin*> serving(const char* description)
{
    std::vector<VKVX_Plugin*> out;
    for (VKVX_Plugin* p : pluginList().items) {
        // An exact match of up to 65 characters.
        if (std::strncmp(p->description(), description, 65) == 0) {
            out.push_back(p);
        }
    }
    return out;
}

const VKVX_OPERATION_MODE* modeLookup(uint32_t type, const char* description, int32_t mode)
{
    // For example, with 3 built-in modes, mode 5 gives k 2; modes below the built-in count give
    // null.
    int32_t k = mode - firmware::modeCount(type);
    if (k < 0) {
        return nullptr;
    }
    for (VKVX_Plugin* p : serving(description)) {
        VKVX_LOG(log::Info, "mode %i plugin %s", k, p->description());
        int32_t count = 0;
        VKVX_OPERATION_MODE* modes = p->GetModes(&count);
        if (modes && k < count) {
            return &modes[k];
        }
        // Each plugin uses up its own count: with plugin A at 2 modes and B at 3, k 2 skips A and
        // lands on B's modes[0].
        k -= count;
    }
    return nullptr;
}

VKVX_FIRMWARE_IMAGE* firmwareLookup(VKVX_Device& device, int32_t mode, int32_t revision)
{
    const uint32_t type = device.GetDeviceType();
    const int32_t builtIn = firmware::modeCount(type);
    int32_t k = mode - builtIn;
    if (k < 0) {
        return nullptr;
    }
    VKVX_FIRMWARE_IMAGE* found = nullptr;
    for (VKVX_Plugin* p : serving(device.description())) {
        // Set for every plugin tried, so the device keeps the last plugin examined, found or not.
        device.setPlugin(p);
        int32_t modeCount = 0, firmwareCount = 0;
        VKVX_OPERATION_MODE* modes = p->GetModes(&modeCount);
        VKVX_FIRMWARE_IMAGE* records = p->GetFirmware(&firmwareCount);
        // The operation-mode listing gives such a plugin no modes; counting
        // its records would give the modes after it another plugin's firmware.
        if (!modes || !records || modeCount != firmwareCount) {
            continue;
        }
        // Only records applicable to this type count toward k.
        for (int32_t i = 0; i < firmwareCount && !found; ++i) {
            if (!firmware::applicable(type, records[i].Id)) {
                continue;
            }
            if (k == 0) {
                found = &records[i];
            } else {
                --k;
            }
        }
        if (found) {
            break;
        }
    }
    if (found && !found->Image) {
        // A record that names a built-in image by its Id.
        for (int32_t j = 0; j < builtIn; ++j) {
            const VKVX_FIRMWARE_IMAGE* native = firmware::get(type, j, revision);
            if (!native) {
                VKVX_LOG(log::Error, "VKVX_Firmware::GetFirmware failed for type %i mode %i rev. %i", int(type), j,
                         revision);
                break;
            }
            // Matches on the first 4 Id bytes only; the first built-in mode that cannot be fetched
            // ends the search.
            if (std::memcmp(native->Id, found->Id, 4) == 0) {
                // The built-in record is copied over the plugin's own record, so later lookups
                // find its image there.
                std::memcpy(static_cast<void*>(found), native, sizeof *found);
                break;
            }
        }
    }
    return found;
}

}  // namespace vkvx::plugins
