// kvx: command-line client of the VKVX API library.
//
// The command table below is the one source of the usage text: 'kvx --help',
// 'kvx COMMAND --help' and the manual page ('kvx --man', kvx.1, made at build
// time) are all printed from it.  Exit status: 0, 1 when a command failed, 2
// for a usage error.
#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Arguments.h"
#include "Commands.h"
#include "VersionNote.h"
#include "vkvx/vkvx.h"

#ifndef KVX_VERSION
#error "KVX_VERSION (the tool's version) must be defined by the build"
#endif
#ifndef KVX_LIBRARY_SONAME
#error "KVX_LIBRARY_SONAME (the library's soname) must be defined by the build"
#endif

namespace {

// One row of an option list or of a note's items: the name in a left column and the wrapped text
// beside it, in the help and in the manual page alike.
struct Option {
    const char* name;  // with its value, e.g. "--frames N"
    // Help text; printWrapped wraps it for the terminal and roff escapes it for the manual page.
    const char* text;
};

// One command: everything that its help, the command list and the manual page print, plus the
// function main calls with the words after the command name.
struct Command {
    const char* name;
    // An empty form prints the bare command, as for list.
    std::vector<const char*> synopsis;  // one line per form, the words after "kvx NAME"
    const char* summary;                // one sentence
    const char* description;            // more, or nullptr
    std::vector<Option> options;
    // Gets argc and argv counted from the first word after the command name; its return value
    // becomes the exit status.
    int (*handler)(int argc, char** argv);
};

// A note printed after the commands in the full usage and the manual page, and in a command's help
// only when that command mentions its argument word.
struct Section {
    const char* title;  // manual page section; "Title:" in the help
    const char* text;
    // Printed as an option list under the text; when the text is empty only these items are
    // printed.
    std::vector<Option> items;
    // With nullptr the section never shows in a command's help; it still shows in the full usage
    // and the manual page.
    const char* argument;  // a command's help shows it when a synopsis has this word
};

// Declared ahead because the table in commands() names it as the handler of help.
int helpCommand(int argc, char** argv);

// Shared by the usage text and the NAME line of the manual page.
const char* const kWhat = "command-line client of the KVX video/audio capture instruments";

// The options of kvx itself.
const std::vector<Option> kToolOptions = {
    {"-h, --help", "show the list of commands and exit; after a command, show that command's help"},
    {"--version", "show the versions of kvx and of the library it loaded, and exit"},
    {"--man", "print the manual page (roff) and exit"},
};

// Built once, on the first call, as a function-local static, so the pointers findCommand returns
// stay valid until exit. The order of the rows is the order of the command list and of the manual
// page.
const std::vector<Command>& commands()
{
    static const std::vector<Command> table = {
        {"list",
         {""},
         "List the devices present: index, type code, description, serial number, revision and slave count.",
         "One line per device ('-' for a revision that was not read).  Instruments joined by a sync cable are "
         "listed as their master, with the slaves beneath it in chain order ('slave K of MASTER'); opening the "
         "master opens the whole chain.",
         {},
         kvx_cmd_list},
        {"modes",
         {"DEVICE"},
         "List the operation modes of a device: number, name, firmware and software versions, type.",
         nullptr,
         {},
         kvx_cmd_modes},
        {"capture",
         {"DEVICE [--mode M] [--connector N] [--option ID=VALUE]... [--frames N] [--size WxH] "
          "[--save DIR [--format ppm|bmp|jpeg]]"},
         "Capture frames from a device and report how many arrived and how fast.",
         "Opens DEVICE in operation mode M, starts capturing from connector N, captures N frames (audio buffers "
         "in mode 5 of the emulated instrument) and prints the number captured, their size, the time taken and "
         "the frame rate.  Frames of 16-bit samples are converted to 8-bit RGB before they are saved.  On a "
         "terminal the progress is shown as it goes.  The exit status is 1 when a frame failed.",
         {{"--mode M", "operation mode to open the device in (default 0; see 'kvx modes')"},
          {"--connector N", "connector to capture from (default: the device's current one; see 'kvx info')"},
          {"--option ID=VALUE", "set device option ID to VALUE before the capture starts, in the order given "
                                "(e.g. 1=4 for a quad-link LVDS panel, 6=8 for eight V-by-One lanes)"},
          {"--frames N", "number of frames to capture, 1 or more (default 100)"},
          {"--size WxH", "frame size in pixels, each side 1 to 65535 (default: the device's; the USB 3 "
                         "instruments' internal test pattern)"},
          {"--save DIR", "write each frame to DIR/frame_NNNNN.EXT (DIR must exist)"},
          {"--format F", "file format of --save: ppm (default), bmp or jpeg"}},
         kvx_cmd_capture},
        {"record",
         {"DEVICE [--mode M] [--connector N] --seconds S --wav FILE"},
         "Record a device's audio into a WAV file.",
         "Opens DEVICE, starts an audio capture from connector N and writes S seconds of the captured sound "
         "to FILE as 16-bit PCM WAV at the source's rate and channel count.  On a terminal the progress is "
         "shown as it goes.  A file cut short by an error keeps what was written, with valid sizes.",
         {{"--mode M", "operation mode (default 0; 5, the audio mode, for the emulated instrument)"},
          {"--connector N", "connector to record from (default: the device's current one)"},
          {"--seconds S", "length of the recording in seconds (fractions allowed)"},
          {"--wav FILE", "the WAV file to write"}},
         kvx_cmd_record},
        {"info",
         {"DEVICE [--mode M]"},
         "Show a USB 3 instrument: its list record and operation modes, then, opened, its connectors, "
         "capabilities and firmware package version.",
         nullptr,
         {{"--mode M", "operation mode to open the device in (default 0)"}},
         kvx_cmd_info},
        {"reg",
         {"read DEVICE ADDRESS [COUNT] [--mode M]", "write DEVICE ADDRESS VALUE... [--mode M]"},
         "Read or write register words of a USB 3 instrument's logic.",
         "Numbers are in C notation (decimal, 0x hexadecimal, 0 octal).  read prints COUNT words (1 to 2043, "
         "default 1) from ADDRESS on, one 'ADDRESS: VALUE' line each; write writes the 32-bit VALUEs from ADDRESS "
         "on.",
         {{"--mode M", "operation mode to open the device in (default 0)"}},
         kvx_cmd_reg},
        {"reinit",
         {"DEVICE IMAGE [--force] [--mode M]"},
         "Load the FPGA image of operation mode IMAGE into a USB 3 instrument and read its configuration again.",
         nullptr,
         {{"--force", "load the image even when it is the current one"},
          {"--mode M", "operation mode to open the device in (default 0)"}},
         kvx_cmd_reinit},
        {"link",
         {"DEVICE [--mode M]"},
         "Show the main link status and hot-plug state of every connector of a USB 3 instrument.",
         "One block per connector: its number and type, then the lane count, bit-rate code and link flags, the "
         "per-lane training results (active, clock recovery, channel equalisation, symbol lock, voltage swing, "
         "pre-emphasis) and the hot-plug detect register.  A connector without link or hot-plug registers shows "
         "the status instead (-8); any other failure makes the exit status 1.",
         {{"--mode M", "operation mode to open the device in (default 0)"}},
         kvx_cmd_link},
        {"timing",
         {"DEVICE [--connector N] [--mode M]", "DEVICE --mode 2 --option 6=LANES [--lane N]"},
         "Show the timing data that a capture input of a USB 3 instrument, or a lane of a V-by-One instrument, "
         "measures.",
         "One 'Id ID: VALUE' line per parameter (on a USB 3 instrument Id 29 is the frame rate); 'no timing "
         "data' for a connector without a capture video input, such as the test pattern generator.  A V-by-One "
         "instrument measures in its timing mode (2): --lane N selects one side of a lane pair (even: side A, "
         "odd: side B; lanes past the master's count are its slaves', in chain order) and all 58 values of its "
         "timing block are shown.",
         {{"--connector N", "connector number (default: the current one, connector 0 after opening)"},
          {"--lane N", "V-by-One: the lane to measure, 0 or more (default 0)"},
          {"--option ID=VALUE", "set device option ID to VALUE after opening, in the order given (a V-by-One "
                                "instrument measures the lanes option 6 sets: 1, 2, 4 or 8)"},
          {"--mode M", "operation mode to open the device in (default 0)"}},
         kvx_cmd_timing},
        {"edid",
         {"read DEVICE CONNECTOR [--out FILE] [--mode M]", "write DEVICE CONNECTOR FILE [--force] [--mode M]"},
         "Read or write the EDID of a connector of a USB 3 instrument.",
         "On a sink connector it is the EDID the instrument presents to a source; on a source connector, the "
         "EDID of the sink attached to it.  read writes the EDID's bytes (the base block and the extension "
         "blocks it announces) to FILE, or prints a summary of it: manufacturer, product, version, the detailed "
         "modes, the monitor name and each block's checksum.  write refuses a FILE that is not a whole number "
         "of 128-byte blocks, each with a valid checksum, unless --force is given.",
         {{"--out FILE", "write the EDID's bytes to FILE instead of the summary"},
          {"--force", "write FILE even when it is not a whole number of valid 128-byte blocks"},
          {"--mode M", "operation mode to open the device in (default 0)"}},
         kvx_cmd_edid},
        {"dpcd",
         {"read DEVICE CONNECTOR ADDRESS [COUNT] [--mode M]", "write DEVICE CONNECTOR ADDRESS BYTE... [--mode M]"},
         "Read or write DPCD bytes of a DisplayPort connector of a USB 3 instrument.",
         "Numbers are in C notation (decimal, 0x hexadecimal, 0 octal).  read prints COUNT bytes (1 to 65536, "
         "default 16) from ADDRESS on, 16 to an 'ADDRESS: BYTES' line, and fails when fewer arrive; write "
         "writes the BYTEs (0 to 255) from ADDRESS on.  On a sink connector it is the instrument's own DPCD; on "
         "a source connector, that of the attached sink.",
         {{"--mode M", "operation mode to open the device in (default 0)"}},
         kvx_cmd_dpcd},
        {"tpg",
         {"DEVICE CONNECTOR --timing WxH@HZ|--custom TIMING --pattern N [--stream S] [--mode M]"},
         "Program an output test pattern generator of a source connector of a USB 3 instrument.",
         "The generator of stream S gets the timing, then pattern N (0 disabled, 1 colour bars 75%, 2 "
         "chessboard, 3 to 7 solid black, white, red, green, blue, 8 RGB strips); the timing read back from "
         "the generator is printed.  --timing knows 640x480@60, 720x480@60, 720x576@50, 1280x720@50 and @60, "
         "1920x1080@24, @30, @50 and @60, 3840x2160@30, @50 and @60.",
         {{"--timing WxH@HZ", "a known mode"},
          {"--custom TIMING", "nine numbers separated by commas: horizontal active, start, sync and total, "
                              "vertical active, start, sync and total, frame rate in Hz; a start is the sync "
                              "width plus the back porch, a negative sync width a negative-polarity sync"},
          {"--pattern N", "the pattern code"},
          {"--stream S", "the stream, 0 to 3, of a DisplayPort source (default 0)"},
          {"--mode M", "operation mode to open the device in (default 0)"}},
         kvx_cmd_tpg},
        {"crc",
         {"DEVICE CONNECTOR [--count N] [--mode M]"},
         "Show the per-frame CRCs of the video at a sink connector of a USB 3 instrument.",
         "The connector is captured while the CRCs are read (the board takes them from the video it captures).  "
         "One line per CRC entry: its tag and three 16-bit CRC values.  Fails when no video arrives.",
         {{"--count N", "the most entries to read, 1 to 65536 (default 1)"},
          {"--mode M", "operation mode to open the device in (default 0)"}},
         kvx_cmd_crc},
        {"infoframes",
         {"DEVICE CONNECTOR [--mode M]"},
         "Show the InfoFrames and other data-island packets a sink connector of a USB 3 instrument received.",
         "One block per packet type available: its code and name, whether it changed (HDMI sinks report "
         "changes), its bytes, and for AVI and audio InfoFrames their fields by name.",
         {{"--mode M", "operation mode to open the device in (default 0)"}},
         kvx_cmd_infoframes},
        {"diag",
         {"DEVICE [--mode M]"},
         "Show the diagnostic text of a USB 3 instrument: every version number it reports, headed by the name "
         "of its firmware package when the versions match a known one.",
         nullptr,
         {{"--mode M", "operation mode to open the device in (default 0)"}},
         kvx_cmd_diag},
        {"pd",
         {"read DEVICE ADDRESS [--mode M]", "write DEVICE ADDRESS VALUE [--mode M]"},
         "Read or set a power delivery controller setting of a USB 3 instrument.",
         "ADDRESS is a selector from 0x600 to 0x60C (read: 0x602 and 0x605 to 0x60C; write: 0x600 to 0x604); "
         "read prints 'ADDRESS: VALUE'.  A selector or value the controller does not take fails with status -8.",
         {{"--mode M", "operation mode to open the device in (default 0)"}},
         kvx_cmd_pd},
        {"tests",
         {"list DEVICE [--mode M]",
          "run DEVICE ID [--config FILE] [--input FILE] [--timeout S] [--mode M]",
          "stop DEVICE ID [--mode M]"},
         "List, run or stop the built-in device tests of a USB 3 instrument.",
         "list prints one line per test: its identifier (0xSSSSTTTT: set and test index), port and name.  run "
         "starts test ID with the configuration and input data of the files given, prints its progress on "
         "standard error until it ends, then its status, log and result words; the exit status is 1 when it "
         "did not end within the time-out (it is then stopped).  stop stops the running test and prints the "
         "status.  Content files for the test's memory blocks are taken from the library's data folder.",
         {{"--config FILE", "configuration bytes for the run"},
          {"--input FILE", "input data for the run"},
          {"--timeout S", "seconds to wait for the end of the run, 1 to 86400 (default 60)"},
          {"--mode M", "operation mode to open the device in (default 0)"}},
         kvx_cmd_tests},
        {"mem",
         {"load DEVICE BLOCK FILE [--mode M]"},
         "Load the bytes of FILE into memory block BLOCK (0 to 15) of a USB 3 instrument.",
         "The block must be part of the device's memory layout; the data is sent in 12288-byte chunks, the "
         "last one padded with zeroes.",
         {{"--mode M", "operation mode to open the device in (default 0)"}},
         kvx_cmd_mem},
        {"log-listen",
         {"[PORT] [--count N]"},
         "Print the library's remote log records received on UDP port PORT (default 10009).",
         "One line per record: level, sequence number, local time, text.  Datagrams that are not log records are "
         "reported on standard error and skipped.  The library sends its log when Log.conf in VKVX_CONFIG_DIR "
         "configures it.",
         {{"--count N", "end after N records (default: run until interrupted)"}},
         kvx_cmd_log_listen},
        {"help",
         {"[COMMAND]"},
         "Show the list of commands, or the help of COMMAND (as 'kvx COMMAND --help').",
         nullptr,
         {},
         helpCommand},
    };
    return table;
}

// Notes after the commands, in the help and the manual page alike.
const std::vector<Section>& sections()
{
    // The order here is the order the notes are printed in.
    static const std::vector<Section> notes = {
        {"DEVICES",
         "DEVICE is a serial number (e.g. EMU001, the emulated instrument that is always present) or an index "
         "from 'kvx list'.",
         {},
         "DEVICE"},
        {"ENVIRONMENT",
         "",
         {{"VKVX_SIMULATION", "a scenario file (JSON): the library then runs the simulated USB 3 instruments "
                              "(libVKVX_sim.so) in place of real ones"},
          {"VKVX_CONFIG_DIR", "folder of the log configuration Log.conf (default /etc/vantrel/VRTA-1)"},
          {"XDG_RUNTIME_DIR", "base of the in-use lock folder vkvx/"}},
         nullptr},
        {"EXIT STATUS",
         "0 on success, 1 when the command failed, 2 for a usage error (an unknown command or option, a "
         "missing, empty or malformed argument).",
         {},
         nullptr},
    };
    return notes;
}

// Linear, exact, case-sensitive match on the name; nullptr when no command has that name.
const Command* findCommand(const std::string& name)
{
    for (const Command& c : commands()) {
        if (name == c.name) return &c;
    }
    return nullptr;
}

// ---- Plain text (help and usage) ----

// text word-wrapped to 79 columns: the first line after `first` characters
// already printed, the next ones indented by `indent`.  With keepGroups, a
// bracketed group ("[--save DIR [--format F]]") is never broken.
void printWrapped(std::FILE* out, const std::string& text, size_t indent, size_t first, bool keepGroups = false)
{
    const size_t width = 79;
    // Counts the characters already on the current line, starting from the `first` characters the
    // caller printed.
    size_t column = first;
    size_t i = 0;
    // Stays true until a word is printed on the current line, so no space goes before the first
    // word and a word longer than the width gets a line of its own instead of looping.
    bool lineStart = true;
    while (i < text.size()) {
        size_t end = i;
        // A word ends at the next space outside brackets: with keepGroups, depth counts open '['
        // so the spaces inside them belong to the word, and "[--save DIR [--format F]]" is one
        // word. A ']' at depth 0 is ignored.
        for (int depth = 0; end < text.size() && (text[end] != ' ' || depth > 0); ++end) {
            if (keepGroups && text[end] == '[') ++depth;
            if (keepGroups && text[end] == ']' && depth > 0) --depth;
        }
        const std::string word = text.substr(i, end - i);
        // Breaks before a word that, with its leading space, would pass column 79: at column 70 a
        // 9-character word gives 70 + 1 + 9 = 80, so it moves to a new line at the indent.
        if (!lineStart && column + 1 + word.size() > width) {
            std::fprintf(out, "\n%*s", int(indent), "");
            column = indent;
            lineStart = true;
        }
        if (!lineStart) {
            std::fputc(' ', out);
            ++column;
        }
        // An empty word comes only from leading spaces and prints nothing.
        if (!word.empty()) {
            std::fputs(word.c_str(), out);
            column += word.size();
            lineStart = false;
        }
        i = end + 1;
        while (i < text.size() && text[i] == ' ') ++i;  // one space between words
    }
    // Always ends with a newline, even for empty text.
    std::fputc('\n', out);
}

// The command's forms, one a line after lead (the next ones under it), a
// long one wrapped under its first argument.
void printSynopsis(std::FILE* out, const Command& c, const char* lead)
{
    // Later forms get a blank lead of the same width, so their "kvx" lines up with the first.
    bool firstLine = true;
    for (const char* form : c.synopsis) {
        // With lead "usage:" and reg this is "usage: kvx reg", 14 characters; the second form
        // starts with 6 spaces instead.
        const std::string head =
            (firstLine ? std::string(lead) : std::string(std::strlen(lead), ' ')) + " kvx " + c.name;
        std::fputs(head.c_str(), out);
        if (*form) {
            std::fputc(' ', out);
            // Continuation lines start under the first argument, and bracketed groups are kept
            // whole.
            printWrapped(out, form, head.size() + 1, head.size() + 1, true);
        } else {
            std::fputc('\n', out);
        }
        firstLine = false;
    }
}

void printItems(std::FILE* out, const std::vector<Option>& items)
{
    // The name column is as wide as the longest name, so every text starts in the same column.
    size_t width = 0;
    for (const Option& o : items) width = std::max(width, std::strlen(o.name));
    for (const Option& o : items) {
        // Two spaces, the padded name, two spaces: the text starts at width + 4, e.g. column 17
        // when the longest name is "--connector N" (13), which is also the wrap indent.
        std::fprintf(out, "  %-*s  ", int(width), o.name);
        printWrapped(out, o.text, width + 4, width + 4);
    }
}

std::string sectionHeading(const char* title)
{
    std::string t = title;
    // Only the first character keeps its case: "EXIT STATUS" becomes "Exit status:".
    for (size_t i = 1; i < t.size(); ++i) t[i] = char(std::tolower(static_cast<unsigned char>(t[i])));
    return t + ":";
}

// A plain substring search over every form, so "DEVICE" is found in "read DEVICE ADDRESS" and also
// inside any longer word that contains it.
bool mentions(const Command& c, const char* word)
{
    for (const char* form : c.synopsis) {
        if (std::strstr(form, word)) return true;
    }
    return false;
}

// The notes; for a command's help (only) those on its arguments.
void printNotes(std::FILE* out, const Command* only = nullptr)
{
    for (const Section& s : sections()) {
        // With a command, only sections whose argument word is in its synopsis: DEVICES is shown
        // for reg but not for list or log-listen.
        if (only && !(s.argument && mentions(*only, s.argument))) continue;
        std::fprintf(out, "\n%s\n", sectionHeading(s.title).c_str());
        if (*s.text) {
            std::fputs("  ", out);
            printWrapped(out, s.text, 2, 2);
        }
        printItems(out, s.items);
    }
}

void printUsage(std::FILE* out)
{
    // out is stdout for --help and stderr when kvx runs without arguments.
    std::fprintf(out, "usage: kvx COMMAND [ARGUMENT...]\n"
                      "       kvx --help | --version | --man\n");
    printWrapped(out, std::string("kvx is the ") + kWhat + ".", 0, 0);
    std::fprintf(out, "\nCommands:\n");
    for (const Command& c : commands()) {
        // Lead " " makes each form start " kvx NAME", with the summary beneath it indented by 6.
        printSynopsis(out, c, " ");
        std::fputs("      ", out);
        printWrapped(out, c.summary, 6, 6);
    }
    std::fprintf(out, "\nOptions:\n");
    printItems(out, kToolOptions);
    printNotes(out);
}

void printCommandHelp(std::FILE* out, const Command& c)
{
    // The usage lines come first, then the summary, the description and the options, each
    // separated by a blank line.
    printSynopsis(out, c, "usage:");
    std::fputc('\n', out);
    printWrapped(out, c.summary, 0, 0);
    if (c.description) {
        std::fputc('\n', out);
        printWrapped(out, c.description, 0, 0);
    }
    if (!c.options.empty()) {
        std::fprintf(out, "\nOptions:\n");
        printItems(out, c.options);
    }
    // Only the notes on this command's arguments.
    printNotes(out, &c);
}

// ---- Manual page (roff) ----

// Plain text for roff: backslashes and minus signs escaped, no request
// triggered by a leading '.' or '\''.
std::string roff(const std::string& text)
{
    std::string out;
    for (char ch : text) {
        if (ch == '\\') {
            // \e is roff's escape for a printed backslash.
            out += "\\e";
        } else if (ch == '-') {
            // \- makes roff print a minus sign, so option names such as --help come out as typed.
            out += "\\-";
        } else {
            out += ch;
        }
    }
    // Checked on the escaped text; the zero-width \& keeps a line from starting with a roff
    // control character.
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
    return out;
}

// A synopsis for roff: options (--name) bold, placeholders (capitals) italic.
std::string roffSynopsis(const std::string& text)
{
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        const char ch = text[i];
        // A word starts at the beginning of the text or after a space or a '['.
        const bool wordStart = i == 0 || text[i - 1] == ' ' || text[i - 1] == '[';
        // An option is a '-' at a word start followed by '-' or a lowercase letter; the run of
        // lowercase letters and '-' is set bold. In "[--format ppm|bmp|jpeg]" only "--format" is
        // bold, and the rest goes through the last branch character by character.
        if (ch == '-' && wordStart && i + 1 < text.size() && (text[i + 1] == '-' || std::islower(static_cast<unsigned char>(text[i + 1])))) {
            size_t end = i + 1;
            while (end < text.size() && (std::islower(static_cast<unsigned char>(text[end])) || text[end] == '-')) ++end;
            out += "\\fB" + roff(text.substr(i, end - i)) + "\\fR";
            i = end;
        } else if (std::isupper(static_cast<unsigned char>(ch))) {
            size_t end = i;
            while (end < text.size() && (std::isupper(static_cast<unsigned char>(text[end])) || text[end] == '_')) ++end;
            out += "\\fI" + text.substr(i, end - i) + "\\fR";
            i = end;
        } else {
            // Each other character is escaped on its own, so every lone '.' also gets a leading
            // \&: "VALUE..." ends in three \&. pairs.
            out += roff(std::string(1, ch));
            ++i;
        }
    }
    return out;
}

