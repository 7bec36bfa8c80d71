// Diagnostics of the USB 3 instruments: the text that gathers every version
// number the device reports (FX3 controller, board, firmware package, FPGA
// images, front ends, PD controller), headed by the firmware package's name
// when the versions match a known package; and the one-word check of the USB
// link.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "log/Log.h"
#include "usb3/Registers.h"
#include "usb3/USB3_MM.h"

using namespace vkvx;
using namespace vkvx::usb3;

namespace {

struct Package {
    const char* name;
    const char* ux;
    const char* uf;
    const char* bf;  // stored, not compared
    const char* bn;  // stored, not compared
    const char* mc;
};

// The known firmware packages, in lookup order.
const Package kPackages[] = {
    {"1.2 [R4]", "1.3.4", "1.2.0", "0.0.0", "0.0.0", "0.12.21"},
    {"1.2 [R20]", "1.3.4", "1.2.0", "0.0.0", "0.0.0", "0.14.29"},
    {"1.2 [R21]", "1.3.4", "1.2.0", "1.1.1", "1.3.13", "0.14.30"},
    {"1.2 [R22]", "1.3.4", "1.2.0", "1.1.1", "1.3.13", "0.14.31"},
    {"1.3 [R0]", "2.0.0", "1.2.0", "1.1.2", "1.4.1", "0.14.32"},
    {"1.3 [R2]", "2.0.1", "1.3.1", "1.1.2", "1.4.1", "0.14.33"},
    {"1.3 [R3]", "2.0.1", "1.3.1", "1.1.2", "1.4.1", "0.14.34"},
    {"1.3 [R5]", "2.0.1", "1.3.1", "1.1.2", "1.4.2", "0.15.0"},
    {"1.3 [R6]", "2.0.1", "1.3.1", "1.1.3", "1.4.3", "0.15.5"},
    {"1.3 [R10]", "2.0.1", "1.3.1", "1.1.3", "1.4.3", "0.15.9"},
    {"1.4 [R0]", "2.0.1", "1.3.1", "1.1.3", "1.4.3", "0.15.13"},
    {"1.4 [R1]", "2.0.1", "1.3.1", "1.1.3", "1.4.3", "0.15.14"},
    {"1.4 [R2]", "2.0.1", "1.3.1", "1.1.3", "1.4.3", "0.15.15"},
    {"1.4 [R4]", "2.0.1", "1.3.1", "1.1.3", "1.4.3", "0.15.16"},
    {"1.4 [R5]", "2.0.1", "1.3.1", "1.1.3", "1.4.3", "0.15.17"},
    {"1.4 [R13]", "2.0.1", "1.3.1", "1.1.3", "1.4.3", "0.16.4"},
    {"1.4 [R14]", "2.0.1", "1.3.1", "1.1.3", "1.4.3", "0.16.5"},
    {"1.5 [R0]", "2.0.1", "1.3.1", "1.1.3", "1.4.3", "0.16.6"},
    {"1.5 [R1]", "2.0.1", "1.3.1", "1.1.3", "1.4.3", "0.16.7"},
    {"1.5 [R2]", "2.0.1", "1.3.1", "1.1.3", "1.4.3", "0.16.10"},
    {"1.5 [R3]", "2.0.1", "1.3.1", "1.1.3", "1.4.3", "0.16.11"},
    {"1.5 [R4]", "2.0.1", "1.3.1", "1.1.3", "1.4.3", "0.16.12"},
    {"1.5 [R6]", "2.0.1", "1.3.1", "1.1.3", "1.4.3", "0.16.13"},
    {"1.5 [R7]", "2.0.1", "1.3.1", "1.1.3", "1.4.3", "0.16.14"},
    {"1.5 [R8]", "2.0.1", "1.3.1", "1.1.3", "1.4.3", "0.16.16"},
    {"1.6 [R0]", "2.0.1", "1.3.1", "1.1.3", "1.4.3", "0.17.5"},
    {"1.6 [R1]", "2.0.1", "1.3.1", "1.1.3", "1.4.3", "0.17.6"},
    {"1.6 [R3]", "2.0.1", "1.3.1", "1.1.3", "1.4.3", "0.17.13"},
    {"1.6 [R5]", "2.0.1", "1.3.1", "1.1.3", "1.4.3", "0.18.0"},
    {"1.6 [R6]", "2.0.1", "1.3.1", "1.1.3", "1.4.3", "0.18.3"},
    {"1.6 [R7]", "2.0.1", "1.3.1", "1.1.3", "1.4.3", "0.18.10"},
    {"1.6 [R9]", "2.0.1", "1.3.1", "1.1.3", "1.4.3", "0.18.11"},
    {"1.6 [R10]", "2.0.1", "1.3.1", "1.1.3", "1.4.3", "0.18.13"},
    {"1.6 [R11]", "2.0.1", "1.3.1", "1.1.3", "1.4.3", "0.18.14"},
    {"1.6 [R12]", "2.0.1", "1.3.1", "1.1.3", "1.4.3", "0.18.15"},
    {"1.6 [R17]", "2.0.1", "1.3.1", "1.1.3", "1.4.3", "0.19.12"},
    {"1.6 [R22]", "2.0.1", "1.3.1", "1.1.3", "1.4.3", "0.19.33"},
    {"1.6 [R23]", "2.0.1", "1.3.1", "1.1.3", "1.4.3", "0.19.34"},
    {"1.7 [R1]", "2.0.1", "1.3.1", "1.1.3", "1.4.3", "0.19.35"},
    {"1.7 [R3]", "2.0.1", "1.3.1", "1.1.3", "1.4.3", "0.19.36"},
    {"1.7 [R5]", "2.0.1", "1.3.1", "1.1.3", "1.4.3", "0.19.38"},
    {"1.7 [R8]", "2.0.1", "1.3.1", "1.1.3", "1.4.3", "0.19.46"},
    {"1.7 [R9]", "2.0.1", "1.3.1", "1.1.3", "1.4.3", "0.19.50"},
    {"1.7 [R10]", "2.0.1", "1.3.1", "1.1.3", "1.4.3", "0.19.51"},
    {"1.7 [R11]", "2.0.1", "1.3.1", "1.1.3", "1.4.3", "0.19.52"},
    {"1.7 [R12]", "2.0.1", "1.3.1", "1.1.3", "1.4.3", "0.19.53"},
    {"1.7 [R13]", "2.0.1", "1.3.1", "1.1.3", "1.4.3", "0.19.54"},
    {"1.7 [R14]", "2.0.1", "1.3.1", "1.1.3", "1.4.3", "0.19.55"},
    {"1.7 [R16]", "2.0.1", "1.3.1", "1.1.3", "1.4.3", "0.19.58"},
    {"1.7 [R17]", "2.0.1", "1.3.1", "1.1.3", "1.4.3", "0.20.19"},
    {"1.7 [R18]", "2.0.1", "1.3.1", "1.1.3", "1.4.3", "0.20.41"},
    {"1.7 [R19]", "2.0.1", "1.3.1", "1.1.3", "1.4.3", "0.20.45"},
    {"1.7 [R22]", "2.0.1", "1.3.1", "1.1.3", "1.4.3", "0.20.51"},
    {"1.7 [R23]", "2.0.1", "1.3.1", "1.1.3", "1.4.3", "0.20.53"},
    {"1.7 [R24]", "2.0.1", "1.3.1", "1.1.3", "1.4.3", "0.20.59"},
    {"1.7 [R26]", "2.0.1", "1.3.1", "1.1.3", "1.4.3", "0.20.75"},
    {"1.7 [R27]", "2.0.1", "1.3.1", "1.1.3", "1.4.3", "0.20.83"},
    {"1.7 [R29]", "2.0.1", "1.3.1", "1.1.3", "1.4.3", "0.20.88"},
    {"1.7 [R30]", "2.0.1", "1.3.1", "1.1.3", "1.4.3", "0.20.93"},
    {"1.7 [R31]", "2.1.1", "1.3.2", "1.1.3", "1.4.3", "0.20.98"},
    {"1.7 [R32]", "2.2.2", "1.3.2", "1.1.3", "1.4.3", "0.20.100"},
    {"1.7 [R33]", "2.2.2", "1.3.2", "1.1.3", "1.4.3", "0.20.107"},
};

// The images of one FPGA; the image header holds at most this many.
constexpr int kMaxImages = 12;
// Selectors from this value on ask GetFirmwareVersion for an image's
// soft-processor version.
constexpr int32_t kSoftProcessorSelector = 0x10000;

#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
void appendf(std::string& out, const char* format, ...)
{
    char line[256];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (n > 0) out.append(line, size_t(n) < sizeof line ? size_t(n) : sizeof line - 1);
}

// A version item: the tag text (line break included) and a triple.
void appendVersion(std::string& out, const char* tag, unsigned major, unsigned minor, unsigned build)
{
    appendf(out, "%s %d.%d.%d", tag, int(major), int(minor), int(build));
}

// Register-word encoding: major bits 16-23, minor 8-15, build 0-7.
void appendWord(std::string& out, const char* tag, uint32_t v)
{
    appendVersion(out, tag, (v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
}

// The word after the first occurrence of tag (from its third character on,
// up to the next white space); false when tag does not occur.
bool tagWord(const std::string& body, const char* tag, std::string& word)
{
    size_t at = body.find(tag);
    if (at == std::string::npos) return false;
    size_t from = at + 3;
    if (from > body.size()) from = body.size();
    size_t end = body.find_first_of(" \t\r\n\v\f", from);
    word = body.substr(from, end == std::string::npos ? std::string::npos : end - from);
    return true;
}

// The name of the known package whose MC, UX and UF the body shows; null
// when a tag is missing or no package matches.
const char* packageOf(const std::string& body)
{
    std::string ux, uf, bf, bn, mc;
    if (!tagWord(body, "UX", ux) || !tagWord(body, "UF", uf) || !tagWord(body, "BF", bf) ||
        !tagWord(body, "BN", bn) || !tagWord(body, "MC", mc)) {
        return nullptr;
    }
    for (const Package& p : kPackages) {
        if (mc == p.mc && ux == p.ux && uf == p.uf) return p.name;
    }
    return nullptr;
}

}  // namespace

int32_t USB3_MM::USB_COM_Check()
{
    uint32_t v = 0;
    return ReadWord(FX3_VERSION, &v) ? 0 : VKVX_ERROR_USB_IO;
}

int32_t USB3_MM::GetDiagnosticInfo(char* text, int32_t length)
{
    uint32_t v = 0;
    if (!ReadWord(FX3_VERSION, &v)) {
        VKVX_LOG(log::Error, "USB3_MM::GetDiagnosticInfo: Cannot read version.");
        return -1;
    }
    if (!text) {
        VKVX_LOG(log::Error, "USB3_MM::GetDiagnosticInfo: Buffer is null.");
        return VKVX_ERROR_INVALID_PARAMETER;
    }
    if (length < 0) return VKVX_ERROR_INVALID_PARAMETER;
    Autoconfigure(false);
    const bool q10 = isModel("KVX-Q10", true);

    std::string body;
    if (ReadWord(FX3_VERSION, &v)) {
        appendWord(body, "\r\nUX", v);
    } else {
        body += "\r\nCannot read FX3_VERSION";
    }
    if (ReadWord(FX3_FPGA_VER, &v)) {
        appendWord(body, " UF", v);
    } else {
        body += "\r\nCannot read FX3_FPGA_VER";
    }
    uint16_t major = 0, minor = 0, build = 0, code = 0;
    if (q10) {
        if (ReadRegister(int32_t(DSB_NIOS_FW_VER), &v, 1) == 0) appendWord(body, "\r\nMN", v);
        if (ReadRegister(int32_t(DSB_FPGA_VER), &v, 1) == 0) appendWord(body, "\r\nMF", v);
    } else {
        // Word 2 of the board FIFO; 0 (versions 0.0.0) when it cannot be read.
        uint32_t board[4] = {};
        uint32_t bytes = sizeof board;
        if (ReadFifo(int32_t(DIAG_BOARD_FIFO), board, &bytes) != 0 || bytes < 12) {
            VKVX_LOG(log::Warning, "USB3_MM::GetDiagnosticInfo: board FIFO %X not read", DIAG_BOARD_FIFO);
            board[2] = 0;
        }
        const uint32_t w = board[2];
        appendVersion(body, "\r\nBF", (w >> 20) & 3, (w >> 16) & 15, (w >> 12) & 15);
        appendVersion(body, "\r\nBN", (w >> 8) & 3, (w >> 4) & 15, w & 15);
        if (GetFirmwareVersion(&major, &minor, &build, -1, nullptr)) {
            appendVersion(body, "\r\nMC", major, minor, build);
        } else {
            body += "\r\nCannot read DSB_NIOS_FW_VER for MC";
        }
    }
    const char* package = packageOf(body);

    if (GetFirmwareVersion(&major, &minor, &build, 0, &code)) {
        for (int i = 0; i < kMaxImages; ++i) {
            if (!GetFirmwareVersion(&major, &minor, &build, i, &code)) break;
            appendf(body, "\r\n*Image %i (Code %i)", i, int(code));
            appendVersion(body, "  MF", major, minor, build);
            if (GetFirmwareVersion(&major, &minor, &build, i + kSoftProcessorSelector, nullptr)) {
                appendVersion(body, "  MN", major, minor, build);
            }
        }
    } else if (!q10) {
        // No image header: each image is loaded in turn and its versions
        // read; ends when the image does not exist (-8), or after the
        // largest number of images a header can hold.
        int32_t r = reInitImage(0, false);
        for (int i = 0; r != VKVX_ERROR_INVALID_PARAMETER && i < kMaxImages; ++i) {
            appendf(body, "\r\n*Image %i", i);
            if (ReadRegister(int32_t(DSB_FPGA_VER), &v, 1) == 0) {
                appendWord(body, "  MF", v);
            } else {
                appendf(body, "\r\nCannot read DSB_FPGA_VER for image %i", i);
            }
            if (ReadRegister(int32_t(DSB_NIOS_FW_VER), &v, 1) == 0) {
                appendWord(body, "  MN", v);
            } else {
                appendf(body, "\r\nCannot read DSB_NIOS_FW_VER for image %i", i);
            }
            if (i + 1 < kMaxImages) r = reInitImage(i + 1, false);
        }
    }

    const std::vector<DIR_ENTRY> frontEnds = directory_.frontEnds();
    for (size_t i = 0; i < frontEnds.size(); ++i) {
        uint32_t words[4] = {0xFFFFFFFFu, 0, 0, 0};
        uint32_t bytes = sizeof words;
        if (ReadFifo(int32_t(frontEnds[i].base()), words, &bytes) == 0 && words[0] != 0xFFFFFFFFu) {
            appendf(body, "\r\nFE%i %04X %08X", int(i), words[0], words[1]);
        }
    }
    if (isModel("KVX-P30", true) || isModel("KVX-R20", true)) {
        if (ReadRegister(int32_t(PDC_VERSION), &v, 1) == 0) appendf(body, "\r\nPD %08X", v);
    }

    // At most length bytes: the package line, then the body as a bounded
    // string copy (zero-filled when shorter, unterminated when cut).
    std::string head;
    if (package) appendf(head, "FW Version %s\r\n", package);
    const size_t limit = size_t(length);
    const size_t headBytes = head.size() < limit ? head.size() : limit;
    std::memcpy(text, head.data(), headBytes);
    const size_t room = limit - headBytes;
    const size_t bodyBytes = body.size() < room ? body.size() : room;
    std::memcpy(text + headBytes, body.data(), bodyBytes);
    std::memset(text + headBytes + bodyBytes, 0, room - bodyBytes);
    return 0;
}
