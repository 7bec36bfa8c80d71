// USB3_MM: construction, open (discovery of the wanted instrument, its
// endpoints and its recovery), close, and the delegation of the register,
// directory and connector operations to the parts that own them.
#include "usb3/USB3_MM.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "Error.h"
#include "log/Log.h"
#include "transport/usb/UsbDevice.h"
#include "usb3/DeviceInterfaces.h"
#include "usb3/RegisterProtocol.h"
#include "usb3/Registers.h"

using namespace vkvx;
using namespace vkvx::usb3;
using vkvx::usb::UsbEndPoint;

namespace {

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The soft processor's oldest firmware that the version check accepts.
constexpr uint32_t kRequiredNiosVersion = 0xB05;

const char* const kModels[] = {"KVX-P17", "KVX-P11", "KVX-P13", "KVX-P30", "KVX-Q10", "KVX-R20"};

// Looks a name up in kModels by exact match and returns its index, which EnumDevices stores as
// Revision. A name not in the table also gives 0, so it cannot be told apart from "KVX-P17".
uint8_t modelIndexOf(const char* name)
{
    for (uint8_t i = 0; i < 6; ++i) {
        if (std::strcmp(name, kModels[i]) == 0) return i;
    }
    return 0;
}

}  // namespace

// ---- construction -------------------------------------------------------------

USB3_MM::USB3_MM() { VKVX_LOG(log::Info, "USB3_MM mapDevice"); }

// A negative mode only records the identity. Otherwise it autoconfigures, builds the connectors
// with up to two image reloads, checks the soft processor's firmware and loads the test catalogue,
// throwing VKVX_Error at the first step that fails.
USB3_MM::USB3_MM(const VKVX_DEVICE_INFO& info, int32_t mode, bool checkFirmware)
{
    VKVX_DEVICE_INFO record = info;
    // Terminating the copy at 16 and 64 bounds what the %s log reads and what the memcpy calls
    // below take from the caller's strings.
    record.SerialNumber[16] = '\0';
    record.Description[64] = '\0';
    VKVX_LOG(log::Info, "USB3_MM::USB3_MM %s %s", record.SerialNumber, record.Description);
    setColourMode(0);
    std::memcpy(wantedSerial_, record.SerialNumber, 16);
    std::memcpy(modelName_, record.Description, 64);
    // An empty serial skips opening altogether: the identity becomes "UNKNOWN" with Revision 0xFF.
    // With mode >= 0 the check on wantedSerial_ below then throws
    // VKVX_ERROR_FIRMWARE_UPDATE_REQUIRED.
    if (record.SerialNumber[0] == '\0') {
        VKVX_LOG(log::Warning, "Invalid serial number for %s", record.Description);
        std::strcpy(record.SerialNumber, "UNKNOWN");
        record.Revision = 0xFF;
    } else if (!OpenDeviceByName()) {
        VKVX_LOG(log::Error, "Failed to open %s", record.SerialNumber);
        throw VKVX_Error(VKVX_ERROR_OPEN_FAILED);
    }
    copyIdentity(record);
    modelIndex_ = record.Revision;
    if (mode < 0) {
        return;
    }
    if (wantedSerial_[0] == '\0') {
        throw VKVX_Error(VKVX_ERROR_FIRMWARE_UPDATE_REQUIRED);
    }
    // A failed directory read gets one image reload with true as its second argument and one retry
    // before the open is given up.
    if (!Autoconfigure(false)) {
        reInitImage(mode, true);
        if (!Autoconfigure(false)) {
            VKVX_LOG(log::Error, "Autoconfiguration failure");
            throw VKVX_Error(VKVX_ERROR_OPEN_FAILED);
        }
    }
    int32_t kept = 0;
    uint32_t version = 0;
    bool connectorsFound = false;
    // Up to three InitConnectors tries. If try 0 fails, reInitImage(mode, false) runs; if try 1
    // fails, reInitImage(mode, true) runs; a failed try 2 reloads nothing. kept keeps the last
    // reload's result.
    for (int failures = 0; failures < 3; ++failures) {
        if (InitConnectors(&version)) {
            connectorsFound = true;
            break;
        }
        if (failures < 2) {
            kept = reInitImage(mode, failures >= 1);
        }
    }
    if (!connectorsFound) {
        VKVX_LOG(log::Warning, "Frontend not found or unknown");
        throw VKVX_Error(VKVX_ERROR_HARDWARE_FAILURE);
    }
    // A version of 0 skips the check; for example 0xB04 is refused and 0xB05 passes.
    if (checkFirmware && version != 0 && version < kRequiredNiosVersion) {
        VKVX_LOG(log::Warning, "NIOS version mismatch: found %X vs required %X", version, kRequiredNiosVersion);
        throw VKVX_Error(VKVX_ERROR_FIRMWARE_UPDATE_REQUIRED);
    }
    // A negative reload result skips the catalogue. It is thrown as the error code below, after
    // the speed log, as is a negative result from loadTestCatalogue.
    if (kept >= 0) {
        kept = loadTestCatalogue();
    }
    VKVX_LOG(log::Info, "MaxPacketSize: %d USB: 0x%X high: %d ss: %d", int(usb_->ep0MaxPacketSize()),
             unsigned(usb_->bcdUSB()), int(usb_->high_speed), int(usb_->super_speed));
    if (kept < 0) {
        throw VKVX_Error(kept);
    }
    VKVX_LOG(log::Info, "USB3_MM: inputs: %i outputs: %i", int(directory_.sinks().size()),
             int(directory_.sources().size()));
}

