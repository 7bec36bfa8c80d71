/*
 * Drives the mini-LVDS capture instrument, whose frame geometry comes from the options, not from
 * the device. SetDeviceOption writes each option into a bit field of the three configuration
 * registers and keeps the channel count, colour depth, bytes per line and lines per frame for
 * sizing. StartCapture arms the FPGAs and resets the front end until each reports presence, and
 * only then fixes the FPGA count. GetFrameInfo sizes the raw buffer from the stored geometry.
 * GetFrame then reads each FPGA's byte stream into that buffer in the caller's thread and converts
 * it into the caller's buffer.
 */
#include "ftdi/USB_MLC.h"

#include <algorithm>

#include "device/FtdiChains.h"
#include "ftdi/CommandPacket.h"
#include "ftdi/FrameAssembly.h"
#include "ftdi/USB_LVDS.h"
#include "log/Log.h"

namespace lg = vkvx::log;
using namespace vkvx::ftdi::capture;

USB_MLC::USB_MLC() = default;

USB_MLC::USB_MLC(const VKVX_DEVICE_INFO& info) { copyIdentity(info); }

USB_MLC::USB_MLC(const VKVX_DEVICE_INFO& info, int32_t mode)
{
    // When beginOpen returns false, the constructor stops before it resets the geometry or calls
    // finishOpen.
    if (!beginOpen(info, mode, "New USB_MLC::USB_MLC")) return;
    frameWidth_ = frameHeight_ = 0;
    finishOpen(3);
}

USB_MLC::~USB_MLC() { shutDown(); }

int32_t USB_MLC::EnumDevices(VKVX_DEVICE_INFO* devices, int32_t capacity)
{
    VKVX_LOG(lg::Info, "USB_MLC::EnumDevices");
    const int32_t result = vkvx::ftdi::enumerateInstruments("KVX-E MLC A", VKVX_TYPE_USB_MLC, devices, capacity);
    VKVX_LOG(lg::Info, "USB_MLC::EnumDevices result: %i ", result);
    return result;
}

VKVX_Device* USB_MLC::CreateDevice(const VKVX_DEVICE_INFO& info, int32_t mode, bool)
{
    // Shares the LVDS factory, so an MLC record whose mode is not mini-LVDS video opens as a
    // USB_LVDS.
    return createLvdsOrMlc(VKVX_TYPE_USB_MLC, info, mode);
}

uint32_t USB_MLC::GetDeviceType() const { return VKVX_TYPE_USB_MLC; }

// The mini-LVDS front end reads no data in a worker: GetFrame reads it.
int32_t USB_MLC::WorkerStep() { return 0; }

// ---- options --------------------------------------------------------------------------


