/*
 * Drives the LVDS capture instrument, and also provides the command-packet sender and the LVDS or
 * mini-LVDS class choice that the other FTDI capture classes share. Each option goes to every
 * slave first, then to the base class's shared handler, and only then to the LVDS register fields.
 * StartCapture checks both FPGAs for presence and arms the ones that answered. GetFrameInfo reads
 * the format word from FPGA 0 and sizes every buffer in the chain. GetFrame plans the chain
 * layout, reads the sub-frames through the base-class transfer and assembles one wide frame;
 * WorkerStep does the reading in the worker thread.
 */
#include "ftdi/USB_LVDS.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "Error.h"
#include "device/Firmware.h"
#include "device/FtdiChains.h"
#include "device/Plugin.h"
#include "ftdi/CommandPacket.h"
#include "ftdi/FrameAssembly.h"
#include "ftdi/USB_MLC.h"
#include "log/Log.h"

namespace lg = vkvx::log;
using namespace vkvx::ftdi::capture;

namespace vkvx::ftdi::capture {

// *written gets the byte count even when the call fails. For example, a write that moves only 8
// bytes of the packet comes back as FT_IO_ERROR with *written set to 8.
FT_STATUS sendPacket(FT_HANDLE channel, uint8_t command, uint8_t select, uint16_t reg, uint32_t value,
                     DWORD* written)
{
    CommandPacket p = buildPacket(command, select, reg, value);
    DWORD n = 0;
    // A null channel writes nothing: the status is FT_INVALID_HANDLE and the count stays 0.
    FT_STATUS st = channel ? FT_Write(channel, p.data(), DWORD(p.size()), &n) : FT_STATUS(FT_INVALID_HANDLE);
    if (written) *written = n;
    if (st == FT_OK && n != p.size()) st = FT_IO_ERROR;
    return st;
}

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

VKVX_Device* createLvdsOrMlc(uint32_t type, const VKVX_DEVICE_INFO& info, int32_t mode)
{
    if (mode == -1) return new USB_MLC(info);
    // The built-in firmware table is checked first; the plugins are searched only when that table
    // has no record for this type, revision and mode.
    const VKVX_OPERATION_MODE* m = vkvx::firmware::builtInMode(type, mode, info.Revision);
    if (!m) m = vkvx::plugins::modeLookup(type, info.Description, mode);
    // A mode found in neither place also opens as a USB_LVDS.
    if (m && m->ModeType == VKVX_MODE_TYPE_MLC_CAPTURE) return new USB_MLC(info, mode);
    return new USB_LVDS(info, mode);
}

}  // namespace vkvx::ftdi::capture

USB_LVDS::USB_LVDS() = default;

USB_LVDS::USB_LVDS(const VKVX_DEVICE_INFO& info, int32_t mode)
{
    // When beginOpen returns false, the constructor stops before it resets the geometry or calls
    // finishOpen.
    if (!beginOpen(info, mode, "New USB_LVDS::USB_LVDS")) return;
    frameWidth_ = frameHeight_ = 0;
    expectedFormat_ = 0;
    finishOpen(3);
}

USB_LVDS::~USB_LVDS() { shutDown(); }

// ---- enumeration and creation ----------------------------------------------------

int32_t USB_LVDS::EnumDevices(VKVX_DEVICE_INFO* devices, int32_t capacity)
{
    VKVX_LOG(lg::Info, "USB_LVDS::EnumDevices");
    const int32_t result = vkvx::ftdi::enumerateInstruments("KVX-E LV A", VKVX_TYPE_USB_LVDS, devices, capacity);
    VKVX_LOG(lg::Info, "USB_LVDS::EnumDevices result: %i ", result);
    return result;
}

VKVX_Device* USB_LVDS::CreateDevice(const VKVX_DEVICE_INFO& info, int32_t mode, bool)
{
    // Because both classes use the same factory, an LVDS record whose mode is mini-LVDS video
    // opens as a USB_MLC.
    return createLvdsOrMlc(VKVX_TYPE_USB_LVDS, info, mode);
}

uint32_t USB_LVDS::GetDeviceType() const { return VKVX_TYPE_USB_LVDS; }

// ---- options --------------------------------------------------------------------------

