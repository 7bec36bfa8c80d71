/*
 * Drives the VX1 capture instrument, whose lanes spread over one, two or four FPGAs. The lanes
 * option sets the active FPGA mask that StartCapture checks for link validity and the FPGA count
 * that GetFrameInfo uses for the width. GetFrameInfo resets the front end until the links lock,
 * reads the format word from FPGA 1, and sizes this instrument's and every slave's buffer.
 * GetFrame reads the sub-frames with frame words, copies flags and counter words into the frame
 * record, and assembles the frame. GetTimingData reads one lane's timing block and hands selectors
 * beyond its own lanes to the slaves.
 */
#include "ftdi/USB_VX1.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "device/FtdiChains.h"
#include "ftdi/CommandPacket.h"
#include "ftdi/FrameAssembly.h"
#include "ftdi/USB_LVDS.h"
#include "log/Log.h"

namespace lg = vkvx::log;
using namespace vkvx::ftdi::capture;

namespace {

constexpr uint32_t kLinkValid = 0x10000000u;     // STAT1 bit 28
constexpr uint32_t kTimingReadyA = 0x02000000u;  // STAT1 bit 25
constexpr uint32_t kTimingReadyB = 0x04000000u;  // STAT1 bit 26
// Keeps the low 22 bits of each frame word copied into the frame record.
constexpr uint32_t kCounterMask = 0x3FFFFFu;
// The number of rounds in StartCapture and of attempts in GetFrameInfo.
constexpr int kTries = 5;

// The frame words travel in the frame record from byte 21 (FrameStamp)
// through byte 52 (the end of Reserved): four words of the master, then four
// of the first slave.
constexpr size_t kWordsAt = offsetof(VKVX_FRAME, FrameStamp);
constexpr size_t kWordsBytes = sizeof(VKVX_FRAME::FrameStamp) + sizeof(VKVX_FRAME::Reserved);
static_assert(kWordsBytes == 32, "eight frame words fill FrameStamp and Reserved");
// The offset is checked only in 64-bit builds.
static_assert(sizeof(void*) != 8 || kWordsAt == 21, "the 64-bit record carries the words from byte 21");

}  // namespace

USB_VX1::USB_VX1() = default;

USB_VX1::USB_VX1(const VKVX_DEVICE_INFO& info, int32_t mode)
{
    // When beginOpen returns false, the constructor stops before it resets the geometry, calls
    // finishOpen or clears the trigger mode.
    if (!beginOpen(info, mode, "New USB_VX1::USB_VX1")) return;
    frameWidth_ = frameHeight_ = 0;
    finishOpen(vkvx::ftdi::kAllFpgas);
    triggerMode_ = 0;
}

USB_VX1::~USB_VX1() { shutDown(); }

int32_t USB_VX1::EnumDevices(VKVX_DEVICE_INFO* devices, int32_t capacity)
{
    VKVX_LOG(lg::Info, "USB_VX1::EnumDevices");
    return vkvx::ftdi::enumerateInstruments("KVX-F VX1 A", VKVX_TYPE_USB_VX1, devices, capacity);
}

VKVX_Device* USB_VX1::CreateDevice(const VKVX_DEVICE_INFO& info, int32_t mode, bool)
{
    // Unlike the LVDS and MLC records, a VX1 record always opens as this class.
    return new USB_VX1(info, mode);
}

uint32_t USB_VX1::GetDeviceType() const { return VKVX_TYPE_USB_VX1; }

// ---- options --------------------------------------------------------------------------


