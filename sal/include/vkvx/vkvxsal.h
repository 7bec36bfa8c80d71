/*
 * vkvxsal.h - public interface of the SAL wrapper library (libVKVXSAL.so.1).
 *
 * A reduced, stable set of SAL_ functions over the API library libVKVX.so.1,
 * which the wrapper binds when it is itself loaded: "libVKVX.so.1" by the
 * system's normal search, else /opt/vantrel/shared/libVKVX.so.1.  Only an API
 * library of version 1.x with x other than 0 is accepted.  The wrapper calls
 * VKVX_Initialize when it is loaded and VKVX_CleanUp when it is unloaded.
 *
 * When the bind fails the wrapper still loads, but every SAL_ function
 * answers -5 (VKVX_ERROR_NOT_INITIALIZED) and SAL_OpenDevice a null handle;
 * SAL_GetBindStatus says why.
 *
 * Statuses are those of <vkvx/vkvx.h>; the functions marked "translated" map
 * some of them into the wrapper's own range -10000 to -10007 (SAL_ERROR_*).
 * Records and handles are those of <vkvx/vkvx.h>.  Usable from C and C++.
 */
#ifndef VKVX_VKVXSAL_H
#define VKVX_VKVXSAL_H

#include <stdint.h>

#include <vkvx/vkvx.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(VKVX_BUILDING_SAL)
#define SAL_API __attribute__((visibility("default")))
#else
#define SAL_API
#endif

/* Translated statuses: the API status each one stands for. */
enum {
    SAL_ERROR_ENUMERATION_ERROR = -10000,      /* -18 */
    SAL_ERROR_CREATE_FILE = -10001,            /* -25 */
    SAL_ERROR_USB_IO = -10002,                 /* -23 */
    SAL_ERROR_NOT_SUPPORTED = -10003,          /* -14 and -6 */
    SAL_ERROR_OPEN_FAILED = -10004,            /* -16 */
    SAL_ERROR_DEVICE_NOT_RECOGNIZED = -10005,  /* -7 */
    SAL_ERROR_CONFIGURATION = -10006,          /* -17 */
    SAL_ERROR_INVALID_PARAMETER = -10007       /* -8 */
};

/* Product data, read as variables. */
extern SAL_API const int32_t _SAL_Version;              /* 1 */
extern SAL_API const char _SAL_ProductDisplayName[];    /* "KVX Devices" */
extern SAL_API const char _SAL_DeviceSupportText[];     /* "KVX-E, KVX-F, KVX-Pxx" */

/* The result of the bind made at load: major * 65536 + minor of the bound
 * API library on success; -1 not found, -2 an entry point missing, -3 no
 * version note or a version other than 1.x (x > 0), or the negative status of
 * VKVX_Initialize.  When missing is not null and length > 0, it receives the
 * name of the last required entry point found missing ("" when none),
 * shortened to length - 1 characters. */
SAL_API int32_t SAL_GetBindStatus(char *missing, int32_t length);

/* VKVX_EnumDevices(NULL, 0): the number of devices (not translated). */
SAL_API int32_t SAL_GetDeviceCount(void);
/* Writes "Description [SerialNumber]" of device index into text when it has
 * fewer than length - 1 characters, else an empty string; the enumeration's
 * status (not translated), -18 for an index out of range, -8 for a null text
 * or a length below 1.  text is not written when the enumeration fails. */
SAL_API int32_t SAL_GetDeviceInfo(int32_t index, char *text, int32_t length);
/* Opens device index in operation mode 0; its handle, or null. */
SAL_API VKVX_HANDLE SAL_OpenDevice(int32_t index);
/* VKVX_CloseDevice (not translated). */
SAL_API int32_t SAL_CloseDevice(VKVX_HANDLE device);
/* VKVX_CleanUp (not translated). */
SAL_API int32_t SAL_CleanUp(void);

/* The same arguments as the VKVX_ function of the same name; translated. */
SAL_API int32_t SAL_GetDeviceCaps(VKVX_HANDLE device, uint32_t *caps, int32_t capacity);
SAL_API int32_t SAL_DeviceInfo(VKVX_HANDLE device, VKVX_DEVICE_INFO *info);
SAL_API int32_t SAL_AllocateFrameBuffers(VKVX_HANDLE device, VKVX_FRAME *frames, int32_t count);
SAL_API int32_t SAL_AllocateAudioBuffers(VKVX_HANDLE device, VKVX_FRAME *frames, int32_t count);
SAL_API int32_t SAL_FreeFrameBuffers(VKVX_HANDLE device, VKVX_FRAME *frames, int32_t count);
SAL_API int32_t SAL_SetOption(VKVX_HANDLE device, int32_t id, int32_t value);
SAL_API int32_t SAL_StartCapture(VKVX_HANDLE device);
SAL_API int32_t SAL_StopCapture(VKVX_HANDLE device);
SAL_API int32_t SAL_GetFrame(VKVX_HANDLE device, VKVX_FRAME *frame);
SAL_API int32_t SAL_GetFrameInfo(VKVX_HANDLE device, VKVX_FRAME_INFO *info);
SAL_API int32_t SAL_GetAudioInfo(VKVX_HANDLE device, VKVX_AUDIO_INFO *info);
SAL_API int32_t SAL_GetVideoTimingData(VKVX_HANDLE device, int32_t selector, VKVX_TIMING_DATA *data,
                                       int32_t capacity);
SAL_API int32_t SAL_CreateDataMapping(const int32_t *layout, VKVX_DATA_MAPPING *mapping);
SAL_API int32_t SAL_DeleteDataMapping(VKVX_DATA_MAPPING *mapping);
SAL_API int32_t SAL_Remap(const VKVX_FRAME *source, VKVX_FRAME *destination, const VKVX_DATA_MAPPING *mapping);
SAL_API int32_t SAL_EnumOperationModes(const VKVX_DEVICE_INFO *info, VKVX_OPERATION_MODE *modes, int32_t capacity);

#ifdef __cplusplus
}
#endif

#endif
