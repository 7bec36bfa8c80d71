// Argument checks shared by the kvx commands (header-only, so that a test can
// compile one command file on its own): strict numbers, frame sizes, device
// names, and the usage error that ends a command with exit status 2.
#pragma once

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "StatusTexts.h"
#include "vkvx/vkvx.h"

namespace kvx {

// Exit status of a command called the wrong way.
constexpr int kUsageError = 2;

// The library's text of a status code.
inline const char* statusText(int32_t code)
{
    const char* text = vkvx::statusTableText(code);
    return text ? text : "Unknown error";
}

// Prints "kvx COMMAND: MESSAGE" on standard error; returns kUsageError.  The
// caller of the command adds the command's synopsis.
#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
inline int usageError(const char* command, const char* format, ...)
{
    std::fprintf(stderr, "kvx %s: ", command);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
    return kUsageError;
}

// The whole of text (not null) as an integer in [min, max]: an optional sign, then
// digits in C notation (decimal, 0x hex, 0 octal) or, with base 10, decimal.
// Empty text, spaces, trailing characters and overflow are refused.
inline bool parseInteger(const char* text, long long min, long long max, long long& out, int base = 0)
{
    const char* digits = (*text == '-' || *text == '+') ? text + 1 : text;
    if (*digits < '0' || *digits > '9') return false;
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text, &end, base);
    if (errno != 0 || end == text || *end != '\0' || v < min || v > max) return false;
    out = v;
    return true;
}

// A frame size "WxH" (decimal), each side 1 to 65535.
inline bool parseSize(const char* text, uint32_t& width, uint32_t& height)
{
    const char* x = text ? std::strchr(text, 'x') : nullptr;
    if (x == nullptr || x == text) return false;
    char w[16];
    const size_t n = size_t(x - text);
    if (n >= sizeof w) return false;
    std::memcpy(w, text, n);
    w[n] = '\0';
    long long ww = 0, hh = 0;
    if (w[0] == '+' || x[1] == '+' || !parseInteger(w, 1, 0xFFFF, ww, 10) || !parseInteger(x + 1, 1, 0xFFFF, hh, 10)) {
        return false;
    }
    width = uint32_t(ww);
    height = uint32_t(hh);
    return true;
}

// The devices present, in the library's order ('kvx list' numbers them).
inline std::vector<VKVX_DEVICE_INFO> enumerateDevices()
{
    const int32_t n = VKVX_EnumDevices(nullptr, 0);
    if (n <= 0) return {};
    std::vector<VKVX_DEVICE_INFO> devices(static_cast<size_t>(n));
    const int32_t m = VKVX_EnumDevices(devices.data(), n);
    devices.resize(static_cast<size_t>(m < 0 ? 0 : (m < n ? m : n)));
    return devices;
}

// The device a DEVICE argument names: a serial number, else a decimal index
// into the list.  Says so on standard error when there is none.
inline bool findDevice(const char* name, VKVX_DEVICE_INFO& out)
{
    const std::vector<VKVX_DEVICE_INFO> devices = enumerateDevices();
    for (const VKVX_DEVICE_INFO& d : devices) {
        if (std::strncmp(d.SerialNumber, name, sizeof d.SerialNumber) == 0) {
            out = d;
            return true;
        }
    }
    long long index = 0;
    if (parseInteger(name, 0, 0x7FFFFFFF, index, 10) && size_t(index) < devices.size()) {
        out = devices[size_t(index)];
        return true;
    }
    // A slave of a sync chain is reached through its master only.
    for (const VKVX_DEVICE_INFO& d : devices) {
        const VKVX_DEVICE_INFO* s = d.NextSlave;
        for (int32_t k = 0; s && k < d.SlaveCount; ++k, s = s->NextSlave) {
            if (std::strncmp(s->SerialNumber, name, sizeof s->SerialNumber) == 0) {
                std::fprintf(stderr, "kvx: %s is a slave of %s in a sync chain: use the master, which opens the "
                                     "whole chain\n", name, d.SerialNumber);
                return false;
            }
        }
    }
    std::fprintf(stderr, "kvx: no device '%s' (see 'kvx list')\n", name);
    return false;
}

