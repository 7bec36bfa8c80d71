/*
 * Writes caption and text as one line on standard error and logs them as an error.
 */
#include "platform/MessageBox.h"

#include <cstdio>

#include "log/Log.h"

namespace vkvx {

void messageBox(const char* caption, const char* text)
{
    std::fprintf(stderr, "%s: %s\n", caption, text);
    VKVX_LOG(log::Error, "%s: %s", caption, text);
}

}  // namespace vkvx
