// Control of the test library that stands in for libVKVX.so.1 under the SAL
// wrapper (FakeSalApi.cpp); tests reach these functions with dlsym.
#pragma once

#include <cstdint>

extern "C" {
// Forgets counts, arguments and scripted results.
typedef void (*FakeSal_Reset_fn)(void);
// The status entry answers from now on (in place of its own behaviour).
typedef void (*FakeSal_SetResult_fn)(const char* entry, int32_t result);
// How often entry was called.
typedef int32_t (*FakeSal_Count_fn)(const char* entry);
// The arguments of entry's last call as integers; their number.
typedef int32_t (*FakeSal_LastArgs_fn)(const char* entry, uintptr_t* args, int32_t capacity);
// The next enumeration into records lists only the first n devices.
typedef void (*FakeSal_ShrinkNextEnumeration_fn)(int32_t n);
// The serial number and mode of the last VKVX_OpenDevice; the mode, or -1.
typedef int32_t (*FakeSal_LastOpen_fn)(char* serial, int32_t length);
}