int32_t USB_MLC::SetDeviceOption(int32_t id, int32_t value)
{
    // Unlike the LVDS and VX1 classes, this class does not pass options on to its slaves.
    VKVX_LOG(lg::Info, "%s SetOption %i 0x%x", serialNumber(), id, unsigned(value));
    // Both bounds are inclusive.
    auto in = [value](int32_t lo, int32_t hi) { return value >= lo && value <= hi; };
    int32_t st = 0;
    if (sharedOption(id, value, &st)) return st;
    switch (id) {
    case VKVX_OPTION_LINKS:
        if (!in(1, 4)) return VKVX_ERROR_INVALID_PARAMETER;
        // field takes the register, the field width, the shift and the value. The register records
        // only single or multiple channels, but channels_ keeps the exact count (3 is accepted),
        // which sets the FPGA count and the width.
        st = field(kRegConfig, 1, 8, value != 1 ? 1 : 0);
        if (st == 0) channels_ = value;
        return st;
    case VKVX_OPTION_COLOUR_MODE:
        if (!in(0, 1)) return VKVX_ERROR_INVALID_PARAMETER;
        // On this instrument the colour mode is a single bit at bit 0, so only depths 0 and 1 are
        // accepted.
        st = field(kRegConfig, 1, 0, value);
        if (st == 0) {
            colourDepth_ = value;
            setColourMode(value);
        }
        return st;
    case VKVX_OPTION_MLC_CAPTURE_MODE:
        return in(0, 1) ? field(kRegConfig, 1, 9, value) : VKVX_ERROR_INVALID_PARAMETER;
    case VKVX_OPTION_MLC_INVERSION:
        // The inversion pattern fills the 7 bits from bit 1 through bit 7.
        return in(0, 127) ? field(kRegConfig, 7, 1, value) : VKVX_ERROR_INVALID_PARAMETER;
    case VKVX_OPTION_MLC_PAIRS:
        return in(1, 6) ? field(kRegConfig, 3, 12, value) : VKVX_ERROR_INVALID_PARAMETER;
    case VKVX_OPTION_MLC_BYTES_PER_LINE:
        if (!in(0, 65535)) return VKVX_ERROR_INVALID_PARAMETER;
        // Bits 16 to 31 of the config register. The value is kept for frameCount and for the
        // width, which is bytes per line divided by 3.
        st = field(kRegConfig, 16, 16, value);
        if (st == 0) bytesPerLine_ = uint32_t(value);
        return st;
    case VKVX_OPTION_MLC_LINES_PER_FRAME:
        if (!in(0, 65535)) return VKVX_ERROR_INVALID_PARAMETER;
        // Bits 0 to 15 of the second config register; the value becomes the frame height.
        st = field(kRegConfig2, 16, 0, value);
        if (st == 0) linesPerFrame_ = uint32_t(value);
        return st;
    case VKVX_OPTION_MLC_LINE_OFFSET:
        // A signed offset: its 16-bit two's complement lands in bits 16..31.
        return in(-65536, 65535) ? field(kRegConfig2, 16, 16, value) : VKVX_ERROR_INVALID_PARAMETER;
    case VKVX_OPTION_MLC_NO_FRAME_SYNC:
        // The options from here to the line-edge option each set one bit of the third config
        // register, bits 9 down to 3.
        return in(0, 1) ? field(kRegConfig3, 1, 9, value) : VKVX_ERROR_INVALID_PARAMETER;
    case VKVX_OPTION_MLC_SYNC_DELAY:
        return in(0, 1) ? field(kRegConfig3, 1, 8, value) : VKVX_ERROR_INVALID_PARAMETER;
    case VKVX_OPTION_MLC_FRAME_EDGE:
        return in(0, 1) ? field(kRegConfig3, 1, 7, value) : VKVX_ERROR_INVALID_PARAMETER;
    case VKVX_OPTION_MLC_NO_FORCE_LINE_END:
        return in(0, 1) ? field(kRegConfig3, 1, 6, value) : VKVX_ERROR_INVALID_PARAMETER;
    case VKVX_OPTION_MLC_B_USES_A_SYNC:
        return in(0, 1) ? field(kRegConfig3, 1, 5, value) : VKVX_ERROR_INVALID_PARAMETER;
    case VKVX_OPTION_MLC_NO_LINE_SYNC:
        return in(0, 1) ? field(kRegConfig3, 1, 4, value) : VKVX_ERROR_INVALID_PARAMETER;
    case VKVX_OPTION_MLC_LINE_EDGE:
        return in(0, 1) ? field(kRegConfig3, 1, 3, value) : VKVX_ERROR_INVALID_PARAMETER;
    case VKVX_OPTION_MLC_RESET_PAIR:
        // Pairs 1 to 6 are stored as 0 to 5 in bits 0 to 2, so pair 1 writes 0.
        return in(1, 6) ? field(kRegConfig3, 3, 0, value - 1) : VKVX_ERROR_INVALID_PARAMETER;
    case VKVX_OPTION_MLC_RESTART:
        (void)sendPacket(dataChannel_, vkvx::ftdi::kCmdFrontEndReset, vkvx::ftdi::kAllFpgas, 0, 0);
        (void)armFpgas(vkvx::ftdi::kAllFpgas);
        return 0;
    default:
        VKVX_LOG(lg::Warning, "MLC Option ignored: %i", id);
        return VKVX_ERROR_NOT_SUPPORTED;
    }
}

// ---- capture ----------------------------------------------------------------------------

