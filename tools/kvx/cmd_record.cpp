// kvx record: captures a stretch of a device's audio into a WAV file.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Arguments.h"
#include "Commands.h"
#include "Progress.h"
#include "WavFormat.h"
#include "vkvx/vkvx.h"

using kvx::statusText;
using kvx::usageError;

namespace {

// Parsed record options. device points into argv rather than holding a copy.
struct RecordArgs {
    const char* device = nullptr;
    int32_t mode = -1;       // -1: 0, or the audio mode 5 of the emulated instrument
    int32_t connector = -1;  // -1: the device's current one
    // 0 means not given. parseRecord rejects that, so a parsed duration is always above 0 and at
    // most 86400.
    double seconds = 0;
    std::string wav;
};

// Walks argv once. A word without "--" is the DEVICE, and only one is allowed. Each of the four
// options takes the next argument as its value, and a later occurrence overwrites an earlier one.
// Returns 0 on success or the usage error code.
int parseRecord(int argc, char** argv, RecordArgs& r)
{
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.compare(0, 2, "--") != 0) {
            if (r.device) return usageError("record", "unexpected argument '%s'", argv[i]);
            r.device = argv[i];
            continue;
        }
        if (a != "--mode" && a != "--connector" && a != "--seconds" && a != "--wav") {
            return usageError("record", "unknown option '%s'", argv[i]);
        }
        // Checking before argv[++i] means an option given as the last argument is refused instead
        // of read past argc.
        if (i + 1 >= argc) return usageError("record", "%s wants a value", argv[i]);
        const char* v = argv[++i];
        long long n = 0;
        if (a == "--mode") {
            if (!kvx::parseInteger(v, 0, 0x7FFFFFFF, n)) {
                return usageError("record", "--mode wants a mode number (see 'kvx modes'), not '%s'", v);
            }
            r.mode = int32_t(n);
        } else if (a == "--connector") {
            if (!kvx::parseInteger(v, 0, 0x7FFFFFFF, n)) {
                return usageError("record", "--connector wants a connector number, not '%s'", v);
            }
            r.connector = int32_t(n);
        } else if (a == "--seconds") {
            char* end = nullptr;
            errno = 0;
            const double s = std::strtod(v, &end);
            // Rejects range errors, empty input, trailing text, zero, negatives and NaN; !(s > 0)
            // is true for NaN. Anything above one day is also rejected.
            if (errno || end == v || *end || !(s > 0) || s > 86400) {
                return usageError("record", "--seconds wants a duration above 0 and up to 86400, not '%s'", v);
            }
            r.seconds = s;
        } else {
            if (!*v) return usageError("record", "--wav wants a file name");
            r.wav = v;
        }
    }
    if (!r.device) return usageError("record", "no DEVICE given");
    if (!*r.device) return usageError("record", "the DEVICE name is empty");
    if (r.seconds <= 0) return usageError("record", "--seconds is required");
    if (r.wav.empty()) return usageError("record", "--wav is required");
    return 0;
}

// A WAV file being written: the header first with a data size of 0, the
// sizes patched when it is closed, so that a file cut short by an error
// still holds what was written up to it.
class WavWriter {
public:
    // Writes a 16-bit PCM header whose sizes are 0 for now. append and close rely on open having
    // succeeded.
    bool open(const std::string& path, uint32_t channels, uint32_t rate)
    {
        f_ = std::fopen(path.c_str(), "wb");
        if (!f_) return false;
        uint8_t h[vkvx::wav::WAV_HEADER_BYTES];
        vkvx::wav::makeWavHeader(h, channels, rate, 16, 0);
        return std::fwrite(h, sizeof h, 1, f_) == 1;
    }
    // count is individual samples, not frames. Each sample is stored as two little-endian bytes
    // whatever the host's byte order.
    bool append(const uint16_t* samples, size_t count)
    {
        const size_t bytes = count * 2;
        // Written as a subtraction so that data_ + bytes cannot overflow. This works because data_
        // only ever grows by amounts that passed this check, so it never exceeds the maximum.
        if (bytes > vkvx::wav::WAV_MAX_DATA_BYTES - data_) return false;
        buffer_.resize(bytes);
        for (size_t i = 0; i < count; ++i) vkvx::wav::putLe16(buffer_.data() + 2 * i, samples[i]);
        if (std::fwrite(buffer_.data(), 1, bytes, f_) != bytes) return false;
        data_ += uint32_t(bytes);
        return true;
    }
    // True when the sizes were written and the file closed cleanly.
    bool close()
    {
        // A writer that was never opened, or is already closed, reports success. This makes the
        // destructor a no-op after an explicit close.
        if (!f_) return true;
        uint8_t size[4];
        bool ok = true;
        // The data chunk size comes first, then the RIFF size, which is 36 + data. For example,
        // one second of 48 kHz stereo gives 192000 and 192036.
        vkvx::wav::putLe32(size, data_);
        // The trailing "&& ok" keeps any earlier failure. A failed seek skips its write, but
        // fclose below still runs.
        ok = std::fseek(f_, vkvx::wav::WAV_DATA_SIZE_OFFSET, SEEK_SET) == 0 && std::fwrite(size, 4, 1, f_) == 1 && ok;
        vkvx::wav::putLe32(size, 36 + data_);
        ok = std::fseek(f_, vkvx::wav::WAV_RIFF_SIZE_OFFSET, SEEK_SET) == 0 && std::fwrite(size, 4, 1, f_) == 1 && ok;
        ok = std::fclose(f_) == 0 && ok;
        f_ = nullptr;
        return ok;
    }
    // Closing from the destructor patches the sizes on every return path, so a recording cut short
    // still has a valid header.
    ~WavWriter() { close(); }

private:
    std::FILE* f_ = nullptr;
    // Bytes of sample data written so far. It is the value patched into the header by close.
    uint32_t data_ = 0;
    // Reused between appends so each frame does not allocate a new byte buffer.
    std::vector<uint8_t> buffer_;
};

}  // namespace