int32_t USB_VX1::SetDeviceOption(int32_t id, int32_t value)
{
    // Slave results are ignored; only the master's status is returned.
    for (VKVX_Device* s : slaves()) (void)s->SetDeviceOption(id, value);
    VKVX_LOG(lg::Info, "%s SetOption %i 0x%x", serialNumber(), id, unsigned(value));
    auto in = [value](int32_t lo, int32_t hi) { return value >= lo && value <= hi; };
    int32_t st = 0;
    if (sharedOption(id, value, &st)) return st;
    switch (id) {
    case VKVX_OPTION_COLOUR_MAPPING:
        // The mapping is written inverted: value 0 sets bit 4 and value 1 clears it.
        return in(0, 1) ? field(kRegConfig, 1, 4, 1 - value) : VKVX_ERROR_INVALID_PARAMETER;
    case VKVX_OPTION_COLOUR_MODE:
        if (!in(0, 3)) return VKVX_ERROR_INVALID_PARAMETER;
        st = field(kRegConfig, 2, 0, value);
        if (st != 0) return st;
        colourDepth_ = value;
        setColourMode(value);
        // The colour depth is also the capture depth.
        return SetDeviceOption(VKVX_OPTION_CAPTURE_DEPTH, value);
    case VKVX_OPTION_LANES:
        if (!in(1, 8)) return VKVX_ERROR_INVALID_PARAMETER;
        // The lane count is stored minus one in bits 12 to 14, so 8 lanes writes 7. lanes_ changes
        // only after a successful write.
        st = field(kRegConfig, 3, 12, value - 1);
        if (st != 0) return st;
        lanes_ = value;
        // One or two lanes use mask 0x2 with one FPGA, three or four use 0x3 with two, and five to
        // eight use 0xF with four.
        if (value <= 2) {
            activeMask_ = 0x2;
            fpgaCount_ = 1;
        } else if (value <= 4) {
            activeMask_ = 0x3;
            fpgaCount_ = 2;
        } else {
            activeMask_ = 0xF;
            fpgaCount_ = 4;
        }
        return 0;
    case VKVX_OPTION_CAPTURE_DEPTH:
        if (!in(0, 3)) return VKVX_ERROR_INVALID_PARAMETER;
        st = field(kRegConfig, 2, 2, value);
        if (st == 0) captureDepth_ = value;
        return st;
    case VKVX_OPTION_MEASUREMENT_MODE:
        return in(0, 1) ? field(kRegConfig, 1, 7, value) : VKVX_ERROR_INVALID_PARAMETER;
    case VKVX_OPTION_HTPDN:
        return in(0, 2) ? field(kRegConfig2, 2, 2, value) : VKVX_ERROR_INVALID_PARAMETER;
    case VKVX_OPTION_LOCKN:
        return in(0, 3) ? field(kRegConfig2, 2, 0, value) : VKVX_ERROR_INVALID_PARAMETER;
    case VKVX_OPTION_LOCKN_DELAY:
        if (!in(0, 671088)) return VKVX_ERROR_INVALID_PARAMETER;
        (void)writeFpgaRegister(kRegConfig3, vkvx::ftdi::kAllFpgas, uint32_t(value) * 100);
        return 0;
    case VKVX_OPTION_VALID_DELAY:
        if (!in(0, 671088)) return VKVX_ERROR_INVALID_PARAMETER;
        (void)writeFpgaRegister(kRegConfig4, vkvx::ftdi::kAllFpgas, uint32_t(value) * 100);
        return 0;
    case VKVX_OPTION_EXT_TRIGGER:
        if (!in(0, 3)) return VKVX_ERROR_INVALID_PARAMETER;
        // Bits 2 to 3 of the sync-role register; triggerMode_ follows only after a successful
        // write.
        st = field(kRegSyncRole, 2, 2, value);
        if (st == 0) triggerMode_ = value;
        return st;
    default:
        VKVX_LOG(lg::Warning, "VX1 Option ignored: %i", id);
        return VKVX_ERROR_NOT_SUPPORTED;
    }
}

// ---- capture ----------------------------------------------------------------------------