USB3_MM::~USB3_MM()
{
    if (usb_ && usb_->IsOpen()) {
        VKVX_LOG(log::Info, "USB3_MM::~USB3_MM Closing %s at USB3_MM::~USB3_MM", usb_->device_name());
        usb_->CloseDevice();
    }
    usb_.reset();
}

VKVX_Device* USB3_MM::CreateDevice(const VKVX_DEVICE_INFO& info, int32_t mode, bool checkFirmware)
{
    return new USB3_MM(info, mode, checkFirmware);
}

uint32_t USB3_MM::GetDeviceType() const { return USB3_MM_DEVICE_ID; }

// Counts every interface found but copies only the first capacity entries. A null devices array
// gives just the count, so a caller can size its array first.
int32_t USB3_MM::EnumDevices(VKVX_DEVICE_INFO* devices, int32_t capacity)
{
    VKVX_LOG(log::Info, "USB3_MM::EnumDevices");
    std::vector<VKVX_DEVICE_INFO> list;
    listDeviceInterfaces(usb::usbBackend(), list);
    int32_t n = 0;
    for (VKVX_DEVICE_INFO& e : list) {
        e.DeviceType = USB3_MM_DEVICE_ID;
        e.Revision = modelIndexOf(e.Description);
        VKVX_LOG(log::Info, "Found device '%s' '%s'", e.Description, e.SerialNumber);
        if (devices && n < capacity) {
            devices[n] = e;
        }
        ++n;
    }
    return n;
}

bool USB3_MM::isModel(const char* name, bool prefixOnly) const
{
    // A prefix match compares the first 7 characters, the length of names such as "KVX-P30", so
    // suffixed model names still match.
    return prefixOnly ? std::strncmp(modelName_, name, 7) == 0 : std::strcmp(modelName_, name) == 0;
}

bool USB3_MM::hasDevice() const { return usb_ && usb_->IsOpen(); }

// ---- open ------------------------------------------------------------------------

