// The entries of libVKVX.so.1 that libVKVXSAL.so binds, in the order they are
// looked up.  X(name, optional): a missing entry that is not optional makes
// the bind fail (-2) and its name is kept as the last missing one.
#pragma once

// An X-macro list that Sal.cpp expands twice, into the EntryIndex enum (k_name) and the kEntries
// name table, so index k_name and kEntries[k_name] always agree. bind looks the names up in this
// order, and noteMissing overwrites the kept name, so reordering changes the name
// SAL_GetBindStatus reports. Only required entries (flag 0) count as missing; the six marked 1 may
// stay null. SAL_ENTRY casts through decltype(&::name), so any name called through it must be
// declared by <vkvx/vkvx.h>. Each name must also be a valid identifier for the k_ prefix.
#define SAL_API_ENTRIES(X)            \
    X(VKVX_Initialize, 0)             \
    X(VKVX_CleanUp, 0)                \
    X(VKVX_EnumDevices, 0)            \
    X(VKVX_EnumConnectors, 0)         \
    X(VKVX_SelectConnector, 0)        \
    X(VKVX_OpenDevice, 0)             \
    X(VKVX_CloseDevice, 0)            \
    X(VKVX_AllocateFrameBuffers, 0)   \
    X(VKVX_AllocateAudioBuffers, 0)   \
    X(VKVX_FreeFrameBuffers, 0)       \
    X(VKVX_SetOption, 0)              \
    X(VKVX_StartCapture, 0)           \
    X(VKVX_StopCapture, 0)            \
    X(VKVX_GetFrame, 0)               \
    X(VKVX_GetFrameInfo, 0)           \
    X(VKVX_GetAudioInfo, 0)           \
    X(VKVX_SaveFrameToFile, 0)        \
    X(VKVX_FrameToRGB, 0)             \
    X(VP_CreateVideoView, 0)          \
    X(VP_DisplayFrame, 0)             \
    X(VP_DestroyVideoView, 0)         \
    X(VKVX_FrameCompare, 0)           \
    X(VKVX_AnalyzeFrame, 0)           \
    X(VKVX_CreateDataMapping, 0)      \
    X(VKVX_DeleteDataMapping, 0)      \
    X(VKVX_Remap, 0)                  \
    X(VKVX_EnumOperationModes, 0)     \
    X(VKVX_GetVideoTimingData, 0)     \
    X(VKVX_ReadRegister, 1)           \
    X(VKVX_WriteRegister, 1)          \
    X(VKVX_WriteData, 1)              \
    X(VKVX_ReadBulk, 1)               \
    X(VKVX_GetConnectorAddress, 1)    \
    X(VKVX_GetCVIAddress, 1)          \
    X(VKVX_DTest_Enumerate, 0)        \
    X(VKVX_DTest_GetName, 0)          \
    X(VKVX_DTest_GetPort, 0)          \
    X(VKVX_DTest_GetConfig, 0)        \
    X(VKVX_DTest_Run, 0)              \
    X(VKVX_DTest_RunEx, 0)            \
    X(VKVX_DTest_Stop, 0)             \
    X(VKVX_DTest_Reset, 0)            \
    X(VKVX_DTest_GetStatus, 0)        \
    X(VKVX_DTest_ReadLog, 0)          \
    X(VKVX_DTest_ReadData, 0)         \
    X(VKVX_GetDeviceCaps, 0)          \
    X(VKVX_DeviceInfo, 0)             \
    X(VKVX_DP_GetHPDStatus, 0)        \
    X(VKVX_DP_SetHPDStatus, 0)        \
    X(VKVX_DP_ReadEDID, 0)            \
    X(VKVX_DP_WriteEDID, 0)           \
    X(VKVX_DP_ReadEDIDex, 0)          \
    X(VKVX_DP_WriteEDIDex, 0)
