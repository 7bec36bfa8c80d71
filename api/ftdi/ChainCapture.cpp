// One frame read over a sync chain: each instrument's worker thread reads its
// FPGAs' sub-frames into its own raw buffer while the master's caller waits,
// then the master assembles the wide frame from all raw buffers.
#include <algorithm>
#include <cstring>

#include "ftdi/CaptureRegisters.h"
#include "device/FtdiRegisters.h"
#include "ftdi/CommandPacket.h"
#include "ftdi/FtdiInstrument.h"
#include "log/Log.h"
#include "transport/ftdi/D2xx.h"

using namespace vkvx::ftdi::capture;

// Both log hooks have empty bodies, so the fault details and fill statuses passed to them by the
// read paths are dropped.
void FtdiInstrument::logReadFault(ReadFault, const ReadFaultInfo&) const {}
void FtdiInstrument::logFillStatus(bool, const char*, int32_t) const {}

// Reads each FPGA named in transfer_.fpgaMask, from 0 to 3. For each one it waits for the ready
// bit, checks the format word and the part count, and optionally reads the frame word. It then
// pulls the sub-frame into rawBuffer_ at fpga * subFrameSize. The first nonzero status stops the
// loop and is also stored in transfer_.status.
int32_t FtdiInstrument::readSubFrames()
{
    Transfer& t = transfer_;
    // Frame words of FPGAs that are skipped, or that come after an error, therefore stay 0.
    std::memset(t.words, 0, sizeof t.words);
    int32_t st = 0;
    for (int fpga = 0; fpga < 4 && st == 0; ++fpga) {
        if (!(t.fpgaMask & fpgaBit(fpga))) continue;
        // The loop ends on the first nonzero status from this wait.
        st = waitRegisterBits(kRegDataReady, fpgaBit(fpga), kReadyBit, nullptr);
        if (st != 0) break;
        uint32_t format = 0;
        if (readFpgaRegister(kRegFormat, fpgaBit(fpga), &format) != 0) {
            st = VKVX_ERROR_USB_IO;
            break;
        }
        // An expectedFpgaCount of 0 turns off the part-count check, leaving only the exact format
        // comparison.
        if (format != t.expectedFormat || (t.expectedFpgaCount != 0 && framePartCount() != t.expectedFpgaCount)) {
            logReadFault(ReadFault::FormatMismatch, {fpga, 0, 0, format, 0});
            st = VKVX_ERROR_FRAME_SIZE_MISMATCH;
            break;
        }
        if (t.frameWords && readFpgaRegister(kRegFrameWord, fpgaBit(fpga), &t.words[fpga]) != 0) {
            st = VKVX_ERROR_USB_IO;
            break;
        }
        // A sub-frame that would not fit the raw buffer (an instrument whose
        // geometry differs from the master's) is never read into it.
        const size_t base = size_t(fpga) * t.subFrameSize;
        // Example: a subFrameSize of 1000 for FPGA 2 gives base 2000, so rawSize_ must be at least
        // 3000.
        if (base + t.subFrameSize > rawSize_) {
            logReadFault(ReadFault::DoesNotFit, {fpga, t.subFrameSize, rawSize_, format, 0});
            st = VKVX_ERROR_FRAME_SIZE_MISMATCH;
            break;
        }
        while (st == 0 && t.fill[fpga] < t.subFrameSize) {
            // Each request asks for the rest of the sub-frame, capped at kMaxBulkRead. A sub-frame
            // of 150000 bytes takes requests of 65280, 65280 and 19440 bytes.
            const DWORD want = DWORD(std::min<size_t>(t.subFrameSize - t.fill[fpga], kMaxBulkRead));
            // A bulk-read command for exactly want bytes is sent before each FT_Read of the same
            // count.
            if (!vkvx::ftdi::sendCommand(dataChannel_, vkvx::ftdi::kCmdBulkRead, fpgaBit(fpga), 0, want)) {
                logReadFault(ReadFault::WriteFailed, {fpga, want, 0, format, 0});
                st = VKVX_ERROR_USB_IO;
                break;
            }
            DWORD got = 0;
            const FT_STATUS fs = FT_Read(dataChannel_, rawBuffer_ + base + t.fill[fpga], want, &got);
            if (fs != FT_OK) {
                logReadFault(ReadFault::ReadFailed, {fpga, want, got, format, fs});
                st = VKVX_ERROR_USB_IO;
                break;
            }
            // A short read is not retried; it ends this instrument's frame with a USB I/O error.
            if (got != want) {
                logReadFault(ReadFault::ShortRead, {fpga, want, got, format, 0});
                st = VKVX_ERROR_USB_IO;
                break;
            }
            t.fill[fpga] += got;
        }
        if (st == 0 && t.fill[fpga] != t.subFrameSize) {
            logReadFault(ReadFault::ShortTotal, {fpga, t.subFrameSize, t.fill[fpga], format, 0});
            st = VKVX_ERROR_USB_IO;
        }
    }
    // The status is kept here so the master's readChainFrame can inspect every instrument after
    // the workers return.
    t.status = st;
    return st;
}

