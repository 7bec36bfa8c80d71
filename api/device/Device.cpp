/*
 * Base behaviour of every device: copying its identity, teardown, default answers for optional
 * operations, options and frame delivery passed through plugins, mode lists and firmware
 * programming from the firmware tables, and a worker thread. The worker is driven by two
 * semaphores. runWorkersOnChain posts the request semaphore of this device and of each slave, each
 * worker runs WorkerStep once and posts done, and the results are collected. startWorker must run
 * before runWorkersOnChain, because it creates the semaphores.
 */
#include "device/Device.h"

#include <cstring>

#include "log/Log.h"
#include "device/Firmware.h"
#include "device/Plugin.h"
#include "ftdi/jtag/JtagPlayer.h"
#include "platform/InUseLock.h"

VKVX_Device::VKVX_Device() = default;

VKVX_Device::~VKVX_Device()
{
    // Classes end their own activity in their destructors; this is the last
    // line of defence so that no worker thread outlives its object.
    stopWorker();
    // Slaves are destroyed only after this device's own worker has stopped.
    destroySlaves();
    releaseInUseLock();
}

void VKVX_Device::copyIdentity(const VKVX_DEVICE_INFO& info)
{
    // Copies 16 of the 17 serial bytes and 64 of the 65 description bytes, then terminates each,
    // so an unterminated source is still cut to a valid string.
    std::memcpy(serial_, info.SerialNumber, sizeof serial_ - 1);
    serial_[sizeof serial_ - 1] = '\0';
    std::memcpy(description_, info.Description, sizeof description_ - 1);
    description_[sizeof description_ - 1] = '\0';
    revision_ = info.Revision;
}

void VKVX_Device::releaseInUseLock()
{
    // Deleting null does nothing, and nulling the pointer makes a second call harmless.
    delete inUseLock_;
    inUseLock_ = nullptr;
}

void VKVX_Device::destroySlaves()
{
    for (VKVX_Device* s : slaves_) {
        delete s;
    }
    slaves_.clear();
}

// ---- base behaviour of the virtual operations ------------------------------

void VKVX_Device::WorkerStarted() { VKVX_LOG(vkvx::log::Info, "Started worker thread %s", serial_); }

// ResetAndSynchDevice, WriteRegister and ReadRegister: FtdiRegisters.cpp.

bool VKVX_Device::IsInterlaced() { return false; }

int32_t VKVX_Device::GetAudioInfo(VKVX_AUDIO_INFO*) { return VKVX_ERROR_NOT_SUPPORTED; }

bool VKVX_Device::GetFirmwareVersion(uint16_t*, uint16_t*, uint16_t*, int32_t, uint16_t*) { return false; }

// The count 1 is returned even when caps is null or capacity is 0, so a caller can size its array
// first.
int32_t VKVX_Device::GetDeviceCaps(uint32_t* caps, int32_t capacity)
{
    if (caps && capacity >= 1) {
        caps[0] = 1;
    }
    return 1;
}

int32_t VKVX_Device::GetConnectorAddress(int32_t) { return VKVX_ERROR_NOT_SUPPORTED; }
int32_t VKVX_Device::GetCVIAddress(int32_t) { return VKVX_ERROR_NOT_SUPPORTED; }
int32_t VKVX_Device::ReadBulk(int32_t, uint8_t*, int32_t) { return VKVX_ERROR_NOT_SUPPORTED; }

// Plugins serving this description see the option first and their results are dropped. Only the
// class's own status is returned.
int32_t VKVX_Device::SetOption(int32_t id, int32_t value)
{
    for (VKVX_Plugin* p : vkvx::plugins::serving(description_)) {
        p->SetOption(id, value);
    }
    return SetDeviceOption(id, value);
}

int32_t VKVX_Device::DeliverFrame(VKVX_FRAME* frame)
{
    if (!frame) {
        return VKVX_ERROR_INVALID_PARAMETER;
    }
    // Flags is cleared before GetFrame so no flag left from earlier use survives.
    frame->Flags = 0;
    int32_t status = GetFrame(frame);
    // Plugin processing runs only on success, and its status replaces GetFrame's.
    if (plugin_ && status == 0) {
        return plugin_->ProcessFrame(frame);
    }
    return status;
}