int32_t USB_LVDS::SetDeviceOption(int32_t id, int32_t value)
{
    // Slave results are ignored; only the master's status is returned.
    for (VKVX_Device* s : slaves()) (void)s->SetDeviceOption(id, value);
    int32_t st = 0;
    // When sharedOption claims the id, its status is the result and the cases below are skipped.
    if (sharedOption(id, value, &st)) return st;
    switch (id) {
    case VKVX_OPTION_LINKS:
        if (value < 1 || value > 4) return VKVX_ERROR_INVALID_PARAMETER;
        // Bit 8 is set for 2 to 4 links and cleared for a single link. Only four links give two
        // FPGAs: value 2 sets bit 8 but keeps fpgaCount_ at 1. Until this option succeeds,
        // fpgaCount_ stays 0 and GetFrame answers VKVX_ERROR_NO_SIGNAL.
        st = modifyRegisterBits(kRegConfig, 1, 8, value != 1 ? 1 : 0);
        if (st == 0) fpgaCount_ = value == 4 ? 2 : 1;
        return st;
    case VKVX_OPTION_COLOUR_MAPPING:
        if (value < 0 || value > 1) return VKVX_ERROR_INVALID_PARAMETER;
        st = modifyRegisterBits(kRegConfig, 1, 4, uint32_t(value));
        if (st == 0) colourMapping_ = value;
        return st;
    case VKVX_OPTION_COLOUR_MODE:
        if (value < 0 || value > 3) return VKVX_ERROR_INVALID_PARAMETER;
        // The colour depth changes only after the 2-bit field at bit 0 is written, so a failed
        // write leaves the old depth and colour mode.
        st = modifyRegisterBits(kRegConfig, 2, 0, uint32_t(value));
        if (st == 0) {
            colourDepth_ = value;
            setColourMode(value);
        }
        return st;
    default:
        VKVX_LOG(lg::Warning, "LVDS Option ignored: %i", id);
        return VKVX_ERROR_NOT_SUPPORTED;
    }
}

// ---- capture ----------------------------------------------------------------------------

int32_t USB_LVDS::StartCapture()
{
    for (VKVX_Device* s : slaves()) (void)s->StartCapture();
    uint8_t present = 0;
    int found = 0;
    // Both FPGAs are probed whatever fpgaCount_ says. A failed register read aborts with
    // VKVX_ERROR_USB_IO before anything is armed.
    for (int fpga = 0; fpga < 2; ++fpga) {
        uint32_t v = 0;
        if (readFpgaRegister(kRegStatus, fpgaBit(fpga), &v) != 0) return VKVX_ERROR_USB_IO;
        if (v & kPresentBits) {
            present |= fpgaBit(fpga);
            ++found;
        }
    }
    // A count mismatch is only logged. For example, with fpgaCount_ 2 and only FPGA 0 answering,
    // just FPGA 0's bit is armed.
    if (found != fpgaCount_) VKVX_LOG(lg::Warning, "Expected FPGA %i found %i", fpgaCount_, found);
    return armFpgas(present);
}

int32_t USB_LVDS::StopCapture() { return 0; }

int32_t USB_LVDS::GetFrameInfo(VKVX_FRAME_INFO* info)
{
    // Only FPGA 0's ready bit is awaited; a timeout or error status is handed back unchanged.
    int32_t st = waitRegisterBits(kRegDataReady, fpgaBit(0), kReadyBit, nullptr);
    if (st != 0) {
        VKVX_LOG(lg::Warning, "LVDS GetFrameInfo: no validity");
        return st;
    }
    uint32_t format = 0;
    // A format word that did not arrive would size the frame from nothing.
    if (readFpgaRegister(kRegFormat, fpgaBit(0), &format) != 0) return VKVX_ERROR_USB_IO;
    // The format word is stored before it is checked; GetFrame passes it to the transfer as the
    // expected format.
    expectedFormat_ = format;
    // The low 16 bits give the width per FPGA and the high 16 bits the height. For example,
    // 0x04380780 gives 1920 x 1080, and 3840 x 1080 with two FPGAs.
    const uint32_t width = (format & 0xFFFF) * (fpgaCount_ == 2 ? 2 : 1);
    const uint32_t height = format >> 16;
    if (width == 0 || height == 0) {
        VKVX_LOG(lg::Warning, "LVDS GetFrameInfo: no picture in format word %08x", unsigned(format));
        return VKVX_ERROR_NO_SIGNAL;
    }
    // Colour depths 0 and 1 use one byte per component, higher depths two, with three components
    // per pixel. For example, 1920 x 1080 at depth 1 needs 6,220,800 bytes.
    const size_t bytes = size_t(colourDepth_ < 2 ? 1 : 2) * width * height * 3;
    if (bytes > kMaxRawBytes) {
        // The geometry is cleared so that a later GetFrame cannot plan with the size of an earlier
        // frame.
        frameWidth_ = frameHeight_ = 0;
        VKVX_LOG(lg::Warning, "LVDS GetFrameInfo: a frame of %ux%u does not fit", unsigned(width), unsigned(height));
        return VKVX_ERROR_OUT_OF_MEMORY;
    }
    // Every instrument of the chain holds a buffer of this size.
    if (const int32_t sized = sizeChainBuffers(bytes); sized < 0) {
        frameWidth_ = frameHeight_ = 0;
        return sized;
    }
    frameWidth_ = width;
    frameHeight_ = height;
    // The reported width covers the master and every slave side by side.
    info->Width = width * uint32_t(1 + slaves().size());
    info->Height = height;
    return 0;
}

