// kvx commands of the USB 3 instruments, on the public interface only:
// info, reg, reinit.  Their synopses and help are in the command table
// (kvx.cpp).  DEVICE is a serial number or an index into 'kvx list'.  The
// caller may pass the command word as argv[0].
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Arguments.h"
#include "Commands.h"
#include "vkvx/vkvx.h"

using kvx::usageError;

namespace {

// Drops the command word and takes "--mode M" / "--force" out of the
// arguments; an unknown option or a bad mode is a usage error (said here).
struct Args {
    // Positional words left after the options, in their order; they point into argv and are not
    // copied.
    std::vector<const char*> words;
    // Operation mode from --mode, 0 when the option is absent; parse accepts -1 up to 0x7FFFFFFF.
    int32_t mode = 0;
    bool force = false;
    // False once a usage error has been reported; the caller then returns kUsageError without
    // printing a message of its own.
    bool ok = true;
};
// Scans left to right and stops at the first error. The command word is skipped only as argv[0],
// so a later word spelled the same stays a positional word. --force counts only when takesForce is
// set, so the unknown-option branch rejects it otherwise. For example "read EMU001 0x10 --mode 2
// 4" gives the words {read, EMU001, 0x10, 4} and mode 2.
Args parse(int argc, char** argv, const char* command, bool takesForce)
{
    Args a;
    for (int i = 0; i < argc && a.ok; ++i) {
        if (i == 0 && std::strcmp(argv[i], command) == 0) continue;
        if (std::strcmp(argv[i], "--mode") == 0) {
            long long m = 0;
            // --mode as the last argument has no value to read.
            if (i + 1 >= argc) {
                usageError(command, "--mode wants a value");
                a.ok = false;
            } else if (!kvx::parseInteger(argv[i + 1], -1, 0x7FFFFFFF, m)) {
                usageError(command, "--mode wants a mode number (see 'kvx modes'), not '%s'", argv[i + 1]);
                a.ok = false;
            }
            // On a bad value ok is already false, so the loop ends and the stored mode is never
            // used.
            a.mode = int32_t(m);
            // Steps over the value so it is not also taken as a positional word.
            ++i;
        } else if (takesForce && std::strcmp(argv[i], "--force") == 0) {
            a.force = true;
        } else if (std::strncmp(argv[i], "--", 2) == 0) {
            usageError(command, "unknown option '%s'", argv[i]);
            a.ok = false;
        } else {
            a.words.push_back(argv[i]);
        }
    }
    return a;
}

}  // namespace

int kvx_cmd_info(int argc, char** argv)
{
    Args a = parse(argc, argv, "info", false);
    // The DEVICE is words[0]; a second word is rejected on the next line.
    if (!a.ok || !kvx::deviceNamed(a.words, "info")) return kvx::kUsageError;
    if (a.words.size() > 1) return usageError("info", "unexpected argument '%s'", a.words[1]);
    kvx::Session session;
    // The session is held until the command returns; a negative status ends the command with exit
    // status 1.
    if (session.status < 0) return 1;
    VKVX_DEVICE_INFO info{};
    if (!kvx::findDevice(a.words[0], info)) return 1;
    std::printf("device:      %.64s\nserial:      %.16s\ntype:        0x%08X\nrevision:    %u\n", info.Description,
                info.SerialNumber, unsigned(info.DeviceType), unsigned(info.Revision));
    // The first call, with no buffer, gives the count, and the second fills a vector of that size.
    int32_t n = VKVX_EnumOperationModes(&info, nullptr, 0);
    if (n > 0) {
        std::vector<VKVX_OPERATION_MODE> modes(static_cast<size_t>(n));
        n = VKVX_EnumOperationModes(&info, modes.data(), n);
        // The second call may report another number, so both n and the vector size bound the loop.
        for (int32_t i = 0; i < n && size_t(i) < modes.size(); ++i) {
            const VKVX_OPERATION_MODE& m = modes[size_t(i)];
            std::printf("mode %2d:     id %d type %u fpga %u.%u sw %u.%u  %.64s\n", i, int(m.ModeId),
                        unsigned(m.ModeType), unsigned(m.FirmwareMajor), unsigned(m.FirmwareMinor),
                        unsigned(m.SoftwareMajor), unsigned(m.SoftwareMinor), m.Name);
        }
    } else if (n < 0) {
        // A negative count is only printed as a status; the command still goes on to open the
        // device.
        std::printf("modes:       status %d\n", n);
    }
    // n is reused to receive the open status, which is printed only when no handle comes back.
    VKVX_HANDLE h = VKVX_OpenDevice(&info, a.mode, &n);
    if (!h) {
        std::printf("open:        status %d\n", n);
        return 1;
    }
    uint32_t connectors[64] = {};
    // At most 64 connector types are read, and the loop also clamps to 64 in case the count is
    // larger.
    int32_t c = VKVX_EnumConnectors(h, connectors, 64);
    std::printf("connectors:  %d\n", c);
    for (int32_t i = 0; i < c && i < 64; ++i) std::printf("  %2d: type 0x%05X\n", i, unsigned(connectors[i]));
    uint32_t caps[8] = {};
    // Same pattern for up to 8 capability words; a negative count prints a bare "caps:" line.
    int32_t nc = VKVX_GetDeviceCaps(h, caps, 8);
    std::printf("caps:       ");
    for (int32_t i = 0; i < nc && i < 8; ++i) std::printf(" %u", unsigned(caps[i]));
    std::printf("\n");
    uint32_t version = 0;
    int32_t vs = VKVX_GetCombinedVersion(h, &version);
    if (vs == 0) {
        // The packed version is split into the bits from 16 up, then the two low bytes: 0x00010203
        // prints 1.2.3.
        std::printf("version:     %u.%u.%u\n", unsigned(version >> 16), unsigned((version >> 8) & 0xFF),
                    unsigned(version & 0xFF));
    } else {
        std::printf("version:     status %d\n", vs);
    }
    VKVX_CloseDevice(h);
    return 0;
}

