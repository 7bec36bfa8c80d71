/*
 * Routes the JTAG player's text to the standard streams: errors to stderr, notices to stdout. The
 * formatting variants render into a 512-byte buffer, truncating longer text, then call the virtual
 * error or output, so an overriding subclass receives it.
 */
#include "ftdi/jtag/JtagMessages.h"

#include <cstdarg>
#include <cstdio>

namespace vkvx::jtag {

void JtagMessages::error(const char* text)
{
    std::fputs(text, stderr);
}

void JtagMessages::output(const char* text)
{
    std::fputs(text, stdout);
    std::fflush(stdout);
}

void JtagMessages::errorf(const char* format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    error(text);
}

void JtagMessages::outputf(const char* format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    output(text);
}

JtagMessages& standardMessages()
{
    static JtagMessages messages;
    return messages;
}

}  // namespace vkvx::jtag