void USB_LVDS::logReadFault(ReadFault fault, const ReadFaultInfo& i) const
{
    const Transfer& t = transfer();
    switch (fault) {
    case ReadFault::DoesNotFit:
        VKVX_LOG(lg::Warning, "FPGA%d: a sub-frame of %zu bytes does not fit the work buffer of %zu", i.fpga, i.want,
                 i.got);
        return;
    case ReadFault::WriteFailed:
        VKVX_LOG(lg::Warning, "GetFrame: FPGA %d transfer FT_Write failed", i.fpga);
        return;
    case ReadFault::ReadFailed:
        VKVX_LOG(lg::Warning, "FT_Read failed.");
        return;
    case ReadFault::ShortRead:
        // The last figure is the number of bytes of the sub-frame that are still missing, taken
        // from the transfer's fill for this FPGA.
        VKVX_LOG(lg::Warning, "FPGA%d: Requested: %d Read: %d nLeft: %d", i.fpga, int(i.want), int(i.got),
                 int(t.subFrameSize - t.fill[i.fpga]));
        return;
    case ReadFault::ShortTotal:
        VKVX_LOG(lg::Warning, "FPGA%d: Requested: %d Read: %d Total amount: %d", i.fpga, int(i.want), int(i.got),
                 int(i.want));
        return;
    case ReadFault::FormatMismatch:
        // The LVDS class logs nothing for a format mismatch.
        return;
    }
}

int32_t USB_LVDS::WorkerStep() { return readSubFrames(); }

int32_t USB_LVDS::GetFrame(VKVX_FRAME* frame)
{
    VKVX_FRAME_INFO info{};
    int32_t st = GetFrameInfo(&info);
    if (st < 0) return st;
    // fpgaCount_ is 0 until the links option has been applied.
    if (fpgaCount_ == 0) return VKVX_ERROR_NO_SIGNAL;
    vkvx::ftdi::AssemblyInput in;
    size_t outBytes = 0;
    // planChainFrame checks the caller's frame against info and fills the assembly input and the
    // output byte count.
    st = planChainFrame("USB_LVDS", vkvx::ftdi::ChainOrder::Lvds, info, *frame, frameWidth_, frameHeight_, fpgaCount_,
                        colourDepth_, &in, &outBytes);
    if (st < 0) return st;

    // The transfer carries the sub-frame size and the expected format word into readChainFrame;
    // the LVDS class asks for no frame words.
    Transfer t;
    t.subFrameSize = in.subFrameSize;
    t.expectedFormat = expectedFormat_;
    st = readChainFrame(t);
    if (st < 0) return st;
    return assembleChainFrame(in, frame, outBytes);
}

int32_t USB_LVDS::GetTimingData(int32_t, VKVX_TIMING_DATA*, int32_t) { return VKVX_ERROR_DRIVER_ENTRY_POINT; }

int32_t USB_LVDS::EnumConnectors(uint32_t* connectors, int32_t capacity)
{
    // Up to two entries are written as capacity allows, yet the count returned is 1 in every case.
    if (connectors && capacity >= 1) connectors[0] = 0x04;
    if (connectors && capacity >= 2) connectors[1] = 0x400;
    return 1;
}

// The instrument has one input: nothing to select.
int32_t USB_LVDS::SelectConnector(int32_t) { return 0; }