int32_t USB_VX1::StartCapture()
{
    VKVX_LOG(lg::Info, "reset in StartCapture");
    (void)armFpgas(vkvx::ftdi::kAllFpgas);
    for (VKVX_Device* s : slaves()) {
        const int32_t st = s->StartCapture();
        if (st < 0) return st;
    }
    uint8_t mask = activeMask_;
    // In each round, the first FPGA without link-valid triggers a reset of every FPGA still in the
    // mask, a 500 ms wait and a re-arm. The loop then breaks into the next round. For example,
    // with mask 0x3, if FPGA 0 is valid and FPGA 1 is not, the reset goes out with 0x2.
    for (int round = 0; round < kTries && mask != 0; ++round) {
        for (int fpga = 0; fpga < 4; ++fpga) {
            if (!(mask & fpgaBit(fpga))) continue;
            uint32_t stat = 0;
            if (waitRegisterBits(kRegStatus, fpgaBit(fpga), kLinkValid, &stat) == 0) {
                mask &= uint8_t(~fpgaBit(fpga));
                continue;
            }
            VKVX_LOG(lg::Info, "USB_VX1::StartCapture reset is needed for %i STAT1 = %04X", int(fpgaBit(fpga)),
                     unsigned(stat));
            VKVX_LOG(lg::Info, "USB_VX1::StartCapture frontend reset for fpga bits %x", unsigned(mask));
            const FT_STATUS st = sendPacket(dataChannel_, vkvx::ftdi::kCmdFrontEndReset, mask, 0, 0);
            if (st != FT_OK) {
                VKVX_LOG(lg::Warning, "USB_VX1::StartCapture error sending frontend reset %i", int(st));
                return VKVX_ERROR_USB_IO;
            }
            sleepMs(500);
            (void)armFpgas(vkvx::ftdi::kAllFpgas);
            break;
        }
    }
    if (mask != 0) {
        VKVX_LOG(lg::Warning, "USB_VX1::StartCapture error validity timeout: the remaining fpga bits: %x",
                 unsigned(mask));
        return VKVX_ERROR_TIMEOUT;
    }
    // A final arm runs only after every active FPGA has shown link-valid.
    return armFpgas(vkvx::ftdi::kAllFpgas);
}

int32_t USB_VX1::StopCapture() { return 0; }

