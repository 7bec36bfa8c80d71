// kvx commands of the USB 3 instruments' services, on the public interface
// only: diag, pd, tests, mem.  Their synopses and help are in the command
// table (kvx.cpp).  DEVICE is a serial number or an index into 'kvx list'.
// The caller may pass the command word as argv[0].
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Arguments.h"
#include "Commands.h"
#include "vkvx/vkvx.h"

using kvx::Args;
using kvx::modeOf;
using kvx::parseArgs;
using kvx::usageError;

namespace {

// Test status values of the firmware while a test runs.
constexpr int32_t kTestRunning = 1;
// The largest input or configuration file 'tests run' and 'mem load' take.
constexpr long kMaxFileBytes = 256L << 20;


// A whole file, at most kMaxFileBytes; false (said on standard error) when
// it cannot be read.
bool readFile(const char* path, std::vector<uint8_t>& data)
{
    // Reads in 64 KiB blocks. If the file cannot be opened, data is left untouched.
    std::FILE* f = std::fopen(path, "rb");
    if (!f) {
        std::fprintf(stderr, "kvx: cannot open %s: %s\n", path, std::strerror(errno));
        return false;
    }
    data.clear();
    uint8_t block[65536];
    size_t n = 0;
    bool ok = true;
    while ((n = std::fread(block, 1, sizeof block, f)) > 0) {
        data.insert(data.end(), block, block + n);
        // Checked after each block, so a file of exactly kMaxFileBytes is accepted. Anything
        // larger fails with at most one extra block read.
        if (long(data.size()) > kMaxFileBytes) {
            std::fprintf(stderr, "kvx: %s is larger than %ld bytes\n", path, kMaxFileBytes);
            ok = false;
            break;
        }
    }
    // fread returning 0 means either end of file or an error. ferror tells the two apart.
    if (ok && std::ferror(f)) {
        std::fprintf(stderr, "kvx: cannot read %s\n", path);
        ok = false;
    }
    std::fclose(f);
    return ok;
}

// An operation word among choices (said when missing or unknown).
bool operationOf(const Args& a, const char* command, const std::vector<const char*>& choices, std::string& op)
{
    // The choices are joined for the messages, for example "read, write".
    std::string list;
    for (const char* c : choices) list += (list.empty() ? "" : ", ") + std::string(c);
    // The operation is always the first word. The device follows it as the second.
    if (a.words.empty()) {
        usageError(command, "no operation given (%s)", list.c_str());
        return false;
    }
    op = a.words[0];
    for (const char* c : choices) {
        if (op == c) return true;
    }
    usageError(command, "unknown operation '%s' (%s)", op.c_str(), list.c_str());
    return false;
}

// expected is the number of positional words allowed. Only the first surplus word is named.
bool tooMany(const Args& a, const char* command, size_t expected)
{
    if (a.words.size() > expected) {
        usageError(command, "unexpected argument '%s'", a.words[expected]);
        return true;
    }
    return false;
}

// Test identifier: a 32-bit number.
bool testIdOf(const char* text, const char* command, int32_t& id)
{
    long long v = 0;
    if (!kvx::parseInteger(text, 0, 0xFFFFFFFFLL, v)) {
        usageError(command, "ID wants a test identifier (see 'kvx tests list'), not '%s'", text);
        return false;
    }
    // Values above 0x7FFFFFFF wrap through the unsigned cast and keep their 32 bits. For example,
    // 0xFFFFFFFF becomes -1, and catalogued compares it as unsigned again.
    id = int32_t(uint32_t(v));
    return true;
}

// Whether id is in the device's catalogue (said when it is not).
bool catalogued(VKVX_HANDLE h, int32_t id)
{
    // Count first, then fill. The vector holds at least one element, so data() is never null even
    // for an empty catalogue.
    int32_t n = VKVX_DTest_Enumerate(h, nullptr, 0);
    std::vector<uint32_t> ids(size_t(n > 0 ? n : 1));
    n = VKVX_DTest_Enumerate(h, ids.data(), n);
    for (int32_t i = 0; i < n && size_t(i) < ids.size(); ++i) {
        if (ids[size_t(i)] == uint32_t(id)) return true;
    }
    std::fprintf(stderr, "kvx: no test 0x%08X on this device (see 'kvx tests list')\n", unsigned(uint32_t(id)));
    return false;
}

// Stops at length or at the first zero byte, whichever comes first. Carriage returns are dropped
// so CRLF text prints with plain line ends.
void printText(const char* text, size_t length)
{
    for (size_t i = 0; i < length && text[i]; ++i) {
        if (text[i] != '\r') std::fputc(text[i], stdout);
    }
}

}  // namespace