bool USB3_MM::findEndpoints()
{
    // Resets the pipe, then reads 256-byte blocks until one fails, at most 64 of them. This
    // discards data left over from an earlier session so that later responses line up with their
    // requests.
    auto flush = [](UsbEndPoint* ep) {
        ep->ResetPipe();
        ep->timeout_ms = 500;
        uint8_t block[256];
        for (int i = 0; i < 64; ++i) {  // stale data is discarded (bounded)
            uint32_t n = sizeof block;
            if (!ep->Transfer(block, &n)) break;
        }
        ep->timeout_ms = 500;
    };
    videoIn_ = usb_->FindEndpoint(EP_VIDEO_IN);
    audioIn_ = usb_->FindEndpoint(EP_AUDIO_IN);
    if (videoIn_) videoIn_->timeout_ms = 500;
    if (audioIn_) audioIn_->timeout_ms = 500;
    UsbEndPoint* mainOut = usb_->FindEndpoint(EP_MAIN_OUT);
    if (mainOut) mainOut->timeout_ms = 500;
    UsbEndPoint* mainIn = usb_->FindEndpoint(EP_MAIN_IN);
    if (mainIn) flush(mainIn);
    // Without their own endpoints, the FX3 transactions go over the main endpoints; this is why
    // the FX3 endpoints do not count toward the result below.
    UsbEndPoint* fx3Out = usb_->FindEndpoint(EP_FX3_OUT);
    if (fx3Out) {
        fx3Out->timeout_ms = 500;
    } else {
        fx3Out = mainOut;
    }
    UsbEndPoint* fx3In = usb_->FindEndpoint(EP_FX3_IN);
    if (fx3In) {
        flush(fx3In);
    } else {
        fx3In = mainIn;
    }
    channels_.bind(mainOut, mainIn, fx3Out, fx3In);
    return videoIn_ && audioIn_ && mainOut && mainIn;
}

// Replaces any open device and searches the indices for wantedSerial_. The index advances only
// when a device fails to open or its serial does not match. Endpoint failures and failed probes
// retry the same index, so a reset or recovered device is opened again.
bool USB3_MM::OpenDeviceByName()
{
    // A device that never presents its endpoints is given up after this many
    // port resets.
    constexpr int kMaxEndpointRetries = 3;
    if (usb_) {
        VKVX_LOG(log::Info, "Closed %s", usb_->device_name());
        usb_->CloseDevice();
        usb_.reset();
    }
    usb_ = std::make_unique<usb::UsbDriverDevice>();
    if (usb_->CountDevices() == 0) {
        return false;
    }
    int attempts = 0;
    int endpointRetries = 0;
    for (int i = 0; i < usb_->CountDevices();) {
        if (!usb_->OpenIndex(i)) {
            ++i;
            continue;
        }
        char serial[17];
        serialFromDescriptor(usb_->serial_number(), serial);
        if (std::strcmp(serial, wantedSerial_) != 0) {
            VKVX_LOG(log::Info, "Skipping %s: SN %s wanted %s", usb_->device_name(), serial, wantedSerial_);
            usb_->CloseDevice();
            ++i;
            continue;
        }
        // Each failure here also raises attempts, so endpoint retries move the recovery stage
        // chosen below. The fourth consecutive failure gives up.
        if (!findEndpoints()) {
            VKVX_LOG(log::Warning, "USB3_MM::OpenDeviceByName Null bulk endpoints at %s [%i]", wantedSerial_, attempts);
            ++attempts;
            if (++endpointRetries > kMaxEndpointRetries) {
                usb_->CloseDevice();
                return false;
            }
            usb_->ResetHubPort();
            usb_->RecyclePort();
            sleepMs(1000);
            continue;
        }
        videoIn_->SetTransferSize(transferSize_);
        audioIn_->SetTransferSize(transferSize_);
        VKVX_LOG(log::Info, "Found %s", wantedSerial_);
        // The short 50 ms timeout makes an unresponsive FPGA fail the probe quickly. Afterwards
        // the channel keeps 100 ms for normal use.
        channels_.mainIn()->timeout_ms = 50;
        uint32_t version = 0;
        int32_t probe = ReadRegister(int32_t(DSB_FPGA_VER), &version, 1);
        channels_.mainIn()->timeout_ms = 100;
        if (probe == 0) {
            VKVX_LOG(log::Info, "Opened %s", usb_->device_name());
            return true;
        }
        // This model gets no recovery: a failed probe ends the open at once.
        if (std::strcmp(usb_->device_name(), "KVX-Q10") == 0) {
            return false;
        }
        // Recovery goes by stage. At attempt 0, a readable FX3 version means USB works, so only
        // the FPGA is reset; otherwise the port is reset. At attempt 1, image 1 is selected. From
        // attempt 2 on, the open fails.
        if (attempts == 0) {
            VKVX_LOG(log::Info, "Trying to recover %s [%i]", wantedSerial_, 1);
            uint32_t fx3 = 0;
            if (ReadFX3(int32_t(FX3_VERSION), &fx3, 1) == 0) {
                VKVX_LOG(log::Info, "FX-3: Version check returned TRUE => USB OK; Reseting FPGA");
                uint32_t reset = FX3_FPGA_RESET_VALUE;
                WriteFX3(int32_t(FX3_FPGA_RESET), &reset, 1);
                sleepMs(1500);
            } else {
                VKVX_LOG(log::Info, "FX-3: Version check returned FALSE => USB Failure; Resetting USB endpoints");
                usb_->ResetHubPort();
                usb_->RecyclePort();
                sleepMs(1000);
            }
        } else if (attempts == 1) {
            uint32_t image = 1;
            WriteRegister(int32_t(IMAGE_CONTROL_BASE + IMAGE_SELECT), &image, 1);
            sleepMs(500);
        } else {
            usb_->CloseDevice();
            return false;
        }
        ++attempts;
    }
    return false;
}