int32_t USB_MLC::StartCapture()
{
    // Slaves are started first, and their results are ignored.
    for (VKVX_Device* s : slaves()) (void)s->StartCapture();
    // Four channels use both FPGAs (mask 3); fewer channels use FPGA 0 only.
    uint8_t mask = channels_ == 4 ? 3 : 1;
    (void)armFpgas(mask);
    // An FPGA that shows its presence bits leaves the mask. Any other pending FPGA triggers a
    // reset of all FPGAs still in the mask. For example, with four channels, if FPGA 0 is present
    // and FPGA 1 is not, a reset goes out with mask 2 and the next round checks again, for five
    // rounds at most.
    for (int round = 0; round < 5 && mask != 0; ++round) {
        for (int fpga = 0; fpga < 2; ++fpga) {
            if (!(mask & fpgaBit(fpga))) continue;
            if (waitRegisterBits(kRegStatus, fpgaBit(fpga), kPresentBits, nullptr) == 0) {
                mask &= uint8_t(~fpgaBit(fpga));
                continue;
            }
            DWORD written = 0;
            const FT_STATUS st = sendPacket(dataChannel_, vkvx::ftdi::kCmdFrontEndReset, mask, 0, 0, &written);
            if (st != FT_OK) {
                VKVX_LOG(lg::Warning, "StartCapture: error sending frontend reset %i written %d", int(st), int(written));
                return VKVX_ERROR_USB_IO;
            }
        }
    }
    if (mask != 0) {
        VKVX_LOG(lg::Warning, "StartCapture error validity timeout: the remaining fpga bits: %x", unsigned(mask));
        return VKVX_ERROR_TIMEOUT;
    }
    // fpgaCount_ changes only on success, so after a timeout GetFrame keeps the previous count.
    fpgaCount_ = channels_ == 4 ? 2 : 1;
    return 0;
}

int32_t USB_MLC::StopCapture() { return 0; }

size_t USB_MLC::frameCount() const
{
    // For example, 1080 lines of 2880 bytes with two channels gives 6,220,800 bytes per FPGA.
    return size_t(linesPerFrame_) * bytesPerLine_ * (channels_ > 1 ? 2 : 1);
}

int32_t USB_MLC::GetFrameInfo(VKVX_FRAME_INFO* info)
{
    const int32_t st = waitRegisterBits(kRegDataReady, fpgaBit(0), kReadyBit, nullptr);
    if (st != 0) {
        VKVX_LOG(lg::Warning, "MLC GetFrameInfo: no validity");
        return st;
    }
    const uint32_t height = linesPerFrame_;
    // Three bytes make a pixel, one line per channel. For example, 2880 bytes per line with two
    // channels gives a width of 1920.
    const uint32_t width = (bytesPerLine_ / 3) * uint32_t(channels_);
    // The raw buffer holds the picture and, whatever the channel count, the
    // bytes GetFrame reads from every FPGA.
    const size_t bytes = std::max(size_t(height) * width * 3, size_t(fpgaCount_) * frameCount());
    // The buffer is replaced only when the geometry or size changes. The geometry is cleared
    // first, so a refused or failed resize leaves none recorded.
    if (width != frameWidth_ || height != frameHeight_ || rawSize() != bytes) {
        frameWidth_ = frameHeight_ = 0;
        if (bytes > kMaxRawBytes) {
            VKVX_LOG(lg::Warning, "MLC GetFrameInfo: a frame of %ux%u does not fit", unsigned(width), unsigned(height));
            return VKVX_ERROR_OUT_OF_MEMORY;
        }
        if (!replaceRawBuffer(bytes)) return VKVX_ERROR_OUT_OF_MEMORY;
        frameWidth_ = width;
        frameHeight_ = height;
    }
    const size_t n = slaves().size();
    // The width is multiplied by the slave count, or by 1 when there are no slaves.
    info->Width = width * uint32_t(n ? n : 1);
    info->Height = height;
    return 0;
}

