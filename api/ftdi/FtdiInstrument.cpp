#include "ftdi/FtdiInstrument.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "Error.h"
#include "device/Firmware.h"
#include "device/Plugin.h"
#include "device/Registry.h"
#include "ftdi/CaptureRegisters.h"
#include "ftdi/jtag/JtagPlayer.h"
#include "log/Log.h"
#include "transport/ftdi/D2xx.h"

namespace {

// Register 4 (FPGA select 1): the identifier of the configuration the FPGAs
// run.  Register 0x30 (FPGA select 3): the sync role, 0 master, 1 slave.
constexpr uint16_t kIdentifierRegister = 0x0004;
constexpr uint8_t kIdentifierSelect = 1;
constexpr uint8_t kSyncRoleSelect = 3;

// A file of this name in the current directory stops the FPGAs from being
// programmed (a bench whose FPGAs are configured by other means).
constexpr const char* kNoProgramFile = "!etlavr314.wpk";

// The first 4 bytes of a firmware Id as the FPGA reports them in register 4.
uint32_t idWord(const char* id)
{
    return uint32_t(uint8_t(id[0])) | uint32_t(uint8_t(id[1])) << 8 | uint32_t(uint8_t(id[2])) << 16 |
           uint32_t(uint8_t(id[3])) << 24;
}

bool noProgramFilePresent()
{
    std::FILE* f = std::fopen(kNoProgramFile, "r");
    if (!f) return false;
    std::fclose(f);
    return true;
}

}  // namespace

FtdiInstrument::~FtdiInstrument() { shutDown(); }

const VKVX_FIRMWARE_IMAGE* FtdiInstrument::firmwareFor(int32_t mode)
{
    const VKVX_FIRMWARE_IMAGE* fw = vkvx::firmware::get(GetDeviceType(), mode, revision());
    if (fw) return fw;
    VKVX_LOG(vkvx::log::Info, "%s No native firmware for mode %i and revision %i", serialNumber(), mode,
             int(revision()));
    fw = vkvx::plugins::firmwareLookup(*this, mode, revision());
    if (fw) {
        VKVX_LOG(vkvx::log::Info, "%s Found plugin firmware for mode %i and revision %i: %x", serialNumber(), mode,
                 int(revision()), unsigned(idWord(fw->Id)));
    }
    return fw;
}

void FtdiInstrument::openInstrument(const VKVX_DEVICE_INFO& info, int32_t mode)
{
    copyIdentity(info);
    const VKVX_FIRMWARE_IMAGE* fw = firmwareFor(mode);
    if (!fw) throw VKVX_Error(VKVX_ERROR_MODE_NOT_SUPPORTED);

    // The data channel (the instrument's serial number).
    if (FT_OpenEx(const_cast<char*>(serialNumber()), FT_OPEN_BY_SERIAL_NUMBER, &dataChannel_) != FT_OK ||
        !dataChannel_) {
        dataChannel_ = nullptr;
        VKVX_LOG(vkvx::log::Warning, "USB_MLC::USB_LVDS 1");
        throw VKVX_Error(VKVX_ERROR_OPEN_FAILED);
    }
    setUpDataChannel();

    // FPGAs that already run this firmware are left as they are.
    uint32_t running = 0;
    const bool loaded =
        readFpgaRegister(kIdentifierRegister, kIdentifierSelect, &running) == 0 && running == idWord(fw->Id);
    if (!loaded) {
        FT_SetBitMode(dataChannel_, 0, FT_BITMODE_RESET);
        FT_SetBitMode(dataChannel_, 0, FT_BITMODE_MPSSE);
        std::string controlSerial(serialNumber());
        if (!controlSerial.empty()) controlSerial.back() = 'B';
        if (FT_OpenEx(controlSerial.data(), FT_OPEN_BY_SERIAL_NUMBER, &controlChannel_) != FT_OK ||
            !controlChannel_) {
            controlChannel_ = nullptr;
            VKVX_LOG(vkvx::log::Warning, "USB_MLC::USB_LVDS 2");
            closeChannels();
            throw VKVX_Error(VKVX_ERROR_OPEN_FAILED);
        }
        if (noProgramFilePresent()) {
            VKVX_LOG(vkvx::log::Info, "Not loading firmware '%s', noprog file is present", serialNumber());
        } else {
            char id[5] = {};
            std::memcpy(id, fw->Id, 4);
            VKVX_LOG(vkvx::log::Info, "Loading firmware %s to '%s'", id, controlSerial.c_str());
            int32_t status;
            {
                JtagPlayer player(controlChannel_);
                status = ProgramFirmware(&player, mode);
            }
            if (status < 0) {
                closeChannels();
                throw VKVX_Error(status);
            }
        }
        setUpDataChannel();
    }

    // This instrument is a master (or stands alone).
    writeFpgaRegister(vkvx::ftdi::capture::kRegSyncRole, kSyncRoleSelect, 0);
    opened_ = true;

    // The slaves of the chain.  Each is opened from a copy of its record
    // without the link: the master opens the whole chain, and a slave that
    // followed the link as well would open the instruments behind it a
    // second time (they are already held by the first).
    try {
        size_t count = 0;
        for (const VKVX_DEVICE_INFO* next = info.NextSlave; next; next = next->NextSlave) {
            // A chain longer than any bench, or one that runs in a circle, is
            // a corrupted record.
            if (++count > 64) throw VKVX_Error(VKVX_ERROR_DEVICE_NOT_RECOGNIZED);
            VKVX_DEVICE_INFO one = *next;
            one.NextSlave = nullptr;
            one.SlaveCount = 0;
            VKVX_Device* created = vkvx::Registry::instance().create(one, mode, true);
            if (!created) throw VKVX_Error(VKVX_ERROR_OPEN_FAILED);
            addSlave(created);
            auto* instrument = dynamic_cast<FtdiInstrument*>(created);
            if (!instrument) throw VKVX_Error(VKVX_ERROR_DEVICE_NOT_RECOGNIZED);
            instrument->writeFpgaRegister(vkvx::ftdi::capture::kRegSyncRole, kSyncRoleSelect, 1);
        }
    } catch (const VKVX_Error&) {
        shutDown();
        throw;
    } catch (const std::bad_alloc&) {
        shutDown();
        throw VKVX_Error(VKVX_ERROR_OUT_OF_MEMORY);
    }
}