// ---- delegation -----------------------------------------------------------------

int32_t USB3_MM::WriteRegister(int32_t address, uint32_t* values, int32_t count)
{
    return channels_.WriteRegister(address, values, count);
}

int32_t USB3_MM::ReadRegister(int32_t address, uint32_t* values, int32_t count)
{
    return channels_.ReadRegister(address, values, count);
}

int32_t USB3_MM::ReadFifo(int32_t address, void* buffer, uint32_t* bytes)
{
    return channels_.ReadFifo(address, buffer, bytes);
}

int32_t USB3_MM::WriteFifo(int32_t address, const void* buffer, uint32_t bytes)
{
    return channels_.WriteFifo(address, buffer, bytes);
}

int32_t USB3_MM::WriteData(int32_t address, const void* data, int32_t length)
{
    return channels_.WriteData(address, data, length);
}

int32_t USB3_MM::WriteFX3(int32_t address, uint32_t* values, int32_t count)
{
    return channels_.WriteFX3(address, values, count);
}

int32_t USB3_MM::ReadFX3(int32_t address, uint32_t* values, int32_t count)
{
    return channels_.ReadFX3(address, values, count);
}

bool USB3_MM::ReadWord(uint32_t address, uint32_t* value) { return channels_.ReadWord(address, value); }

int32_t USB3_MM::SetTerminalSink(VKVX_TERMINAL_SINK sink)
{
    setTerminalSink(sink);
    return 0;
}

// Reads the module directory over the channels into directory_, which InitConnectors then uses to
// place the connectors.
bool USB3_MM::Autoconfigure(bool reduced) { return directory_.read(channels_, reduced); }

bool USB3_MM::InitConnectors(uint32_t* version)
{
    // KVX-Q10 uses a fixed connector set, and KVX-P30 and KVX-R20 force type 5. The open device's
    // name is used, and modelName_ serves when none is open. version receives the firmware version
    // that the constructor checks.
    FrontEndRules rules;
    rules.fixedSet = isModel("KVX-Q10", true);
    rules.forceType5 = isModel("KVX-P30", true) || isModel("KVX-R20", true);
    rules.deviceName = usb_ ? usb_->device_name() : modelName_;
    return connectors_.build(channels_, directory_, rules, version);
}

int32_t USB3_MM::EnumConnectors(uint32_t* connectors, int32_t capacity)
{
    return connectors_.copyTypes(connectors, capacity);
}

// Always returns 2, the number of capability words, and fills only as many as capacity allows. A
// null caps array just reports the count.
int32_t USB3_MM::GetDeviceCaps(uint32_t* caps, int32_t capacity)
{
    if (caps) {
        if (capacity >= 1) caps[0] = 1;
        if (capacity >= 2) caps[1] = 2;
    }
    return 2;
}