int32_t USB_MLC::readStream(int fpga, size_t offset, size_t count, size_t* got)
{
    *got = 0;
    while (*got < count) {
        // Each piece is its own bulk-read command followed by FT_Read, so one transfer never asks
        // for more than kMaxBulkRead bytes.
        const DWORD want = DWORD(std::min<size_t>(count - *got, kMaxBulkRead));
        if (sendPacket(dataChannel_, vkvx::ftdi::kCmdBulkRead, fpgaBit(fpga), 0, want) != FT_OK) {
            return VKVX_ERROR_USB_IO;
        }
        DWORD n = 0;
        if (FT_Read(dataChannel_, rawBuffer_ + offset + *got, want, &n) != FT_OK) return VKVX_ERROR_USB_IO;
        *got += std::min<size_t>(n, want);
        // A short piece ends the loop with status 0; the caller compares *got with count.
        if (n < want) break;
    }
    return 0;
}

int32_t USB_MLC::GetFrame(VKVX_FRAME* frame)
{
    VKVX_FRAME_INFO info{};
    int32_t st = GetFrameInfo(&info);
    if (st < 0) return st;

    // MlcInput gathers the geometry and the per-FPGA byte counts that convertMlc lays out by
    // channel count.
    vkvx::ftdi::MlcInput in;
    in.count = frameCount();
    in.fpgas = fpgaCount_;
    in.channels = channels_;
    in.bytesPerLine = bytesPerLine_;
    in.lines = linesPerFrame_;
    size_t outBytes = 0;
    if (!vkvx::ftdi::mlcOutputBytes(in, &outBytes)) return VKVX_ERROR_INVALID_PARAMETER;
    // A null buffer is refused only when there is output to write.
    if (outBytes && !frame->Buffer) return VKVX_ERROR_INVALID_PARAMETER;
    // The caller's buffer, width times height times bytes per element, must hold the whole
    // converted output.
    if (size_t(frame->Width) * frame->Height * frame->BytesPerElement < outBytes) {
        return VKVX_ERROR_INCOMPATIBLE_BUFFERS;
    }
    // The raw buffer must hold one full stream from each FPGA.
    if (size_t(fpgaCount_) * in.count > rawSize()) return VKVX_ERROR_FRAME_SIZE_MISMATCH;

    // A short stream is logged but not failed; the conversion receives the count that actually
    // arrived.
    st = readStream(0, 0, in.count, &in.read[0]);
    if (st < 0) return st;
    if (in.read[0] < in.count) {
        VKVX_LOG(lg::Warning, "FPGA1: Requested: %d Read: %d\n", int(in.count), int(in.read[0]));
    }
    // The second FPGA waits for its own ready bit, and its stream is stored directly after the
    // first FPGA's count of bytes.
    if (fpgaCount_ == 2) {
        st = waitRegisterBits(kRegDataReady, fpgaBit(1), kReadyBit, nullptr);
        if (st != 0) return st;
        st = readStream(1, in.count, in.count, &in.read[1]);
        if (st < 0) return st;
        if (in.read[1] < in.count) {
            VKVX_LOG(lg::Warning, "FPGA2: Requested: %d Read: %d\n", int(in.count), int(in.read[1]));
        }
    }
    in.raw = rawBuffer_;
    // Only colour depths 0 and 1 are converted. For other depths the caller's buffer is left
    // unwritten, but frameDone is still called.
    if (colourDepth_ == 0 || colourDepth_ == 1) {
        st = vkvx::ftdi::convertMlc(in, static_cast<uint8_t*>(frame->Buffer), outBytes);
        if (st < 0) return st;
    }
    return frameDone();
}

int32_t USB_MLC::GetTimingData(int32_t, VKVX_TIMING_DATA*, int32_t) { return VKVX_ERROR_DRIVER_ENTRY_POINT; }

int32_t USB_MLC::EnumConnectors(uint32_t* connectors, int32_t capacity)
{
    // Up to two entries are written as capacity allows, yet the count returned is 1 in every case.
    if (connectors && capacity >= 1) connectors[0] = 0x08;
    if (connectors && capacity >= 2) connectors[1] = 0x400;
    return 1;
}

int32_t USB_MLC::SelectConnector(int32_t) { return 0; }
