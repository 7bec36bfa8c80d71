/*
 * Reads a JTAG chain description into a JtagChainInfo, one upper-cased line at a time. A line
 * whose first token is a lone P or N opens a device record. ACTIONCODE on that line or the next
 * chooses configure or bypass, and PARTNAME, PATH, FILE and INSTRUCTIONREG fill the record until a
 * line holding a semicolon closes it. Part names are looked up in the part table, and parts it
 * cannot configure are bypassed. Errors go to messages, and every failure leaves the chain empty.
 */
#include "ftdi/jtag/ChainDescription.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "ftdi/jtag/DeviceTable.h"

namespace vkvx::jtag {

namespace {

// A line ends at a line feed (kept) or after 159 characters.
constexpr size_t kLineMax = 159;

struct Line {
    char text[kLineMax + 1];  // upper-cased, zero-terminated
    size_t length;
};

// Copies the line at pos, upper-cased, and advances pos. A longer line is split, so 200 characters
// without a line feed come out as 159 and then 41. Returns false only once pos has reached length.
bool nextLine(const char* text, size_t length, size_t& pos, Line& line)
{
    if (pos >= length) {
        return false;
    }
    size_t n = 0;
    while (pos < length && n < kLineMax) {
        char c = text[pos++];
        // A zero byte inside the text would end the C string early; it is
        // taken as a blank so that the rest of the line is still seen.
        if (c == '\0') {
            c = ' ';
        }
        line.text[n++] = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (c == '\n') {
            break;
        }
    }
    line.text[n] = '\0';
    line.length = n;
    return true;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// "P ACTIONCODE(CFG)" opens a device, while "PARTNAME(X)" does not, because the P there is
// followed by A rather than a blank.
bool startsDevice(const Line& line)
{
    size_t i = 0;
    while (i < line.length && isBlank(line.text[i])) {
        ++i;
    }
    if (i >= line.length || (line.text[i] != 'P' && line.text[i] != 'N')) {
        return false;
    }
    return i + 1 >= line.length || isBlank(line.text[i + 1]);
}

bool hasSemicolon(const Line& line) { return std::memchr(line.text, ';', line.length) != nullptr; }

enum class Value { Absent, Empty, Found };

// The value in the parentheses right behind keyword (upper case), without
// double quotes, cut to capacity - 1 characters.
Value keyword(const Line& line, const char* key, char* value, size_t capacity, JtagMessages& messages)
{
    // Only the first occurrence of key is examined, and the parenthesis must follow it directly,
    // so "PARTNAME (X)" reads as absent.
    const char* at = std::strstr(line.text, key);
    if (!at) {
        return Value::Absent;
    }
    const char* open = at + std::strlen(key);
    if (*open != '(') {
        return Value::Absent;
    }
    const char* close = std::strchr(open + 1, ')');
    if (!close) {
        return Value::Absent;
    }
    // Empty parentheses report an error for any keyword. Callers treat Empty like Absent and keep
    // parsing.
    if (close == open + 1) {
        messages.error("Error: Invalid Action Code!\n");
        return Value::Empty;
    }
    size_t n = 0;
    for (const char* p = open + 1; p < close; ++p) {
        if (*p != '"' && n + 1 < capacity) {
            value[n++] = *p;
        }
    }
    value[n] = '\0';
    return Value::Found;
}

// Several table entries may share a name. The scan goes on until one has nonzero idcode, pins and
// confDone, and irLength is taken from every entry with the name along the way.
void lookUpPart(const char* name, JtagChainInfo& chain, JtagDeviceRecord& device)
{
    size_t count = 0;
    const JtagPart* parts = jtagParts(&count);
    for (size_t i = 0; i < count; ++i) {
        const JtagPart& part = parts[i];
        if (std::strcmp(part.name, name) != 0) {
            continue;
        }
        device.irLength = part.irLength;
        if (part.idcode != 0 && part.pins != 0 && part.confDone != 0) {
            device.idcode = part.idcode;
            device.pins = part.pins;
            device.confDone = part.confDone;
            chain.family = part.family;
            return;
        }
    }
    // Not in the table: nothing to configure it with, so it is bypassed and
    // any identifier is accepted for it.
    device.idcode = 0;
    device.pins = 0;
    device.confDone = 0;
    // This overrides a CFG action code read from the same or an earlier line.
    device.action = 'B';
}

// Copies value into a record field, cut to the field (which stays terminated).
template <size_t N>
void store(char (&field)[N], const char* value)
{
    const size_t n = std::min(std::strlen(value), N - 1);
    std::memcpy(field, value, n);
    field[n] = '\0';
}

// PARTNAME is handled first, so an INSTRUCTIONREG on the same line replaces the IR length the
// table gave.
void attributes(const Line& line, JtagChainInfo& chain, JtagDeviceRecord& device, JtagMessages& messages)
{
    char value[kLineMax + 1];
    if (keyword(line, "PARTNAME", value, sizeof value, messages) == Value::Found) {
        store(device.partName, value);
        lookUpPart(value, chain, device);
    }
    if (keyword(line, "PATH", value, sizeof value, messages) == Value::Found) {
        store(device.path, value);
    }
    if (keyword(line, "FILE", value, sizeof value, messages) == Value::Found) {
        store(device.file, value);
    }
    if (keyword(line, "INSTRUCTIONREG", value, sizeof value, messages) == Value::Found) {
        uint32_t n = 0;
        const char* p = value;
        while (*p == ' ' || *p == '\t') {
            ++p;
        }
        // Leaving at the first value above kMaxIrLength keeps n from overflowing. "10" gives 10,
        // and a value starting with a letter gives 0.
        for (; *p >= '0' && *p <= '9'; ++p) {
            n = n * 10 + static_cast<uint32_t>(*p - '0');
            if (n > kMaxIrLength) {
                break;
            }
        }
        // A length beyond any real part reads as not specified.
        device.irLength = n > kMaxIrLength ? 0 : n;
    }
}

// ACTIONCODE on the device's first or second line; false ends the parse.
bool actionCode(const Line& line, JtagDeviceRecord& device, JtagMessages& messages)
{
    char value[kLineMax + 1];
    if (keyword(line, "ACTIONCODE", value, sizeof value, messages) != Value::Found) {
        return true;
    }
    // The line is already upper-cased and keyword drops quotes, so Cfg and "cfg" both match.
    if (std::strcmp(value, "IGN") == 0) {
        device.action = 'B';
    } else if (std::strcmp(value, "CFG") == 0) {
        device.action = 'P';
    } else {
        messages.errorf("Error: Invalid ActionCode: %s\n", value);
        return false;
    }
    return true;
}

}  // namespace

// Returns the number of devices, -1 when the text holds more than kMaxJtagDevices, and 0 for a
// null text or an unknown action code.
int32_t parseChainDescription(const char* text, size_t length, JtagChainInfo& chain, JtagMessages& messages)
{
    chain = JtagChainInfo{};
    if (!text) {
        return 0;
    }
    enum class State { Between, FirstLine, Attributes } state = State::Between;
    size_t pos = 0;
    Line line;
    while (nextLine(text, length, pos, line)) {
        if (state == State::Between) {
            if (!startsDevice(line)) {
                continue;
            }
            // Checked before the record is written, so devices[count] stays inside the array.
            if (chain.count == kMaxJtagDevices) {
                chain = JtagChainInfo{};
                return -1;
            }
            JtagDeviceRecord& device = chain.devices[chain.count];
            device = JtagDeviceRecord{};
            if (!actionCode(line, device, messages)) {
                chain = JtagChainInfo{};
                return 0;
            }
            // A one-line entry is counted and its attributes are read at once.
            if (hasSemicolon(line)) {
                ++chain.count;
                attributes(line, chain, device, messages);
                state = State::Between;
            } else {
                // A multi-line entry is counted only when its second line arrives, so one still
                // open at the end of the text is not counted.
                state = State::FirstLine;
            }
            continue;
        }
        // Until the second line is seen, the record is still devices[count]; after that it is the
        // last counted one.
        JtagDeviceRecord& device = chain.devices[state == State::FirstLine ? chain.count : chain.count - 1];
        if (state == State::FirstLine) {
            if (!actionCode(line, device, messages)) {
                chain = JtagChainInfo{};
                return 0;
            }
            ++chain.count;
        }
        attributes(line, chain, device, messages);
        state = hasSemicolon(line) ? State::Between : State::Attributes;
    }
    return chain.count;
}

}  // namespace vkvx::jtag