void FtdiInstrument::collectChain()
{
    // Index 0 of chain_ is always this master, followed by the slaves in slaves() order. The raw
    // pointer and size vectors are sized to match.
    chain_.assign(1, this);
    for (size_t i = 0; i < slaves().size(); ++i) chain_.push_back(slave(i));
    chainRaw_.assign(chain_.size(), nullptr);
    chainRawSize_.assign(chain_.size(), 0);
}

int32_t FtdiInstrument::sizeChainBuffers(size_t bytes)
{
    for (FtdiInstrument* d : chain_) {
        if (!d) return VKVX_ERROR_DEVICE_NOT_RECOGNIZED;
        // A buffer that already has the requested size is kept. If a null entry or a failed
        // allocation returns early, instruments earlier in the chain may already have been
        // resized.
        if (d->rawSize_ != bytes && !d->replaceRawBuffer(bytes)) return VKVX_ERROR_OUT_OF_MEMORY;
    }
    return 0;
}

int32_t FtdiInstrument::readChainFrame(const Transfer& t)
{
    for (FtdiInstrument* d : chain_) {
        if (!d) return VKVX_ERROR_DEVICE_NOT_RECOGNIZED;
        // Each instrument gets its own copy of t, with its own FPGA mask and cleared fill counts
        // and status, before any worker starts.
        d->transfer_ = t;
        d->transfer_.fpgaMask = d->framePartMask();
        std::memset(d->transfer_.fill, 0, sizeof d->transfer_.fill);
        d->transfer_.status = 0;
    }
    const int32_t st = runWorkersOnChain();
    // The master's status is checked first, then the slaves in chain order. The first negative
    // status drops the partial frame. Only when none is negative does the workers' overall result
    // decide.
    if (transfer_.status < 0) {
        logFillStatus(true, serialNumber(), transfer_.status);
        return dropPartialFrame(transfer_.status);
    }
    for (size_t i = 1; i < chain_.size(); ++i) {
        if (chain_[i]->transfer_.status < 0) {
            logFillStatus(false, chain_[i]->serialNumber(), chain_[i]->transfer_.status);
            return dropPartialFrame(chain_[i]->transfer_.status);
        }
    }
    return st < 0 ? dropPartialFrame(st) : 0;
}

int32_t FtdiInstrument::planChainFrame(const char* cls, vkvx::ftdi::ChainOrder order, const VKVX_FRAME_INFO& info,
                                       const VKVX_FRAME& frame, uint32_t width, uint32_t height, int32_t fpgas,
                                       int32_t depth, vkvx::ftdi::AssemblyInput* in, size_t* outBytes) const
{
    if (info.Width != frame.Width || info.Height != frame.Height) {
        VKVX_LOG(vkvx::log::Warning, "%s::GetFrame Frame size mismatch [vr] %d vs %d and %d vs %d ", cls,
                 int(info.Width), int(frame.Width), int(info.Height), int(frame.Height));
        return VKVX_ERROR_FRAME_SIZE_MISMATCH;
    }
    if (!frame.Buffer) return VKVX_ERROR_INVALID_PARAMETER;
    if (fpgas < 1) return VKVX_ERROR_NO_SIGNAL;
    // Example: depth 2 at 1920 x 1080 gives size 4147200. Multiplied by 3 and divided by 2 FPGAs,
    // that makes subFrameSize 6220800.
    const size_t size = size_t(depth < 2 ? 1 : 2) * width * height;
    in->order = order;
    in->instruments = int(chain_.size());
    in->fpgas = fpgas;
    in->subFrameSize = size * 3 / size_t(fpgas);
    in->wide = depth >= 2;
    if (!vkvx::ftdi::assemblyOutputBytes(*in, outBytes)) return VKVX_ERROR_INVALID_PARAMETER;
    // The caller's buffer must hold the whole assembled output.
    if (size_t(frame.Width) * frame.Height * frame.BytesPerElement < *outBytes) return VKVX_ERROR_INCOMPATIBLE_BUFFERS;
    return 0;
}

int32_t FtdiInstrument::assembleChainFrame(vkvx::ftdi::AssemblyInput in, VKVX_FRAME* frame, size_t outBytes)
{
    for (size_t i = 0; i < chain_.size(); ++i) {
        // Pointers and sizes are gathered at assembly time, so raw buffers replaced by
        // sizeChainBuffers are picked up.
        chainRaw_[i] = chain_[i]->rawBuffer_;
        chainRawSize_[i] = chain_[i]->rawSize_;
    }
    in.raw = chainRaw_.data();
    in.rawSize = chainRawSize_.data();
    in.instruments = int(chain_.size());
    const int32_t st = vkvx::ftdi::assembleFrame(in, static_cast<uint8_t*>(frame->Buffer), outBytes);
    if (st < 0) return st;
    // frameDone runs only after a successful assembly, and its status becomes the result.
    return frameDone();
}
