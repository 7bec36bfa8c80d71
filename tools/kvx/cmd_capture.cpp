// kvx commands of every instrument: list, modes, capture.  Their synopses
// and help are in the command table (kvx.cpp).  Each takes the arguments
// after its command word, checks them before it initialises the library, and
// returns 0, 1 when the work failed, or 2 for a usage error.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "Arguments.h"
#include "Commands.h"
#include "Progress.h"
#include "vkvx/vkvx.h"

using kvx::statusText;
using kvx::usageError;

namespace {

// A revision as listed: 255 means the instrument's revision was not read.
std::string revisionText(uint8_t revision) { return revision == 255 ? "-" : std::to_string(revision); }

}  // namespace

// Lists every instrument the library enumerates, one row each, with the slaves of a sync chain on
// rows of their own beneath their master. The INDEX column is the position that other commands
// accept in place of a serial number.
int kvx_cmd_list(int argc, char** argv)
{
    // Arguments are refused before the session starts, so a usage error never initialises the
    // library.
    if (argc > 0) return usageError("list", "unexpected argument '%s'", argv[0]);
    kvx::Session session;
    // A negative session status means the library could not be started; the command fails with
    // status 1.
    if (session.status < 0) return 1;
    const std::vector<VKVX_DEVICE_INFO> devices = kvx::enumerateDevices();
    std::printf("%-5s %-10s %-20s %-17s %-8s %s\n", "INDEX", "TYPE", "DESCRIPTION", "SERIAL", "REVISION", "SLAVES");
    for (size_t i = 0; i < devices.size(); ++i) {
        const VKVX_DEVICE_INFO& d = devices[i];
        // %-20.65s pads the description to 20 columns but cuts it only at 65 characters, so a long
        // description pushes the later columns right; the serial number is both padded and cut at
        // 17.
        std::printf("%-5zu 0x%08X %-20.65s %-17.17s %-8s %d\n", i, d.DeviceType, d.Description, d.SerialNumber,
                    revisionText(d.Revision).c_str(), d.SlaveCount);
        // The slaves of a sync chain, beneath their master, in chain order.
        // The walk is bounded by the master's slave count, so a damaged
        // list cannot make it run on.
        const VKVX_DEVICE_INFO* s = d.NextSlave;
        for (int32_t k = 0; s && k < d.SlaveCount; ++k, s = s->NextSlave) {
            std::printf("%-5s 0x%08X %-20.65s %-17.17s %-8s slave %d of %s\n", "", s->DeviceType, s->Description,
                        s->SerialNumber, revisionText(s->Revision).c_str(), k + 1, d.SerialNumber);
        }
    }
    return 0;
}

// Prints the operation modes of one instrument. The MODE column is the row number, which is the
// value that 'capture --mode' takes.
int kvx_cmd_modes(int argc, char** argv)
{
    if (argc == 0) return usageError("modes", "no DEVICE given");
    if (argc > 1) return usageError("modes", "unexpected argument '%s'", argv[1]);
    // An empty DEVICE is refused here, before the library is initialised.
    if (argv[0][0] == '\0') return usageError("modes", "the DEVICE name is empty");
    kvx::Session session;
    if (session.status < 0) return 1;
    VKVX_DEVICE_INFO info;
    if (!kvx::findDevice(argv[0], info)) return 1;
    // The first call passes no buffer and only asks for the count; a negative result is a status,
    // not a count.
    int32_t n = VKVX_EnumOperationModes(&info, nullptr, 0);
    if (n < 0) {
        std::fprintf(stderr, "kvx: modes: %s\n", statusText(n));
        return 1;
    }
    std::vector<VKVX_OPERATION_MODE> modes(static_cast<size_t>(n));
    // The second call fills the vector and may return a different count, or a negative status, in
    // which case only the header is printed.
    n = VKVX_EnumOperationModes(&info, modes.data(), n);
    std::printf("%-4s %-40s %-9s %-9s %s\n", "MODE", "NAME", "FIRMWARE", "SOFTWARE", "TYPE");
    // The loop is bounded by both the second count and the vector's size, so a count larger than
    // the first one cannot read past the buffer.
    for (int32_t i = 0; i < n && static_cast<size_t>(i) < modes.size(); ++i) {
        const VKVX_OPERATION_MODE& m = modes[static_cast<size_t>(i)];
        char fw[16], sw[16];
        std::snprintf(fw, sizeof fw, "%u.%u", m.FirmwareMajor, m.FirmwareMinor);
        std::snprintf(sw, sizeof sw, "%u.%u", m.SoftwareMajor, m.SoftwareMinor);
        // A mode with an empty name is shown as "(default)".
        std::printf("%-4d %-40.65s %-9s %-9s %u\n", i, m.Name[0] ? m.Name : "(default)", fw, sw, m.ModeType);
    }
    return 0;
}