void printItemsRoff(const std::vector<Option>& items)
{
    for (const Option& o : items) {
        // .TP starts a tagged paragraph: the tag line with the name, then the text.
        std::printf(".TP\n%s\n%s\n", roffSynopsis(o.name).c_str(), roff(o.text).c_str());
    }
}

void printManPage()
{
    // A roff comment line, not shown in the page.
    std::printf(".\\\" Made by 'kvx --man' from its command table.\n");
    // Title, section 1, an empty date and "kvx VERSION" as the source.
    std::printf(".TH KVX 1 \"\" \"kvx %s\" \"User Commands\"\n", KVX_VERSION);
    std::printf(".SH NAME\nkvx \\- %s\n", roff(kWhat).c_str());
    std::printf(".SH SYNOPSIS\n.B kvx\n.I COMMAND\n.RI [ ARGUMENT ...]\n.br\n.B kvx\n"
                ".BR \\-\\-help \" | \" \\-\\-version \" | \" \\-\\-man\n");
    std::printf(".SH DESCRIPTION\n\\fBkvx\\fR finds the KVX video/audio capture and link\\-test instruments through "
                "libVKVX.so, opens them in an operation mode, captures frames, and reads and writes the registers "
                "of the USB 3 instruments.\n");
    std::printf(".SH COMMANDS\n");
    for (const Command& c : commands()) {
        bool firstLine = true;
        for (const char* form : c.synopsis) {
            // The first form opens a tagged paragraph with .TP and further forms stack their tags
            // under it with .TQ; an empty form prints the bare "kvx list".
            std::printf("%s\n\\fBkvx %s\\fR%s%s\n", firstLine ? ".TP" : ".TQ", roff(c.name).c_str(), *form ? " " : "",
                        roffSynopsis(form).c_str());
            firstLine = false;
        }
        std::printf("%s\n", roff(c.summary).c_str());
        // .IP continues the indented paragraph under the tags.
        if (c.description) std::printf(".IP\n%s\n", roff(c.description).c_str());
        if (!c.options.empty()) {
            // .RS and .RE indent the command's options under its paragraph.
            std::printf(".RS\n");
            printItemsRoff(c.options);
            std::printf(".RE\n");
        }
    }
    std::printf(".SH OPTIONS\n");
    printItemsRoff(kToolOptions);
    // Every section, unfiltered, each with its own .SH heading using the title as written.
    for (const Section& s : sections()) {
        std::printf(".SH %s\n", s.title);
        if (*s.text) std::printf("%s\n", roff(s.text).c_str());
        printItemsRoff(s.items);
    }
}