bool FtdiInstrument::beginOpen(const VKVX_DEVICE_INFO& info, int32_t mode, const char* message)
{
    if (mode == -1) {
        copyIdentity(info);
        return false;
    }
    VKVX_LOG(vkvx::log::Info, "%s", message);
    openInstrument(info, mode);
    return true;
}

void FtdiInstrument::finishOpen(uint8_t armMask)
{
    collectChain();
    startWorker();
    (void)armFpgas(armMask);
}

bool FtdiInstrument::sharedOption(int32_t id, int32_t value, int32_t* status)
{
    switch (id) {
    case VKVX_OPTION_FIRMWARE_LOADED:
        *status = 0;
        return true;
    case 4:
        *status = value < 0 || value > 6 ? VKVX_ERROR_INVALID_PARAMETER : 0;
        if (*status == 0) option4_ = value;
        return true;
    case VKVX_OPTION_TIMEOUT:
        *status = value < 0 ? VKVX_ERROR_INVALID_PARAMETER : 0;
        if (*status == 0) setTimeoutMs(value);
        return true;
    default:
        return false;
    }
}

void FtdiInstrument::shutDown()
{
    destroySlaves();
    // The worker ends before the buffer and the channels it uses go.
    stopWorker();
    delete[] rawBuffer_;
    rawBuffer_ = nullptr;
    rawSize_ = 0;
    closeChannels();
    opened_ = false;
}

bool FtdiInstrument::replaceRawBuffer(size_t bytes)
{
    uint8_t* fresh = new (std::nothrow) uint8_t[bytes == 0 ? 1 : bytes]();
    if (!fresh) return false;
    delete[] rawBuffer_;
    rawBuffer_ = fresh;
    rawSize_ = bytes;
    return true;
}

int32_t FtdiInstrument::dropPartialFrame(int32_t status)
{
    if (status == VKVX_ERROR_USB_IO || status == VKVX_ERROR_FRAME_SIZE_MISMATCH) {
        VKVX_LOG(vkvx::log::Info, "%s: frame dropped after status %i", serialNumber(), status);
        frameDone();
    }
    return status;
}

FtdiInstrument* FtdiInstrument::slave(size_t i) const
{
    const auto& all = slaves();
    return i < all.size() ? dynamic_cast<FtdiInstrument*>(all[i]) : nullptr;
}

void FtdiInstrument::closeChannels()
{
    if (dataChannel_) {
        FT_Close(dataChannel_);
        dataChannel_ = nullptr;
    }
    if (controlChannel_) {
        FT_Close(controlChannel_);
        controlChannel_ = nullptr;
    }
}