int kvx_cmd_reg(int argc, char** argv)
{
    Args a = parse(argc, argv, "reg", false);
    if (!a.ok) return kvx::kUsageError;
    // The words are the operation, DEVICE, ADDRESS, then COUNT for read or the VALUEs for write.
    if (a.words.empty()) return usageError("reg", "no operation given (read or write)");
    const std::string op = a.words[0];
    if (op != "read" && op != "write") return usageError("reg", "unknown operation '%s' (read or write)", op.c_str());
    // The DEVICE is words[1], after the operation word.
    if (!kvx::deviceNamed(a.words, "reg", 1)) return kvx::kUsageError;
    if (a.words.size() < 3) return usageError("reg", "no ADDRESS given");
    long long address = 0;
    if (!kvx::parseInteger(a.words[2], 0, 0x7FFFFFFF, address)) {
        return usageError("reg", "ADDRESS wants a number from 0 to 0x7FFFFFFF, not '%s'", a.words[2]);
    }
    std::vector<uint32_t> values;
    if (op == "read") {
        long long count = 1;
        // read takes at most one word after ADDRESS, the COUNT.
        if (a.words.size() > 4) return usageError("reg", "unexpected argument '%s'", a.words[4]);
        if (a.words.size() == 4 && !kvx::parseInteger(a.words[3], 1, 2043, count)) {
            return usageError("reg", "COUNT wants a number from 1 to 2043, not '%s'", a.words[3]);
        }
        // The buffer holds the words to read; COUNT defaults to 1.
        values.resize(size_t(count));
    } else {
        for (size_t i = 3; i < a.words.size(); ++i) {
            long long v = 0;
            // Values down to -0x80000000 are accepted and written as their two's-complement bits,
            // so -1 writes 0xFFFFFFFF.
            if (!kvx::parseInteger(a.words[i], -0x80000000LL, 0xFFFFFFFFLL, v)) {
                return usageError("reg", "VALUE wants a 32-bit number, not '%s'", a.words[i]);
            }
            values.push_back(uint32_t(v));
        }
        if (values.empty()) return usageError("reg", "no VALUE given");
    }
    // Every argument is checked before the session and device are opened, so a usage error never
    // reaches the device.
    kvx::Session session;
    if (session.status < 0) return 1;
    VKVX_HANDLE h = kvx::openDevice(a.words[1], a.mode);
    if (!h) return 1;
    int rc = 0;
    int32_t count = int32_t(values.size());
    if (op == "read") {
        int32_t r = VKVX_ReadRegister(h, int32_t(address), values.data(), count);
        if (r < 0) {
            std::fprintf(stderr, "kvx: read 0x%llX: status %d\n", address, r);
            rc = 1;
        } else {
            // A single-word read prints its word whenever the status is non-negative; for more
            // words the non-negative result is taken as the number of words read. With ADDRESS
            // 0x10, COUNT 3 and r 3 the lines are 0x0010, 0x0011 and 0x0012.
            int32_t got = count == 1 ? 1 : r;
            for (int32_t i = 0; i < got; ++i) {
                std::printf("0x%04llX: 0x%08X\n", address + i, unsigned(values[size_t(i)]));
            }
        }
    } else {
        int32_t r = VKVX_WriteRegister(h, int32_t(address), values.data(), count);
        if (r < 0) {
            std::fprintf(stderr, "kvx: write 0x%llX: status %d\n", address, r);
            rc = 1;
        }
    }
    VKVX_CloseDevice(h);
    return rc;
}

int kvx_cmd_reinit(int argc, char** argv)
{
    Args a = parse(argc, argv, "reinit", true);
    if (!a.ok || !kvx::deviceNamed(a.words, "reinit")) return kvx::kUsageError;
    // Exactly two words are taken: DEVICE, then IMAGE.
    if (a.words.size() < 2) return usageError("reinit", "no IMAGE given");
    if (a.words.size() > 2) return usageError("reinit", "unexpected argument '%s'", a.words[2]);
    long long image = 0;
    if (!kvx::parseInteger(a.words[1], 0, 0x7FFFFFFF, image)) {
        return usageError("reinit", "IMAGE wants an operation mode number, not '%s'", a.words[1]);
    }
    kvx::Session session;
    if (session.status < 0) return 1;
    VKVX_HANDLE h = kvx::openDevice(a.words[0], a.mode);
    if (!h) return 1;
    // The force flag goes to the library as 1 or 0.
    int32_t r = VKVX_ReInitDevice(h, int32_t(image), a.force ? 1 : 0);
    if (r < 0) {
        std::fprintf(stderr, "kvx: reinit %lld: status %d\n", image, r);
    } else {
        std::printf("image %lld loaded\n", image);
    }
    // The device is closed on both outcomes; the exit status is 1 only for a negative result.
    VKVX_CloseDevice(h);
    return r < 0 ? 1 : 0;
}