namespace {

// The settings of one capture as parsed. An option that is not given keeps its default: mode 0,
// the current connector, 100 frames, the device's frame size, no saving and PPM files.
struct CaptureArgs {
    const char* device = nullptr;
    int32_t mode = 0;
    int32_t connector = -1;  // -1: the device's current one
    long frames = 100;
    uint32_t width = 0, height = 0;  // 0: the device's size
    std::string saveDir;
    int32_t fileFormat = VKVX_FILE_PPM;
    std::string extension = "ppm";
    std::vector<std::pair<int32_t, int32_t>> options;  // --option ID=VALUE, in order
};

// 0, or the usage error's status after saying what is wrong.
int parseCapture(int argc, char** argv, CaptureArgs& c)
{
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        // Any word that does not start with "--" is DEVICE; a second such word is a usage error.
        if (a.compare(0, 2, "--") != 0) {
            if (c.device) return usageError("capture", "unexpected argument '%s'", argv[i]);
            c.device = argv[i];
            continue;
        }
        // The option name is checked against the known set before its value is taken, so an
        // unknown option is reported even when it is the last word.
        if (a != "--mode" && a != "--connector" && a != "--frames" && a != "--size" && a != "--save" &&
            a != "--format" && a != "--option") {
            return usageError("capture", "unknown option '%s'", argv[i]);
        }
        // Every option takes exactly one value, the next word, which is consumed even when it
        // starts with "--".
        if (i + 1 >= argc) return usageError("capture", "%s wants a value", argv[i]);
        const char* v = argv[++i];
        long long n = 0;
        if (a == "--mode") {
            // The lower bound of -1 lets --mode -1 through to the library; other negative values
            // are refused.
            if (!kvx::parseInteger(v, -1, 0x7FFFFFFF, n)) {
                return usageError("capture", "--mode wants a mode number (see 'kvx modes'), not '%s'", v);
            }
            c.mode = int32_t(n);
        } else if (a == "--connector") {
            if (!kvx::parseInteger(v, 0, 0x7FFFFFFF, n)) {
                return usageError("capture", "--connector wants a connector number (see 'kvx info'), not '%s'", v);
            }
            c.connector = int32_t(n);
        } else if (a == "--frames") {
            if (!kvx::parseInteger(v, 1, 0x7FFFFFFF, n)) {
                return usageError("capture", "--frames wants a number from 1 to 2147483647, not '%s'", v);
            }
            c.frames = long(n);
        } else if (a == "--size") {
            if (!kvx::parseSize(v, c.width, c.height)) {
                return usageError("capture", "--size wants WxH, each from 1 to 65535, not '%s'", v);
            }
        } else if (a == "--option") {
            int32_t id = 0, value = 0;
            if (!kvx::parseOptionSetting(v, id, value)) {
                return usageError("capture", "--option wants ID=VALUE (two integers), not '%s'", v);
            }
            // Repeated --option settings accumulate in order; any other repeated option keeps its
            // last value.
            c.options.emplace_back(id, value);
        } else if (a == "--save") {
            if (!*v) return usageError("capture", "--save wants a folder");
            c.saveDir = v;
        } else {
            // The only option left here is --format. Both "jpeg" and "jpg" select JPEG and give
            // the ".jpg" extension.
            const std::string f = v;
            if (f == "ppm") {
                c.fileFormat = VKVX_FILE_PPM;
                c.extension = "ppm";
            } else if (f == "bmp") {
                c.fileFormat = VKVX_FILE_BMP;
                c.extension = "bmp";
            } else if (f == "jpeg" || f == "jpg") {
                c.fileFormat = VKVX_FILE_JPEG;
                c.extension = "jpg";
            } else {
                return usageError("capture", "--format wants ppm, bmp or jpeg, not '%s'", v);
            }
        }
    }
    // DEVICE is checked after the loop, so it may stand before, between or after the options.
    if (!c.device) return usageError("capture", "no DEVICE given");
    if (!*c.device) return usageError("capture", "the DEVICE name is empty");
    return 0;
}

}  // namespace

namespace {

// Saves frame to path; frames of 8 bytes per pixel are reduced to 8-bit RGB
// first (into rgb, kept between frames).  The file size or a status.
int32_t saveFrame(const char* path, const VKVX_FRAME& frame, int32_t fileFormat, std::vector<uint8_t>& rgb)
{
    // A frame with any element size other than 8 is saved as it is.
    if (frame.BytesPerElement != 8) return VKVX_SaveFrameToFile(path, &frame, fileFormat);
    // rgb holds 4 bytes per pixel and is reused: a 1920x1080 frame needs 8,294,400 bytes once, and
    // later frames of the same size allocate nothing.
    rgb.resize(size_t(frame.Width) * frame.Height * 4);
    VKVX_FRAME converted{};
    converted.Width = frame.Width;
    converted.Height = frame.Height;
    converted.Format = 1;
    converted.BytesPerElement = 4;
    converted.Buffer = rgb.data();
    // A failed conversion returns its status before any file is written.
    int32_t s = VKVX_FrameToRGB(&frame, &converted);
    if (s < 0) return s;
    return VKVX_SaveFrameToFile(path, &converted, fileFormat);
}

}  // namespace

