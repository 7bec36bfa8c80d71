/*
 * Runs one FPGA configuration: Program optionally unpacks the chain-description and image blobs,
 * sets up the control channel through JtagEngineIO, runs JtagEngine over the bytes, then flushes.
 * The short constructor binds the library's D2xx calls and the standard streams.
 */
#include "ftdi/jtag/JtagPlayer.h"

#include <vector>

#include "ftdi/firmware/Blob.h"
#include "ftdi/jtag/JtagEngine.h"

using vkvx::jtag::JtagEngine;
using vkvx::jtag::JtagEngineIO;

JtagPlayer::JtagPlayer(FT_HANDLE control)
    : JtagPlayer(control, vkvx::jtag::libraryD2xxCalls(), vkvx::jtag::standardMessages())
{
}

JtagPlayer::JtagPlayer(FT_HANDLE control, const vkvx::jtag::D2xxCalls& calls, vkvx::jtag::JtagMessages& messages)
    : control_(control), calls_(calls), messages_(messages)
{
}

int32_t JtagPlayer::Program(uint32_t flags, const uint8_t* chain, uint32_t chainSize, const uint8_t* image,
                            uint32_t imageSize)
{
    // Reset first so every return, including the unpack failures, reports only this call's bytes.
    bytesSent_ = 0;
    // The unpacked buffers live in these vectors and are freed on every path.
    std::vector<uint8_t> chainData;
    std::vector<uint8_t> imageData;
    const uint8_t* chainText = chain;
    // A null blob counts as empty, whatever its size says.
    size_t chainLength = chain ? chainSize : 0;
    const uint8_t* imageBytes = image;
    size_t imageLength = image ? imageSize : 0;
    if (flags & kChainCompressed) {
        const int64_t n = vkvx::firmware::unpackBlob(chain, chain ? chainSize : 0, chainData);
        if (n < 0) {
            messages_.error("Firmware decompression error\n");
            return -1;
        }
        // chainText now points into chainData, which must outlive the engine below.
        chainText = chainData.data();
        chainLength = static_cast<size_t>(n);
    }
    if (flags & kImageCompressed) {
        const int64_t n = vkvx::firmware::unpackBlob(image, image ? imageSize : 0, imageData);
        if (n < 0) {
            messages_.error("Firmware decompression error\n");
            return -1;
        }
        imageBytes = imageData.data();
        imageLength = static_cast<size_t>(n);
    }

    JtagEngineIO io(control_, calls_);
    const int32_t setup = io.setUp(messages_);
    if (setup != 0) {
        // A set-up failure still reports the bytes that set-up sent.
        bytesSent_ = io.bytesSent();
        return setup;
    }
    int32_t result;
    {
        // The engine's scope ends before the flush, so the flush follows everything the engine
        // did.
        JtagEngine engine(io, chainText, chainLength, imageBytes, imageLength, messages_);
        result = engine.program();
    }
    io.flush();
    bytesSent_ = io.bytesSent();
    // A channel failure overrides the engine's result, so even a successful program returns -17.
    if (io.failed()) {
        messages_.error("FT I/O failed\n");
        return -17;
    }
    return result;
}