int32_t USB_VX1::GetFrameInfo(VKVX_FRAME_INFO* info)
{
    int32_t st = 0;
    for (int attempt = 0; attempt < kTries; ++attempt) {
        // Every attempt waits on FPGA 1, which is in the active mask for any lane count.
        st = waitRegisterBits(kRegDataReady, fpgaBit(1), kReadyBit, nullptr);
        if (st == 0) break;
        uint32_t stat = 0;
        if (readFpgaRegister(kRegStatus, fpgaBit(1), &stat) != 0) {
            VKVX_LOG(lg::Error, "USB_VX1::GetFrameInfo error reading VKVX_STAT1_REGISTER");
            return VKVX_ERROR_USB_IO;
        }
        VKVX_LOG(lg::Info, "USB_VX1::GetFrameInfo STAT1 %x", unsigned(stat));
        // Side A is status bits 0 to 1 and side B bits 4 to 5; a single lane needs only side A.
        const bool sideA = (stat & 0x03) != 0, sideB = (stat & 0x30) != 0;
        const bool locked = lanes_ == 1 ? sideA : (sideA && sideB);
        if (locked) {
            // With the link locked, status bit 9 gives VKVX_ERROR_TRIGGER_TIMEOUT, bit 2 or bit 6
            // gives VKVX_ERROR_EMPTY_BUFFER, and otherwise the wait's own status is returned.
            if (stat & (1u << 9)) return VKVX_ERROR_TRIGGER_TIMEOUT;
            if (stat & ((1u << 2) | (1u << 6))) return VKVX_ERROR_EMPTY_BUFFER;
            return st;
        }
        // An unlocked link gets a front-end reset on every FPGA and 500 ms to settle before the
        // next attempt.
        VKVX_LOG(lg::Info, "USB_VX1::GetFrameInfo sending frontend reset");
        const FT_STATUS rs = sendPacket(dataChannel_, vkvx::ftdi::kCmdFrontEndReset, vkvx::ftdi::kAllFpgas, 0, 0);
        if (rs != FT_OK) {
            VKVX_LOG(lg::Warning, "USB_VX1::GetFrameInfo error sending frontend reset %i", int(rs));
            return VKVX_ERROR_USB_IO;
        }
        sleepMs(500);
    }
    // A link that never locked has no frame to describe: the wait's status.
    if (st != 0) return st;

    uint32_t format = 0;
    if (readFpgaRegister(kRegFormat, fpgaBit(1), &format) != 0) {
        VKVX_LOG(lg::Error, "USB_VX1::GetFrameInfo error reading VKVX_VID_HRES_REGISTER");
        return VKVX_ERROR_USB_IO;
    }
    expectedFormat_ = format;
    // The FPGA count is recorded together with the format word and handed to the transfer in
    // GetFrame.
    expectedFpgaCount_ = fpgaCount_;
    // For example, a low half of 960 with four FPGAs gives a width of 3840.
    const uint32_t width = (format & 0xFFFF) * uint32_t(fpgaCount_);
    const uint32_t height = format >> 16;
    if (width == 0 || height == 0) {
        VKVX_LOG(lg::Warning, "USB_VX1::GetFrameInfo no picture in format word %08x lanes %i", unsigned(format),
                 lanes_);
        return VKVX_ERROR_NO_SIGNAL;
    }
    // Depths above 1 use two bytes per component, and a single FPGA doubles the size again. For
    // example, 1920 x 1080 at depth 1 on one FPGA needs 12,441,600 bytes.
    const size_t bytes = size_t(colourDepth_ > 1 ? 2 : 1) * (fpgaCount_ == 1 ? 2 : 1) * width * height * 3;
    // The buffer is replaced only when its size differs. An oversized frame or a failed
    // replacement clears the geometry.
    if (bytes > kMaxRawBytes || (rawSize() != bytes && !replaceRawBuffer(bytes))) {
        frameWidth_ = frameHeight_ = 0;
        VKVX_LOG(lg::Error, "USB_VX1::GetFrameInfo (1) VKVX_ERROR_OUT_OF_MEMORY %u %x", unsigned(bytes),
                 unsigned(format));
        return VKVX_ERROR_OUT_OF_MEMORY;
    }
    // The slaves hold buffers of the master's size.
    if (const int32_t sized = sizeChainBuffers(bytes); sized < 0) {
        frameWidth_ = frameHeight_ = 0;
        // Only out-of-memory is logged; other sizing errors are returned without a log entry.
        if (sized == VKVX_ERROR_OUT_OF_MEMORY) VKVX_LOG(lg::Error, "USB_VX1::GetFrameInfo (2) VKVX_ERROR_OUT_OF_MEMORY");
        return sized;
    }
    frameWidth_ = width;
    frameHeight_ = height;
    info->Width = width * uint32_t(1 + slaves().size());
    info->Height = height;
    return 0;
}

void USB_VX1::logReadFault(ReadFault fault, const ReadFaultInfo& i) const
{
    const Transfer& t = transfer();
    switch (fault) {
    case ReadFault::FormatMismatch:
        // Compares the format word that arrived with the sub-frame against the one GetFrameInfo
        // recorded.
        VKVX_LOG(lg::Warning, "VX1 Size mismatch %04x != %04x", unsigned(i.format), unsigned(t.expectedFormat));
        return;
    case ReadFault::DoesNotFit:
        VKVX_LOG(lg::Warning, "FillWorkBuffer: FPGA%d: a sub-frame of %zu bytes does not fit the work buffer of %zu",
                 i.fpga, i.want, i.got);
        return;
    case ReadFault::WriteFailed:
        VKVX_LOG(lg::Warning, "FillWorkBuffer: FPGA %d transfer FT_Write failed", i.fpga);
        return;
    case ReadFault::ReadFailed:
        VKVX_LOG(lg::Warning,
                 "FillWorkBuffer: FT_Read failed. m_nSubframeSize = %04X i = %i m_nRead[i] = %i nr0 = %i "
                 "ftStatus = %i",
                 unsigned(t.subFrameSize), i.fpga, int(t.fill[i.fpga]), int(i.got), int(i.ftStatus));
        return;
    case ReadFault::ShortRead:
        VKVX_LOG(lg::Warning, "FillWorkBuffer: FPGA%d: Requested: %d Read: %d", i.fpga, int(i.want), int(i.got));
        return;
    case ReadFault::ShortTotal:
        VKVX_LOG(lg::Warning, "FillWorkBuffer: FPGA%d: Requested: %d Read: %d Total amount: %d", i.fpga, int(i.want),
                 int(i.got), int(i.want));
        return;
    }
}