int kvx_cmd_capture(int argc, char** argv)
{
    CaptureArgs c;
    // A parse failure returns its usage status before the library is touched.
    if (int bad = parseCapture(argc, argv, c)) return bad;
    kvx::Session session;
    if (session.status < 0) return 1;
    VKVX_DEVICE_INFO info;
    if (!kvx::findDevice(c.device, info)) return 1;
    int32_t status = 0;
    VKVX_HANDLE h = VKVX_OpenDevice(&info, c.mode, &status);
    if (!h) {
        std::fprintf(stderr, "kvx: open %s: %s\n", info.SerialNumber, statusText(status));
        return 1;
    }
    // The connector, then the options in command-line order, then the frame size are all applied
    // before the capture starts.
    if (c.connector >= 0) {
        status = VKVX_SelectConnector(h, c.connector);
        if (status < 0) {
            std::fprintf(stderr, "kvx: connector %d: %s\n", c.connector, statusText(status));
            VKVX_CloseDevice(h);
            return 1;
        }
    }
    // The first option the device refuses ends the command, and the device is closed.
    for (const auto& [id, value] : c.options) {
        status = VKVX_SetOption(h, id, value);
        if (status < 0) {
            std::fprintf(stderr, "kvx: option %d=%d: %s\n", id, value, statusText(status));
            VKVX_CloseDevice(h);
            return 1;
        }
    }
    if (c.width && c.height) {
        // The frame size is packed with the width in the high 16 bits and the height in the low
        // 16: 1920x1080 gives 0x07800438. A refusal is only reported, and the capture goes on.
        status = VKVX_SetOption(h, VKVX_OPTION_FRAME_SIZE, static_cast<int32_t>((c.width << 16) | c.height));
        if (status < 0) {
            std::fprintf(stderr, "kvx: frame size: %s\n", statusText(status));
        }
    }
    VKVX_AUDIO_INFO audio{};
    // The && chain short-circuits, so the audio information is only asked for in mode 5 and on
    // other device types. Success there switches the command to audio buffers and turns off
    // saving.
    const bool isAudio = c.mode == 5 && info.DeviceType != VKVX_TYPE_USB3_MM && VKVX_GetAudioInfo(h, &audio) == 0;
    // The capture starts before the buffers are sized: an instrument measures
    // its input's video mode only once its stream runs.
    status = VKVX_StartCapture(h);
    if (status < 0) {
        std::fprintf(stderr, "kvx: start capture: %s\n", statusText(status));
        VKVX_CloseDevice(h);
        return 1;
    }
    VKVX_FRAME frame{};
    status = isAudio ? VKVX_AllocateAudioBuffers(h, &frame, 1) : VKVX_AllocateFrameBuffers(h, &frame, 1);
    if (status < 0) {
        std::fprintf(stderr, "kvx: allocate buffers: %s\n", statusText(status));
        // When the buffers cannot be had, the running capture is stopped before the device is
        // closed.
        VKVX_StopCapture(h);
        VKVX_CloseDevice(h);
        return 1;
    }
    int rc = 0;
    long good = 0, failed = 0;
    int32_t lastError = 0;
    std::vector<uint8_t> rgb;
    // The progress total is the number of attempts; the rate it shows counts only good frames.
    kvx::Progress progress("frames", double(c.frames));
    const auto t0 = std::chrono::steady_clock::now();
    for (long i = 0; i < c.frames; ++i) {
        // A frame that fails to arrive or to be saved counts as failed, and the loop goes on, so
        // every run makes exactly c.frames attempts.
        int32_t s = VKVX_GetFrame(h, &frame);
        if (s >= 0 && !c.saveDir.empty() && !isAudio) {
            char path[4096];
            // Saving to folder "out" in JPEG, attempt 7 gives "out/frame_00007.jpg". snprintf cuts
            // a path longer than 4095 characters.
            std::snprintf(path, sizeof path, "%s/frame_%05ld.%s", c.saveDir.c_str(), i, c.extension.c_str());
            const int32_t written = saveFrame(path, frame, c.fileFormat, rgb);
            if (written < 0) {
                // The progress line is ended first, so that the error message starts on a line of
                // its own.
                progress.finish();
                std::fprintf(stderr, "kvx: save %s: %s\n", path, statusText(written));
                s = written;
            }
        }
        if (s < 0) {
            ++failed;
            lastError = s;
        } else {
            ++good;
        }
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        progress.update(double(i + 1), elapsed > 0 ? good / elapsed : 0.0);
    }
    progress.finish();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // The size printed is that of the frame buffer after the last attempt.
    std::printf("%s: %ld frames of %ux%u in %.3f s: %.1f frames/s, %ld failed\n", info.SerialNumber, good,
                frame.Width, frame.Height, seconds, seconds > 0 ? good / seconds : 0.0, failed);
    // Any failed frame makes the exit status 1, but only the last failure's status is named.
    if (failed) {
        std::printf("last failure: %s\n", statusText(lastError));
        rc = 1;
    }
    // Teardown runs in order: stop the capture, free the buffers, close the device.
    VKVX_StopCapture(h);
    VKVX_FreeFrameBuffers(h, &frame, 1);
    VKVX_CloseDevice(h);
    return rc;
}