// The steps are: parse, find the device, open it in the chosen mode, optionally select a
// connector, ask USB 3 devices for audio, start capture, read the format, allocate one frame, then
// pull frames until the wanted sample count is written. Stop, free and close always run at the
// end.
int kvx_cmd_record(int argc, char** argv)
{
    RecordArgs r;
    if (int bad = parseRecord(argc, argv, r)) return bad;
    kvx::Session session;
    if (session.status < 0) return 1;
    VKVX_DEVICE_INFO info;
    if (!kvx::findDevice(r.device, info)) return 1;
    const bool usb3 = info.DeviceType == VKVX_TYPE_USB3_MM;
    // The emulated instrument delivers sound in its audio mode 5; the USB 3
    // instruments in any mode, once an audio format is chosen.
    const int32_t mode = r.mode >= 0 ? r.mode : (usb3 ? 0 : 5);
    int32_t status = 0;
    VKVX_HANDLE h = VKVX_OpenDevice(&info, mode, &status);
    if (!h) {
        std::fprintf(stderr, "kvx: open %s: %s\n", info.SerialNumber, statusText(status));
        return 1;
    }
    // Reports the failure, stops capture only if it was started, and closes the device. It returns
    // 1 so callers can return its result directly. It is only used before the frame buffers exist.
    auto fail = [&](const char* what, int32_t s, bool started) {
        std::fprintf(stderr, "kvx: %s: %s\n", what, statusText(s));
        if (started) VKVX_StopCapture(h);
        VKVX_CloseDevice(h);
        return 1;
    };
    if (r.connector >= 0 && (status = VKVX_SelectConnector(h, r.connector)) < 0) return fail("connector", status, false);
    // Audio format 100 asks for audio; the instrument reports the real format.
    if (usb3 && (status = VKVX_SetOption(h, VKVX_OPTION_COLOUR_MODE, 100)) < 0) return fail("audio mode", status, false);
    if ((status = VKVX_StartCapture(h)) < 0) return fail("start capture", status, false);
    VKVX_AUDIO_INFO audio{};
    if ((status = VKVX_GetAudioInfo(h, &audio)) < 0) return fail("audio info", status, true);
    // A zero channel count or rate would zero the wanted sample count and divide by zero in the
    // progress figures, so it is treated as unsupported.
    if (audio.Channels == 0 || audio.SampleRate == 0) return fail("audio info", VKVX_ERROR_NOT_SUPPORTED, true);
    VKVX_FRAME frame{};
    if ((status = VKVX_AllocateAudioBuffers(h, &frame, 1)) < 0) return fail("allocate buffers", status, true);

    WavWriter wav;
    int rc = 0;
    // A failed open sets rc, which skips the loop. The device is still stopped, freed and closed
    // below.
    if (!wav.open(r.wav, audio.Channels, audio.SampleRate)) {
        std::fprintf(stderr, "kvx: %s: %s\n", r.wav.c_str(), std::strerror(errno));
        rc = 1;
    }
    // Whole frames are recorded; the last one is cut to the length wanted.
    const uint64_t wanted = uint64_t(r.seconds * audio.SampleRate + 0.5) * audio.Channels;
    uint64_t written = 0;
    kvx::Progress progress("s", r.seconds);
    const auto t0 = std::chrono::steady_clock::now();
    while (rc == 0 && written < wanted) {
        status = VKVX_GetFrame(h, &frame);
        if (status < 0) {
            progress.finish();
            std::fprintf(stderr, "kvx: audio frame: %s\n", statusText(status));
            rc = 1;
            break;
        }
        // Width × Height is taken as the number of 16-bit samples in the frame.
        const uint64_t samples = uint64_t(frame.Width) * frame.Height;
        // The smaller of the frame and what is still wanted. Only the last frame is cut short.
        const uint64_t take = samples < wanted - written ? samples : wanted - written;
        if (!wav.append(static_cast<const uint16_t*>(frame.Buffer), size_t(take))) {
            progress.finish();
            std::fprintf(stderr, "kvx: %s: cannot write: %s\n", r.wav.c_str(), std::strerror(errno));
            rc = 1;
            break;
        }
        written += take;
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        // Seconds of audio written so far. Dividing by wall time gives speed relative to real
        // time.
        const double done = double(written) / audio.Channels / audio.SampleRate;
        progress.update(done, elapsed > 0 ? done / elapsed : 0.0);
    }
    progress.finish();
    // close runs on every path. Its failure is reported only when nothing failed earlier, so the
    // first error is the one shown.
    if (!wav.close() && rc == 0) {
        std::fprintf(stderr, "kvx: %s: cannot finish the file\n", r.wav.c_str());
        rc = 1;
    }
    if (rc == 0) {
        std::printf("%s: %.3f s of %u Hz, %u channels (%u-bit source) written to %s\n", info.SerialNumber,
                    double(written) / audio.Channels / audio.SampleRate, audio.SampleRate, audio.Channels,
                    audio.BitsPerSample, r.wav.c_str());
    }
    // Teardown runs in this order whether or not the recording succeeded.
    VKVX_StopCapture(h);
    VKVX_FreeFrameBuffers(h, &frame, 1);
    VKVX_CloseDevice(h);
    return rc;
}