void USB_VX1::logFillStatus(bool master, const char* serial, int32_t status) const
{
    VKVX_LOG(lg::Info, master ? "(master) %s m_nFillStatus %i" : "(slave) %s m_nFillStatus %i", serial, int(status));
}

int32_t USB_VX1::WorkerStep() { return readSubFrames(); }

int32_t USB_VX1::GetFrame(VKVX_FRAME* frame)
{
    VKVX_FRAME_INFO info{};
    int32_t st = GetFrameInfo(&info);
    if (st < 0) return st;
    vkvx::ftdi::AssemblyInput in;
    size_t outBytes = 0;
    st = planChainFrame("USB_VX1", vkvx::ftdi::ChainOrder::Vx1, info, *frame, frameWidth_, frameHeight_, fpgaCount_,
                        colourDepth_, &in, &outBytes);
    if (st < 0) return st;

    Transfer t;
    t.subFrameSize = in.subFrameSize;
    t.expectedFormat = expectedFormat_;
    // The FPGA count and frame words make readChainFrame check and collect the four frame words of
    // each instrument.
    t.expectedFpgaCount = expectedFpgaCount_;
    t.frameWords = true;
    st = readChainFrame(t);
    if (st < 0) return st;

    // Flags and frame words of this frame.
    const uint32_t w0 = transfer().words[0];
    // Bit 0 of Flags comes from bit 31 of the first word and bit 1 from bit 30. For example,
    // 0x40000000 gives Flags 2.
    frame->Flags = (w0 >> 31 & 1u) | (w0 >> 30 & 1u) << 1;
    uint8_t words[kWordsBytes] = {};
    // The master's four words fill bytes 0 to 15 and the first slave's fill bytes 16 to 31, in
    // host byte order. Without a slave, the upper half stays zero.
    for (int i = 0; i < 4; ++i) {
        const uint32_t m = transfer().words[i] & kCounterMask;
        std::memcpy(words + 4 * i, &m, 4);
        if (chain().size() > 1) {
            const uint32_t s = chain()[1]->transfer().words[i] & kCounterMask;
            std::memcpy(words + 16 + 4 * i, &s, 4);
        }
    }
    // The bytes are copied through the raw record at the FrameStamp offset, so they span both
    // FrameStamp and Reserved.
    std::memcpy(reinterpret_cast<uint8_t*>(frame) + kWordsAt, words, kWordsBytes);

    return assembleChainFrame(in, frame, outBytes);
}

// ---- timing measurement -------------------------------------------------------------