// ---- Version ----

// The tool's version, and the library's from the version note of the file
// the dynamic loader actually loaded.
int printVersion()
{
    std::printf("kvx %s\n", KVX_VERSION);
    std::string path;
    // RTLD_NOLOAD returns a handle only for a library already in the process and loads nothing;
    // dlclose drops the reference this call took.
    if (void* lib = dlopen(KVX_LIBRARY_SONAME, RTLD_LAZY | RTLD_NOLOAD)) {
        link_map* map = nullptr;
        // The link map's l_name is the path the loader used for the library.
        if (dlinfo(lib, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name) {
            char real[PATH_MAX];
            // realpath resolves symbolic links so the printed path is the file itself; if it
            // fails, the loader's name is kept.
            path = realpath(map->l_name, real) ? real : map->l_name;
        }
        dlclose(lib);
    }
    vkvx::VersionNumbers v;
    // Reports an unknown version, naming the soname when no loaded file was found, and exits with
    // 1.
    if (path.empty() || !vkvx::readVersionNote(path.c_str(), v)) {
        std::printf("libVKVX unknown version (%s)\n", path.empty() ? KVX_LIBRARY_SONAME : path.c_str());
        return 1;
    }
    // Major 2, minor 5 and build 17 print as "libVKVX 2.5 [R17]" followed by the path.
    std::printf("libVKVX %u.%u [R%u] (%s)\n", unsigned(v.major), unsigned(v.minor), unsigned(v.build), path.c_str());
    return 0;
}

// ---- Dispatch ----

bool isHelp(const char* arg) { return std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0; }

// Shared by main and helpCommand; the exit status is the usage error.
int unknownCommand(const char* name)
{
    std::fprintf(stderr, "kvx: unknown command '%s'\nRun 'kvx --help' for the list of commands.\n", name);
    return kvx::kUsageError;
}

int helpCommand(int argc, char** argv)
{
    // argc 0 comes from --help, -h or a bare "kvx help"; the list goes to stdout and exits with 0.
    if (argc == 0) {
        printUsage(stdout);
        return 0;
    }
    // At most one command name.
    if (argc > 1) return kvx::usageError("help", "unexpected argument '%s'", argv[1]);
    const Command* c = findCommand(argv[0]);
    if (!c) return unknownCommand(argv[0]);
    printCommandHelp(stdout, *c);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // Without a command the usage goes to stderr as a usage error, unlike --help.
    if (argc < 2) {
        printUsage(stderr);
        return kvx::kUsageError;
    }
    const std::string first = argv[1];
    // --help and -h count here only as the first argument; after a command they are handled below.
    if (isHelp(argv[1])) return helpCommand(0, nullptr);
    if (first == "--version") return printVersion();
    if (first == "--man") {
        printManPage();
        // Exits with 1 when writing the page failed, for example to a closed pipe.
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
    }
    // Any other leading '-' is an unknown option, since no command name starts with '-'.
    if (first.compare(0, 1, "-") == 0) {
        std::fprintf(stderr, "kvx: unknown option '%s'\nRun 'kvx --help' for the list of commands.\n", argv[1]);
        return kvx::kUsageError;
    }
    const Command* c = findCommand(first);
    if (!c) return unknownCommand(argv[1]);
    // An -h or --help anywhere after the command wins, even after a bad option or in the place of
    // an option value, and the handler never runs: "kvx reg read --help" shows reg's help.
    for (int i = 2; i < argc; ++i) {
        if (isHelp(argv[i])) {
            printCommandHelp(stdout, *c);
            return 0;
        }
    }
    // The handler sees argv + 2: "kvx info 0 --mode 2" passes argc 3 and {"0", "--mode", "2"}.
    const int rc = c->handler(argc - 2, argv + 2);
    // After whatever the handler printed, the command's synopsis and a pointer to its help follow
    // on stderr.
    if (rc == kvx::kUsageError) {
        printSynopsis(stderr, *c, "usage:");
        std::fprintf(stderr, "Run 'kvx %s --help' for more.\n", c->name);
    }
    return rc;
}