int kvx_cmd_diag(int argc, char** argv)
{
    Args a = parseArgs(argc, argv, "diag", {"--mode"});
    int32_t mode = 0;
    // The device is the first word here, since diag takes no operation word.
    if (!a.ok || !modeOf(a, "diag", mode) || !kvx::deviceNamed(a.words, "diag", 0)) return kvx::kUsageError;
    if (tooMany(a, "diag", 1)) return kvx::kUsageError;
    kvx::Session session;
    if (session.status < 0) return 1;
    VKVX_HANDLE h = kvx::openDevice(a.words[0], mode);
    if (!h) return 1;
    // The library is told one byte less than the zero-filled buffer holds. The last byte therefore
    // stays zero and printText always finds an end.
    std::vector<char> text(16384, '\0');
    int32_t r = VKVX_GetDiagnosticInfo(h, text.data(), int32_t(text.size() - 1));
    if (r < 0) {
        std::fprintf(stderr, "kvx: diag: status %d (%s)\n", r, kvx::statusText(r));
    } else {
        printText(text.data(), text.size());
        std::fputc('\n', stdout);
    }
    VKVX_CloseDevice(h);
    return r < 0 ? 1 : 0;
}

// Reads or writes one 32-bit word at a selector in 0x600–0x60C. Read needs three words and write
// needs four.
int kvx_cmd_pd(int argc, char** argv)
{
    Args a = parseArgs(argc, argv, "pd", {"--mode"});
    int32_t mode = 0;
    std::string op;
    if (!a.ok || !modeOf(a, "pd", mode) || !operationOf(a, "pd", {"read", "write"}, op)) return kvx::kUsageError;
    if (!kvx::deviceNamed(a.words, "pd", 1)) return kvx::kUsageError;
    if (a.words.size() < 3) return usageError("pd", "no ADDRESS given");
    long long address = 0;
    if (!kvx::parseInteger(a.words[2], 0x600, 0x60C, address)) {
        return usageError("pd", "ADDRESS wants a selector from 0x600 to 0x60C, not '%s'", a.words[2]);
    }
    long long value = 0;
    if (op == "write") {
        if (a.words.size() < 4) return usageError("pd", "no VALUE given");
        if (!kvx::parseInteger(a.words[3], 0, 0xFFFFFFFFLL, value)) {
            return usageError("pd", "VALUE wants a number from 0 to 0xFFFFFFFF, not '%s'", a.words[3]);
        }
        if (tooMany(a, "pd", 4)) return kvx::kUsageError;
    } else if (tooMany(a, "pd", 3)) {
        return kvx::kUsageError;
    }
    kvx::Session session;
    if (session.status < 0) return 1;
    VKVX_HANDLE h = kvx::openDevice(a.words[1], mode);
    if (!h) return 1;
    // For a write this holds the value to send. For a read it starts at 0 and receives the word.
    uint32_t word = uint32_t(value);
    int32_t r = op == "read" ? VKVX_PDC_Read(h, int32_t(address), &word, 1)
                             : VKVX_PDC_Write(h, int32_t(address), &word, 1);
    if (r < 0) {
        std::fprintf(stderr, "kvx: pd %s 0x%llX: status %d (%s)\n", op.c_str(), address, r, kvx::statusText(r));
    } else if (op == "read") {
        // %03llX pads the selector to three digits, for example 0x600.
        std::printf("0x%03llX: 0x%08X\n", address, unsigned(word));
    }
    VKVX_CloseDevice(h);
    return r < 0 ? 1 : 0;
}

