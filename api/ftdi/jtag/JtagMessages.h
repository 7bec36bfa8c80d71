// Where the JTAG player's messages go: its errors to the process's standard
// error stream and its one notice to standard output, not through the
// library log.  Tests put a recorder in place of the standard streams.
#pragma once

namespace vkvx::jtag {

class JtagMessages {
public:
    virtual ~JtagMessages() = default;
    // One error line, newline included.
    virtual void error(const char* text);
    // One notice line for standard output, newline included.
    virtual void output(const char* text);

    void errorf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void outputf(const char* format, ...) __attribute__((format(printf, 2, 3)));
};

// The standard streams.
JtagMessages& standardMessages();

}  // namespace vkvx::jtag