// A device option setting "ID=VALUE" (two integers in C notation).
inline bool parseOptionSetting(const char* text, int32_t& id, int32_t& value)
{
    const std::string t = text;
    const size_t eq = t.find('=');
    long long i = 0, v = 0;
    if (eq == std::string::npos || !parseInteger(t.substr(0, eq).c_str(), 0, 0x7FFFFFFF, i) ||
        !parseInteger(t.substr(eq + 1).c_str(), -0x7FFFFFFFLL - 1, 0x7FFFFFFF, v)) {
        return false;
    }
    id = int32_t(i);
    value = int32_t(v);
    return true;
}

// Keeps the library initialised for one command; says why on standard error
// when it cannot be.
struct Session {
    Session() : status(VKVX_Initialize())
    {
        if (status < 0) std::fprintf(stderr, "kvx: initialise: %s\n", statusText(status));
    }
    ~Session()
    {
        if (status >= 0) VKVX_CleanUp();
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    int32_t status;
};

// The DEVICE argument at index of words is there and not empty (said here
// when it is not).
inline bool deviceNamed(const std::vector<const char*>& words, const char* command, size_t index = 0)
{
    if (words.size() <= index) {
        usageError(command, "no DEVICE given");
        return false;
    }
    if (words[index][0] == '\0') {
        usageError(command, "the DEVICE name is empty");
        return false;
    }
    return true;
}

// Opens the device named (serial or list index) in mode; null when it is
// not found or cannot be opened (said on standard error).
inline VKVX_HANDLE openDevice(const VKVX_DEVICE_INFO& info, const char* name, int32_t mode)
{
    int32_t status = 0;
    VKVX_HANDLE h = VKVX_OpenDevice(&info, mode, &status);
    if (!h) {
        std::fprintf(stderr, "kvx: cannot open %s: status %d%s\n", name, status,
                     status == VKVX_ERROR_DEVICE_IN_USE ? " (in use)" : "");
    }
    return h;
}
inline VKVX_HANDLE openDevice(const char* name, int32_t mode)
{
    VKVX_DEVICE_INFO info{};
    if (!findDevice(name, info)) return nullptr;
    return openDevice(info, name, mode);
}

// The words of a command line without the command word, and the options
// (each "--name VALUE") named in valueOptions.
struct Args {
    std::vector<const char*> words;
    std::vector<std::pair<std::string, const char*>> options;
    bool ok = true;
    // The value of option name (the last one given counts), or null.
    const char* option(const char* name) const
    {
        const char* value = nullptr;
        for (const auto& o : options) {
            if (o.first == name) value = o.second;
        }
        return value;
    }
};

inline Args parseArgs(int argc, char** argv, const char* command, const std::vector<const char*>& valueOptions)
{
    Args a;
    for (int i = 0; i < argc && a.ok; ++i) {
        if (i == 0 && std::strcmp(argv[i], command) == 0) continue;
        if (std::strncmp(argv[i], "--", 2) == 0) {
            bool known = false;
            for (const char* o : valueOptions) known = known || std::strcmp(argv[i], o) == 0;
            if (!known) {
                usageError(command, "unknown option '%s'", argv[i]);
                a.ok = false;
            } else if (i + 1 >= argc || argv[i + 1][0] == '\0') {
                usageError(command, "%s wants a value", argv[i]);
                a.ok = false;
            } else {
                a.options.emplace_back(argv[i], argv[i + 1]);
                ++i;
            }
        } else {
            a.words.push_back(argv[i]);
        }
    }
    return a;
}

// The mode of --mode (default 0); a usage error said here when malformed.
inline bool modeOf(const Args& a, const char* command, int32_t& mode)
{
    mode = 0;
    const char* m = a.option("--mode");
    if (!m) return true;
    long long v = 0;
    if (!kvx::parseInteger(m, -1, 0x7FFFFFFF, v)) {
        usageError(command, "--mode wants a mode number (see 'kvx modes'), not '%s'", m);
        return false;
    }
    mode = int32_t(v);
    return true;
}

}  // namespace kvx