namespace {

// Enumerates test IDs and prints each with its port and name. The name buffer starts zeroed, so a
// failed name call prints an empty name. A negative count fails the command; an empty catalogue
// prints "no tests".
int testsList(VKVX_HANDLE h)
{
    int32_t n = VKVX_DTest_Enumerate(h, nullptr, 0);
    if (n < 0) {
        std::fprintf(stderr, "kvx: tests list: status %d (%s)\n", n, kvx::statusText(n));
        return 1;
    }
    std::vector<uint32_t> ids(size_t(n > 0 ? n : 1));
    n = VKVX_DTest_Enumerate(h, ids.data(), n);
    for (int32_t i = 0; i < n && size_t(i) < ids.size(); ++i) {
        const uint32_t id = ids[size_t(i)];
        char name[512] = {};
        VKVX_DTest_GetName(h, int32_t(id), name, int32_t(sizeof name));
        int32_t port = VKVX_DTest_GetPort(h, int32_t(id));
        std::printf("0x%08X  port %d  %s\n", unsigned(id), int(port), name);
    }
    if (n == 0) std::printf("no tests\n");
    return 0;
}

// Starts a catalogued test and polls its status until it stops running or the timeout passes. It
// then prints the final status, the log and the result words. A timeout stops the test and still
// prints everything, but returns 1.
int testsRun(VKVX_HANDLE h, int32_t id, const std::vector<uint8_t>& config, const std::vector<uint8_t>& input,
             double timeoutSeconds)
{
    // Checked before starting, so an unknown ID fails without running anything.
    if (!catalogued(h, id)) return 1;
    // Empty file contents are passed as a null pointer with length 0.
    int32_t r = VKVX_DTest_RunEx(h, id, config.empty() ? nullptr : config.data(), int32_t(config.size()),
                                 input.empty() ? nullptr : input.data(), int32_t(input.size()));
    if (r < 0) {
        std::fprintf(stderr, "kvx: tests run 0x%08X: status %d (%s)\n", unsigned(uint32_t(id)), r, kvx::statusText(r));
        return 1;
    }
    std::fprintf(stderr, "test 0x%08X started\n", unsigned(uint32_t(id)));
    const auto start = std::chrono::steady_clock::now();
    int32_t status = kTestRunning;
    bool timedOut = false;
    int dots = 0;
    // Polls every 100 ms. Every tenth poll prints elapsed time, so progress appears about once a
    // second.
    for (;;) {
        status = VKVX_DTest_GetStatus(h);
        if (status != kTestRunning) break;
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (elapsed >= timeoutSeconds) {
            timedOut = true;
            break;
        }
        if (++dots % 10 == 0) std::fprintf(stderr, "running, %.1f s\n", elapsed);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // After a timeout the status is read again, so the status printed is the one after the stop.
    if (timedOut) {
        std::fprintf(stderr, "kvx: tests run 0x%08X: still running after %g s; stopped\n", unsigned(uint32_t(id)),
                     timeoutSeconds);
        VKVX_DTest_Stop(h);
        status = VKVX_DTest_GetStatus(h);
    }
    // A negative status here means the status itself could not be read. Nothing further is
    // printed.
    if (status < 0) {
        std::fprintf(stderr, "kvx: tests run: status read failed %d (%s)\n", status, kvx::statusText(status));
        return 1;
    }
    std::printf("status: %d\n", int(status));
    std::vector<char> log(8172, '\0');
    int32_t n = VKVX_DTest_ReadLog(h, log.data(), int32_t(log.size()));
    // A failed log read is not reported and does not change the result.
    if (n >= 0) {
        std::printf("log:\n");
        printText(log.data(), size_t(n));
        // Adds a newline unless the log is empty or already ends with one.
        if (n > 0 && log[size_t(n) - 1] != '\n' && log[0] != '\0') std::fputc('\n', stdout);
    }
    // Room for 1 << 18 = 262144 result bytes.
    std::vector<uint8_t> data(1 << 18);
    int32_t held = VKVX_DTest_ReadData(h, data.data(), int32_t(data.size()));
    if (held < 0) {
        std::fprintf(stderr, "kvx: tests run: result read failed %d (%s)\n", held, kvx::statusText(held));
        return 1;
    }
    // held may exceed the buffer. Only the buffer's worth is shown, while the full count is
    // reported.
    const size_t shown = size_t(held) < data.size() ? size_t(held) : data.size();
    std::printf("result: %d bytes\n", int(held));
    // Prints little-endian 32-bit words, eight per line. A line starts with two spaces at i % 32
    // == 0 and ends at i % 32 == 28 or at the last whole word. For shown = 40, words at 0–28 fill
    // the first line and 32 and 36 the second. Trailing bytes that do not make a whole word are
    // not shown.
    for (size_t i = 0; i + 4 <= shown; i += 4) {
        const uint32_t w = uint32_t(data[i]) | uint32_t(data[i + 1]) << 8 | uint32_t(data[i + 2]) << 16 |
                           uint32_t(data[i + 3]) << 24;
        const bool lineEnd = i % 32 == 28 || i + 8 > shown;
        std::printf("%s0x%08X%s", i % 32 == 0 ? "  " : " ", unsigned(w), lineEnd ? "\n" : "");
    }
    return timedOut ? 1 : 0;
}

}  // namespace

// Dispatches list, run and stop. All arguments and files are checked before the session starts, so
// a bad path or option fails without opening the device.
int kvx_cmd_tests(int argc, char** argv)
{
    Args a = parseArgs(argc, argv, "tests", {"--mode", "--config", "--input", "--timeout"});
    int32_t mode = 0;
    std::string op;
    if (!a.ok || !modeOf(a, "tests", mode) || !operationOf(a, "tests", {"list", "run", "stop"}, op)) {
        return kvx::kUsageError;
    }
    if (!kvx::deviceNamed(a.words, "tests", 1)) return kvx::kUsageError;
    // The run-only options are refused for list and stop instead of being ignored.
    if (op != "run" && (a.option("--config") || a.option("--input") || a.option("--timeout"))) {
        return usageError("tests", "--config, --input and --timeout belong to 'tests run'");
    }
    int32_t id = 0;
    if (op == "list") {
        if (tooMany(a, "tests", 2)) return kvx::kUsageError;
    } else {
        if (a.words.size() < 3) return usageError("tests", "no ID given");
        if (!testIdOf(a.words[2], "tests", id) || tooMany(a, "tests", 3)) return kvx::kUsageError;
    }
    // Default timeout of 60 s when --timeout is not given.
    double timeout = 60;
    if (const char* t = a.option("--timeout")) {
        long long s = 0;
        if (!kvx::parseInteger(t, 1, 86400, s, 10)) {
            return usageError("tests", "--timeout wants whole seconds from 1 to 86400, not '%s'", t);
        }
        timeout = double(s);
    }
    std::vector<uint8_t> config, input;
    if (const char* f = a.option("--config")) {
        if (!readFile(f, config)) return 1;
    }
    if (const char* f = a.option("--input")) {
        if (!readFile(f, input)) return 1;
    }
    kvx::Session session;
    if (session.status < 0) return 1;
    VKVX_HANDLE h = kvx::openDevice(a.words[1], mode);
    if (!h) return 1;
    int rc = 0;
    if (op == "list") {
        rc = testsList(h);
    } else if (op == "run") {
        rc = testsRun(h, id, config, input, timeout);
    } else {
        // The ID is only checked against the catalogue. The stop call itself takes no ID.
        if (!catalogued(h, id)) {
            rc = 1;
        } else {
            int32_t r = VKVX_DTest_Stop(h);
            if (r < 0) {
                std::fprintf(stderr, "kvx: tests stop: status %d (%s)\n", r, kvx::statusText(r));
                rc = 1;
            } else {
                // Prints the status read right after the stop request.
                std::printf("status: %d\n", int(VKVX_DTest_GetStatus(h)));
            }
        }
    }
    VKVX_CloseDevice(h);
    return rc;
}

// Sends a whole file to one of 16 memory blocks (0–15) of the device.
int kvx_cmd_mem(int argc, char** argv)
{
    Args a = parseArgs(argc, argv, "mem", {"--mode"});
    int32_t mode = 0;
    std::string op;
    if (!a.ok || !modeOf(a, "mem", mode) || !operationOf(a, "mem", {"load"}, op)) return kvx::kUsageError;
    if (!kvx::deviceNamed(a.words, "mem", 1)) return kvx::kUsageError;
    if (a.words.size() < 3) return usageError("mem", "no BLOCK given");
    long long block = 0;
    if (!kvx::parseInteger(a.words[2], 0, 15, block)) {
        return usageError("mem", "BLOCK wants a block number from 0 to 15, not '%s'", a.words[2]);
    }
    if (a.words.size() < 4) return usageError("mem", "no FILE given");
    // Rejects an empty FILE argument before any attempt to open it.
    if (a.words[3][0] == '\0') return usageError("mem", "the FILE name is empty");
    if (tooMany(a, "mem", 4)) return kvx::kUsageError;
    std::vector<uint8_t> data;
    // The file is read before the session starts, so an unreadable or oversized file fails without
    // opening the device.
    if (!readFile(a.words[3], data)) return 1;
    kvx::Session session;
    if (session.status < 0) return 1;
    VKVX_HANDLE h = kvx::openDevice(a.words[1], mode);
    if (!h) return 1;
    // An empty file is sent as a null pointer with length 0.
    int32_t r = VKVX_Mem_Load(h, int32_t(block), data.empty() ? nullptr : data.data(), int32_t(data.size()));
    if (r < 0) {
        std::fprintf(stderr, "kvx: mem load: status %d (%s)\n", r, kvx::statusText(r));
    } else {
        std::printf("%zu bytes sent to block %lld\n", data.size(), block);
    }
    VKVX_CloseDevice(h);
    return r < 0 ? 1 : 0;
}
