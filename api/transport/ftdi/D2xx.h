// The D2XX function family: FTDI's published interface to its USB chips, as
// this library carries it (D2xx.cpp) and exports it under the
// published names.  The FTDI instruments, the JTAG player and the register
// helpers call these functions only; the functions reach a chip through the
// backend interface of FtdiBackend.h (libftdi1 for real chips, or the
// simulator).
//
// The integer types are the published interface's, with the sizes Linux
// programs of that interface use: DWORD and ULONG 32-bit unsigned, UCHAR 8,
// USHORT 16.  Every function returns an FT_STATUS (FT_OK on success) and
// may be called from any thread; calls on one handle are serialised by the
// caller.
#pragma once

#include <cstdint>

#include "transport/ftdi/FtdiTypes.h"

using FT_STATUS = uint32_t;
using DWORD = uint32_t;
using ULONG = uint32_t;
using UCHAR = uint8_t;
using USHORT = uint16_t;
using LPDWORD = DWORD*;
using PVOID = void*;
using LPVOID = void*;

// ---- statuses ----------------------------------------------------------------
enum : FT_STATUS {
    FT_OK = 0,
    FT_INVALID_HANDLE = 1,
    FT_DEVICE_NOT_FOUND = 2,
    FT_DEVICE_NOT_OPENED = 3,
    FT_IO_ERROR = 4,
    FT_INSUFFICIENT_RESOURCES = 5,
    FT_INVALID_PARAMETER = 6,
    FT_INVALID_BAUD_RATE = 7,
    FT_DEVICE_NOT_OPENED_FOR_ERASE = 8,
    FT_DEVICE_NOT_OPENED_FOR_WRITE = 9,
    FT_FAILED_TO_WRITE_DEVICE = 10,
    FT_EEPROM_READ_FAILED = 11,
    FT_EEPROM_WRITE_FAILED = 12,
    FT_EEPROM_ERASE_FAILED = 13,
    FT_EEPROM_NOT_PRESENT = 14,
    FT_EEPROM_NOT_PROGRAMMED = 15,
    FT_INVALID_ARGS = 16,
    FT_NOT_SUPPORTED = 17,
    FT_OTHER_ERROR = 18,
    FT_DEVICE_LIST_NOT_READY = 19,
};

// ---- FT_OpenEx and FT_ListDevices flags ----------------------------------------
constexpr DWORD FT_OPEN_BY_SERIAL_NUMBER = 1;
constexpr DWORD FT_OPEN_BY_DESCRIPTION = 2;
constexpr DWORD FT_OPEN_BY_LOCATION = 4;
constexpr DWORD FT_LIST_NUMBER_ONLY = 0x80000000;
constexpr DWORD FT_LIST_BY_INDEX = 0x40000000;
constexpr DWORD FT_LIST_ALL = 0x20000000;

// ---- FT_Purge, FT_SetBitMode, FT_SetFlowControl --------------------------------
constexpr ULONG FT_PURGE_RX = 1;
constexpr ULONG FT_PURGE_TX = 2;
constexpr UCHAR FT_BITMODE_RESET = 0x00;
constexpr UCHAR FT_BITMODE_ASYNC_BITBANG = 0x01;
constexpr UCHAR FT_BITMODE_MPSSE = 0x02;
constexpr UCHAR FT_BITMODE_SYNC_BITBANG = 0x04;
constexpr UCHAR FT_BITMODE_MCU_HOST = 0x08;
constexpr UCHAR FT_BITMODE_FAST_SERIAL = 0x10;
constexpr UCHAR FT_BITMODE_CBUS_BITBANG = 0x20;
constexpr UCHAR FT_BITMODE_SYNC_FIFO = 0x40;
constexpr USHORT FT_FLOW_NONE = 0x0000;
constexpr USHORT FT_FLOW_RTS_CTS = 0x0100;
constexpr USHORT FT_FLOW_DTR_DSR = 0x0200;
constexpr USHORT FT_FLOW_XON_XOFF = 0x0400;

// ---- the device information list -------------------------------------------------
constexpr DWORD FT_FLAGS_OPENED = 1;
constexpr DWORD FT_FLAGS_HISPEED = 2;
constexpr DWORD FT_DEVICE_2232H = 6;

struct FT_DEVICE_LIST_INFO_NODE {
    ULONG Flags;
    ULONG Type;
    ULONG ID;        // vendor id << 16 | product id
    DWORD LocId;
    char SerialNumber[16];
    char Description[64];
    FT_HANDLE ftHandle;
};

// ---- the functions (C linkage, published names) -----------------------------------
// Exported from libVKVX.so under these names (exports.map), so default
// visibility in a library built with hidden visibility.
#pragma GCC visibility push(default)
extern "C" {
FT_STATUS FT_CreateDeviceInfoList(LPDWORD numDevs);
FT_STATUS FT_GetDeviceInfoList(FT_DEVICE_LIST_INFO_NODE* dest, LPDWORD numDevs);
FT_STATUS FT_GetDeviceInfoDetail(DWORD index, LPDWORD flags, LPDWORD type, LPDWORD id, LPDWORD locId,
                                 LPVOID serialNumber, LPVOID description, FT_HANDLE* handle);
FT_STATUS FT_ListDevices(PVOID arg1, PVOID arg2, DWORD flags);
FT_STATUS FT_Open(int deviceNumber, FT_HANDLE* handle);
FT_STATUS FT_OpenEx(PVOID arg, DWORD flags, FT_HANDLE* handle);
FT_STATUS FT_Close(FT_HANDLE handle);
FT_STATUS FT_Read(FT_HANDLE handle, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesReturned);
FT_STATUS FT_Write(FT_HANDLE handle, LPVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten);
FT_STATUS FT_ResetDevice(FT_HANDLE handle);
FT_STATUS FT_Purge(FT_HANDLE handle, ULONG mask);
FT_STATUS FT_GetQueueStatus(FT_HANDLE handle, LPDWORD rxBytes);
FT_STATUS FT_SetUSBParameters(FT_HANDLE handle, ULONG inTransferSize, ULONG outTransferSize);
FT_STATUS FT_SetChars(FT_HANDLE handle, UCHAR eventChar, UCHAR eventCharEnabled, UCHAR errorChar,
                      UCHAR errorCharEnabled);
FT_STATUS FT_SetTimeouts(FT_HANDLE handle, ULONG readTimeout, ULONG writeTimeout);
FT_STATUS FT_SetLatencyTimer(FT_HANDLE handle, UCHAR latency);
FT_STATUS FT_GetLatencyTimer(FT_HANDLE handle, UCHAR* latency);
FT_STATUS FT_SetBitMode(FT_HANDLE handle, UCHAR mask, UCHAR mode);
FT_STATUS FT_GetBitMode(FT_HANDLE handle, UCHAR* mode);
FT_STATUS FT_SetFlowControl(FT_HANDLE handle, USHORT flowControl, UCHAR xon, UCHAR xoff);
}
#pragma GCC visibility pop