int32_t VKVX_Device::GetOperationModes(VKVX_OPERATION_MODE* modes, int32_t capacity)
{
    // A null array is accepted only with capacity 0.
    if (capacity != 0 && !modes) {
        return VKVX_ERROR_INVALID_PARAMETER;
    }
    const uint32_t type = GetDeviceType();
    const int32_t n = vkvx::firmware::modeCount(type);
    // The revision must be below the mode count. Types that are not hardware count 0 modes, so
    // every revision is rejected for them.
    if (n <= revision_) {
        VKVX_LOG(vkvx::log::Warning, "count %i revision %i", n, revision_);
        return VKVX_ERROR_DEVICE_NOT_RECOGNIZED;
    }
    // Writes min(n, capacity) records but returns n. For example, capacity 2 with 3 modes writes 2
    // records and returns 3, so the caller can detect the shortfall.
    for (int32_t i = 0; i < n && i < capacity; ++i) {
        const VKVX_OPERATION_MODE* m = vkvx::firmware::builtInMode(type, i, revision_);
        if (m) {
            modes[i] = *m;
            uint16_t major = 0, minor = 0;
            // A version reported by the device replaces the table's version. When none is
            // reported, the table's numbers stay.
            if (GetFirmwareVersion(&major, &minor, nullptr, -1, nullptr)) {
                modes[i].FirmwareMajor = major;
                modes[i].FirmwareMinor = minor;
            }
        } else {
            // A mode with no table entry, such as VX1 revision 2, is written as zeros.
            std::memset(&modes[i], 0, sizeof modes[i]);
        }
    }
    return n;
}

int32_t VKVX_Device::ProgramFirmware(JtagPlayer* player, int32_t mode)
{
    const uint32_t type = GetDeviceType();
    // Types LVDS, VX1 and MLC allow revisions 0 and 1, USB3_MM only revision 0, and other types
    // none.
    if (vkvx::firmware::revisions(type) <= revision_) {
        VKVX_LOG(vkvx::log::Error, "%s: No firmware for revision %i", description_, revision_);
        return VKVX_ERROR_DEVICE_NOT_RECOGNIZED;
    }
    // The built-in table is tried first, and plugins are asked only when it has no record.
    const VKVX_FIRMWARE_IMAGE* fw = vkvx::firmware::get(type, mode, revision_);
    if (!fw) {
        VKVX_LOG(vkvx::log::Info, "%s No native firmware for mode %i and revision '%i'", serial_, mode, revision_);
        fw = vkvx::plugins::firmwareLookup(*this, mode, revision_);
        if (!fw) {
            return VKVX_ERROR_MODE_NOT_SUPPORTED;
        }
        VKVX_LOG(vkvx::log::Info, "%s Found plugin firmware for mode %i and revision '%i'", serial_, mode, revision_);
    }
    if (!fw->Cdf) {
        VKVX_LOG(vkvx::log::Error, "%s: No CDF for mode %i and firmware revision %i", description_, mode, revision_);
        return VKVX_ERROR_MODE_NOT_SUPPORTED;
    }
    // The player bound to the control channel gets both blobs compressed
    // (flags 3) and the low 32 bits of their sizes.
    const int32_t result = player ? player->Program(JtagPlayer::kChainCompressed | JtagPlayer::kImageCompressed,
                                                    fw->Cdf, static_cast<uint32_t>(fw->CdfSize), fw->Image,
                                                    static_cast<uint32_t>(fw->ImageSize))
                                  : -1;
    VKVX_LOG(vkvx::log::Info, "pJtag_Instance %i", result);
    if (result < 0) {
        return VKVX_ERROR_FIRMWARE_UPLOAD;
    }
    return SetDeviceOption(0x7FFFFFFF, 0);
}

// ---- worker thread ----------------------------------------------------------

void VKVX_Device::startWorker()
{
    if (worker_.joinable()) {
        return;
    }
    // The stop flag is reset so that the worker can be started again after stopWorker.
    stopFlag_.store(0);
    // Both semaphores start at 0, so the worker blocks until the first request.
    requestSem_ = std::make_unique<vkvx::Semaphore>(0);
    doneSem_ = std::make_unique<vkvx::Semaphore>(0);
    worker_ = std::thread([this] { workerLoop(); });
}

void VKVX_Device::workerLoop()
{
    WorkerStarted();
    while (stopFlag_.load() == 0) {
        requestSem_->wait();
        // Checked again after waking, because stopWorker posts a request only to wake the loop.
        if (stopFlag_.load() != 0) {
            break;
        }
        // The result is stored before done is posted, so the waiter reads it only after it is
        // complete.
        workerResult_ = WorkerStep();
        doneSem_->post();
    }
}

void VKVX_Device::stopWorker()
{
    if (!worker_.joinable()) {
        return;
    }
    // The flag is set before the post, so the woken loop sees it and exits instead of running a
    // step.
    stopFlag_.store(1);
    requestSem_->post();
    worker_.join();
    requestSem_.reset();
    doneSem_.reset();
}

int32_t VKVX_Device::runWorkersOnChain()
{
    // Every request is posted before any wait, so the master and its slaves work at the same time.
    requestSem_->post();
    for (VKVX_Device* s : slaves_) {
        s->requestSem_->post();
    }
    doneSem_->wait();
    for (VKVX_Device* s : slaves_) {
        s->doneSem_->wait();
    }
    // The master's failure takes precedence, then the first failing slave in list order.
    if (workerResult_ < 0) {
        return workerResult_;
    }
    for (VKVX_Device* s : slaves_) {
        if (s->workerResult_ < 0) {
            return s->workerResult_;
        }
    }
    return 0;
}