int32_t USB_VX1::GetTimingData(int32_t selector, VKVX_TIMING_DATA* data, int32_t capacity)
{
    // A negative selector returns 0 without any transfer; a null data pointer just reports the
    // value count.
    if (selector < 0) return 0;
    if (!data) return kTimingValues;
    // Each slave takes the next lanes_ selectors, using the master's lane count for every slave.
    // For example, with lanes_ 4, selector 9 becomes 5 and then 1, which goes to the second slave.
    if (selector >= lanes_) {
        int32_t i = selector;
        for (VKVX_Device* s : slaves()) {
            i -= lanes_;
            if (i < lanes_) return s->GetTimingData(i, data, capacity);
        }
        return VKVX_ERROR_INVALID_PARAMETER;
    }
    // The FPGA of the lane pair: the (selector / 2)-th active one.
    int fpga = -1;
    // For example, selector 3 is pair 1, so it uses the second active FPGA.
    for (int f = 0, seen = 0; f < 4; ++f) {
        if (!(activeMask_ & fpgaBit(f))) continue;
        if (seen++ == selector / 2) {
            fpga = f;
            break;
        }
    }
    if (fpga < 0) return VKVX_ERROR_INVALID_PARAMETER;
    // Even selectors use side A and odd selectors side B, each with its own timing-ready bit,
    // ready register and commands.
    const bool useA = selector % 2 == 0;
    const uint8_t sel = fpgaBit(fpga);

    uint32_t stat = 0;
    int32_t st = waitRegisterBits(kRegStatus, sel, useA ? kTimingReadyA : kTimingReadyB, &stat);
    if (st != 0) {
        VKVX_LOG(lg::Warning, "GetTimingData (3) %i of %i cs %u fpga %x useA %i res %i", selector, lanes_,
                 unsigned(stat), unsigned(sel), int(useA), st);
        return st;
    }
    uint32_t ready = 0;
    st = waitRegisterBits(useA ? kRegDataReady : kRegDataReadyB, sel, kReadyBit, &ready);
    if (st != 0) {
        VKVX_LOG(lg::Warning, "GetTimingData (4) %i of %i fpga %x useA %i res %i", selector, lanes_, unsigned(sel),
                 int(useA), st);
        return st;
    }
    // The block length comes from the masked ready word of the chosen side.
    const uint32_t length = ready & kLengthMask;
    // A block longer than one bulk read is not a timing block.
    if (length > kMaxBulkRead) {
        VKVX_LOG(lg::Warning, "GetTimingData: FPGA %d: block of %u bytes refused", fpga, unsigned(length));
        return VKVX_ERROR_USB_IO;
    }
    // The vector holds at least kTimingValues words, zero-filled, so the copy below never reads
    // past it.
    std::vector<uint8_t> block(std::max<size_t>(length, kTimingValues * 4), 0);
    if (length > 0) {
        if (sendPacket(dataChannel_, useA ? uint8_t(vkvx::ftdi::kCmdBulkRead) : kCmdBulkReadB, sel, 0, length) != FT_OK) {
            VKVX_LOG(lg::Warning, "GetTimingData: FPGA transfer FT_Write failed");
            return VKVX_ERROR_USB_IO;
        }
        DWORD got = 0;
        if (FT_Read(dataChannel_, block.data(), length, &got) != FT_OK) {
            VKVX_LOG(lg::Warning, "GetTimingData: FT_Read failed.");
            return VKVX_ERROR_USB_IO;
        }
        // A timing block must arrive whole; any short read fails the call.
        if (got != length) {
            VKVX_LOG(lg::Warning, "GetTimingData: FPGA %d: Requested: %d Read: %d", fpga, int(length), int(got));
            return VKVX_ERROR_USB_IO;
        }
    }
    // The side's frame-done command is sent even when the block was empty.
    if (sendPacket(dataChannel_, useA ? uint8_t(vkvx::ftdi::kCmdFrameDone) : kCmdFrameDoneB, sel, 0, 0) != FT_OK) {
        VKVX_LOG(lg::Warning, "GetTimingData (6): FPGA next FT_Write failed");
        return VKVX_ERROR_USB_IO;
    }
    // Words the block did not carry stay 0.
    const int32_t n = std::min(capacity, kTimingValues);
    for (int32_t j = 0; j < n; ++j) {
        uint32_t v = 0;
        std::memcpy(&v, block.data() + 4 * size_t(j), 4);
        data[j].Id = uint16_t(j);
        data[j].Value = v;
    }
    return kTimingValues;
}

int32_t USB_VX1::EnumConnectors(uint32_t* connectors, int32_t capacity)
{
    // Up to two entries are written as capacity allows, yet the count returned is 1 in every case.
    if (connectors && capacity >= 1) connectors[0] = 0x10;
    if (connectors && capacity >= 2) connectors[1] = 0x400;
    return 1;
}

int32_t USB_VX1::SelectConnector(int32_t) { return 0; }
