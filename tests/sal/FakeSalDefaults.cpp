// Every entry the SAL wrapper binds, as a weak definition that answers -6;
// FakeSalApi.cpp overrides those the wrapper forwards to.  Each test library
// hides the entries it must lack with its version script.
#include <cstdint>

#include "Entries.h"

#define FAKE_DEFAULT(name, optional) \
    extern "C" __attribute__((weak, visibility("default"))) int32_t name(void) { return -6; }
SAL_API_ENTRIES(FAKE_DEFAULT)
#undef FAKE_DEFAULT
