/*
 * vkvx.h - public interface of the VKVX API library (libVKVX.so.1).
 *
 * Every function returns a signed 32-bit status: zero or a positive count on
 * success, a negative VKVX_ERROR_* code on failure.  Devices are addressed by
 * the opaque handle returned by VKVX_OpenDevice, video views by the handle
 * returned by VP_CreateVideoView.  All records are byte-packed; their sizes
 * are those of the 64-bit build and are checked below.
 *
 * Usable from C (C99) and C++.
 */
#ifndef VKVX_VKVX_H
#define VKVX_VKVX_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(VKVX_BUILDING_LIBRARY)
#define VKVX_API __attribute__((visibility("default")))
#else
#define VKVX_API
#endif

/* ------------------------------------------------------------------------ */
/* Status codes                                                             */
/* ------------------------------------------------------------------------ */

typedef enum VKVX_ERROR {
    VKVX_OK = 0,
    VKVX_ERROR_LOAD_LIBRARY = -1,          /* client binding layer only */
    VKVX_ERROR_FUNCTION_NOT_FOUND = -2,    /* client binding layer only */
    VKVX_ERROR_VERSION = -3,               /* client binding layer only */
    VKVX_ERROR_INITIALIZATION = -4,
    VKVX_ERROR_NOT_INITIALIZED = -5,
    VKVX_ERROR_NOT_SUPPORTED = -6,
    VKVX_ERROR_DEVICE_NOT_RECOGNIZED = -7,
    VKVX_ERROR_INVALID_PARAMETER = -8,
    VKVX_ERROR_DIRECT2D = -9,
    VKVX_ERROR_DIRECTDRAW = -10,
    VKVX_ERROR_COLOUR_SPACE = -11,
    VKVX_ERROR_INVALID_HANDLE = -12,
    VKVX_ERROR_NO_SUCH_ALLOCATION = -13,
    VKVX_ERROR_DRIVER_ENTRY_POINT = -14,
    VKVX_ERROR_DRIVER_MISSING = -15,
    VKVX_ERROR_OPEN_FAILED = -16,
    VKVX_ERROR_CONFIGURATION = -17,
    VKVX_ERROR_ENUMERATION_ERROR = -18,
    VKVX_ERROR_OUT_OF_MEMORY = -19,
    VKVX_ERROR_MODE_NOT_SUPPORTED = -20,
    VKVX_ERROR_FIRMWARE_UPLOAD = -21,
    VKVX_ERROR_TIMEOUT = -22,
    VKVX_ERROR_USB_IO = -23,
    VKVX_ERROR_NO_SIGNAL = -24,
    VKVX_ERROR_CREATE_FILE = -25,
    VKVX_ERROR_INVALID_FORMAT_ID = -26,
    VKVX_ERROR_FILE_WRITE = -27,
    VKVX_ERROR_FRAME_SIZE_MISMATCH = -28,
    VKVX_ERROR_INCOMPATIBLE_BUFFERS = -29,
    VKVX_ERROR_SYNC_CABLE = -30,
    VKVX_ERROR_EMPTY_BUFFER = -31,
    VKVX_ERROR_TRIGGER_TIMEOUT = -32,
    VKVX_ERROR_RESERVED_33 = -33,          /* reserved, never returned */
    VKVX_ERROR_DEVICE_IN_USE = -34,
    VKVX_ERROR_NO_DATA = -35,
    VKVX_ERROR_FIRMWARE_UPDATE_REQUIRED = -36,
    VKVX_ERROR_HARDWARE_FAILURE = -37
} VKVX_ERROR;

/* ------------------------------------------------------------------------ */
/* Device type codes: vendor id in the upper 16 bits, product code below.   */
/* ------------------------------------------------------------------------ */

/* The maker's USB vendor identifier (a build setting, see README). */
#ifndef VKVX_VENDOR_ID
#define VKVX_VENDOR_ID 0x16D0u
#endif
#define VKVX_PRODUCT_LVDS 0x7100u
#define VKVX_PRODUCT_VX1 0x7200u
#define VKVX_PRODUCT_MLC 0x7300u
#define VKVX_PRODUCT_USB3_MM 0x7350u
#define VKVX_PRODUCT_DUMMY 0x7400u
#define VKVX_DEVICE_TYPE(product) ((VKVX_VENDOR_ID << 16) | (product))
#define VKVX_TYPE_USB_LVDS VKVX_DEVICE_TYPE(VKVX_PRODUCT_LVDS)
#define VKVX_TYPE_USB_VX1 VKVX_DEVICE_TYPE(VKVX_PRODUCT_VX1)
#define VKVX_TYPE_USB_MLC VKVX_DEVICE_TYPE(VKVX_PRODUCT_MLC)
#define VKVX_TYPE_USB3_MM VKVX_DEVICE_TYPE(VKVX_PRODUCT_USB3_MM)
#define USB3_MM_DEVICE_ID VKVX_TYPE_USB3_MM
#define VKVX_TYPE_USB_DUMMY VKVX_DEVICE_TYPE(VKVX_PRODUCT_DUMMY)

/* ------------------------------------------------------------------------ */
/* Colour modes, audio formats, frame flags                                 */
/* ------------------------------------------------------------------------ */

#define VKVX_COLOUR_18BPP 0
#define VKVX_COLOUR_24BPP 1
#define VKVX_COLOUR_32BPP 2
#define VKVX_COLOUR_36BPP 3
#define VKVX_COLOUR_48BPP 4

/* Audio format = 100 + 10 * sample-size code + rate code. */
#define VKVX_AUDIO_FORMAT(size_code, rate_code) (100 + 10 * (size_code) + (rate_code))
#define VKVX_AUDIO_FORMAT_MIN 100
#define VKVX_AUDIO_FORMAT_MAX 126

#define VKVX_FLAG_INTERLACED 0x10u
#define VKVX_FLAG_COLOUR_FORMAT_SHIFT 16
#define VKVX_FLAG_COLOUR_FORMAT_MASK (7u << 16)   /* 0 RGB, 1 YCbCr 4:2:2, 2 4:4:4, 3 4:2:0 */
#define VKVX_FLAG_COLORIMETRY_SHIFT 20
#define VKVX_FLAG_COLORIMETRY_MASK (3u << 20)     /* 0 none, 1 SMPTE 170M, 2 ITU-709, 3 ext. */

/* Operation mode types (VKVX_OPERATION_MODE.ModeType). */
#define VKVX_MODE_TYPE_VIDEO_CAPTURE 1
#define VKVX_MODE_TYPE_TIMING 2
#define VKVX_MODE_TYPE_MLC_CAPTURE 3
#define VKVX_MODE_TYPE_AUDIO_CAPTURE 5
#define VKVX_MODE_TYPE_SINK 6
#define VKVX_MODE_TYPE_SOURCE 7
#define VKVX_MODE_TYPE_SINK_SOURCE 8

/* ------------------------------------------------------------------------ */
/* Option identifiers of VKVX_SetOption                                     */
/* ------------------------------------------------------------------------ */

#define VKVX_OPTION_LINKS 1
#define VKVX_OPTION_COLOUR_MAPPING 2
#define VKVX_OPTION_COLOUR_MODE 3
#define VKVX_OPTION_TIMEOUT 5
/* V-by-One instruments (USB_VX1). */
#define VKVX_OPTION_LANES 6              /* 1..8 lanes: FPGAs 1 (1-2), 0-1 (3-4), 0-3 (5-8) */
#define VKVX_OPTION_CAPTURE_DEPTH 7      /* 0..3 */
#define VKVX_OPTION_MEASUREMENT_MODE 9   /* 0 DE only, 1 H-sync and V-sync */
#define VKVX_OPTION_HTPDN 10             /* 0..2 */
#define VKVX_OPTION_LOCKN 11             /* 0..3 */
#define VKVX_OPTION_LOCKN_DELAY 12       /* 0..671088 microseconds */
#define VKVX_OPTION_VALID_DELAY 13       /* 0..671088 microseconds */
#define VKVX_OPTION_EXT_TRIGGER 14       /* 0 off, 1 falling edge, 3 rising edge (0..3) */
/* Mini-LVDS instruments (USB_MLC). */
#define VKVX_OPTION_MLC_CAPTURE_MODE 15      /* 0 line, 1 frame */
#define VKVX_OPTION_MLC_INVERSION 16         /* 0..127: bits 0..5 pairs 1 to 6, bit 6 clock */
#define VKVX_OPTION_MLC_PAIRS 17             /* 1..6 */
#define VKVX_OPTION_MLC_BYTES_PER_LINE 18    /* 0..65535 */
#define VKVX_OPTION_MLC_LINES_PER_FRAME 19   /* 0..65535 */
#define VKVX_OPTION_MLC_LINE_OFFSET 20       /* -65536..65535 */
#define VKVX_OPTION_MLC_NO_FRAME_SYNC 21     /* 0, 1 */
#define VKVX_OPTION_MLC_SYNC_DELAY 22        /* 0, 1 */
#define VKVX_OPTION_MLC_FRAME_EDGE 23        /* 0 rising, 1 falling */
#define VKVX_OPTION_MLC_NO_FORCE_LINE_END 24 /* 0, 1 */
#define VKVX_OPTION_MLC_B_USES_A_SYNC 25     /* 0, 1 */
#define VKVX_OPTION_MLC_NO_LINE_SYNC 26      /* 0, 1 */
#define VKVX_OPTION_MLC_LINE_EDGE 27         /* 0 rising, 1 falling */
#define VKVX_OPTION_MLC_RESET_PAIR 28        /* 1..6 */
#define VKVX_OPTION_MLC_RESTART 35           /* any value: front-end reset and re-arm */
#define VKVX_OPTION_FRAME_SIZE 8
#define VKVX_OPTION_CONNECTOR 29
#define VKVX_OPTION_CAPTURE_MODE 30
#define VKVX_OPTION_AUDIO_SAMPLES 32
#define VKVX_OPTION_FRAME_COUNT 33
#define VKVX_OPTION_RAW_DATA 34
#define VKVX_OPTION_CHECK_FIRMWARE_VERSION 36
#define VKVX_OPTION_FIRMWARE_LOADED 0x7FFFFFFF

/* Frame file formats of VKVX_SaveFrameToFile. */
#define VKVX_FILE_PPM 0
#define VKVX_FILE_BMP 1
#define VKVX_FILE_JPEG 2

/* Methods of VKVX_FrameCompare. */
#define VKVX_COMPARE_XOR 1
#define VKVX_COMPARE_ABSDIFF 2

/* ------------------------------------------------------------------------ */
/* Handles                                                                  */
/* ------------------------------------------------------------------------ */

typedef void *VKVX_HANDLE;   /* device handle */
typedef void *VP_HANDLE;     /* video view handle */
typedef uintptr_t VP_WINDOW; /* the caller's window: an X11 window id */

/* Receives device text messages: the text and its length in bytes. */
typedef void (*VKVX_TERMINAL_SINK)(const char *text, int32_t length);

/* ------------------------------------------------------------------------ */
/* Records (byte-packed)                                                    */
/* ------------------------------------------------------------------------ */

#pragma pack(push, 1)

typedef struct VKVX_DEVICE_INFO {
    uint32_t DeviceType;
    char Description[65];
    char SerialNumber[17];
    uint8_t Revision;                    /* 255 when not read */
    int32_t SlaveCount;
    struct VKVX_DEVICE_INFO *NextSlave;  /* library-owned, or NULL */
} VKVX_DEVICE_INFO;

typedef struct VKVX_FRAME {
    uint32_t Width;         /* pixels per line; audio: samples per frame */
    uint32_t Height;        /* lines; audio: channels */
    int32_t Format;         /* colour mode 0..4 or audio format 100..126 */
    void *Buffer;           /* allocated by the library */
    uint8_t BytesPerElement;
    uint8_t FrameStamp[8];
    uint8_t Reserved[24];
    uint32_t Flags;
} VKVX_FRAME;

typedef struct VKVX_FRAME_INFO {
    uint32_t Width;
    uint32_t Height;
} VKVX_FRAME_INFO;

typedef struct VKVX_AUDIO_INFO {
    uint32_t Format;
    uint32_t SampleRate;
    uint32_t Channels;
    uint32_t SamplesPerFrame;
    uint32_t BitsPerSample;
} VKVX_AUDIO_INFO;

typedef struct VKVX_TIMING_DATA {
    uint16_t Id;
    uint32_t Value;
} VKVX_TIMING_DATA;

typedef struct VKVX_OPERATION_MODE {
    uint32_t ModeId;
    uint8_t Reserved[16];
    char Name[65];
    uint16_t FirmwareMajor;
    uint16_t FirmwareMinor;
    uint16_t SoftwareMajor;
    uint16_t SoftwareMinor;
    uint16_t ModeType;
} VKVX_OPERATION_MODE;

typedef struct VKVX_FIRMWARE_IMAGE {
    char Id[8];
    const uint8_t *Cdf;
    uint64_t CdfSize;
    const uint8_t *Image;
    uint64_t ImageSize;
} VKVX_FIRMWARE_IMAGE;

typedef struct VKVX_CONNECTOR_STATE {
    uint32_t State;
    uint32_t Address;
    uint32_t Flags;
} VKVX_CONNECTOR_STATE;

typedef struct VKVX_LINK_STATUS {
    uint8_t lane_active[4];
    uint8_t cr_done[4];
    uint8_t symbol_locked[4];
    uint8_t eq_done[4];
    uint8_t voltage_swing[4];
    uint8_t pre_emphasis[4];
    uint8_t lane_count;
    uint8_t link_flag0;
    uint8_t link_flag2;
    uint8_t bit_rate;
    uint8_t link_flag1;
} VKVX_LINK_STATUS;

typedef struct VKVX_LINK_SETUP {
    uint8_t setup1;  /* link setup register 0x01 */
    uint8_t setup0;  /* link setup register 0x00 */
    uint8_t flag0;   /* bit 0 of register 0x02 */
    uint8_t flag1;   /* bit 1 of register 0x02 */
    uint8_t flag2;   /* bit 2 of register 0x02 */
} VKVX_LINK_SETUP;

typedef struct VKVX_DP_TIMING {
    uint8_t stream;
    uint8_t reserved[4];
    uint8_t attr0;
    uint8_t attr1;
    uint8_t attr2;
    uint8_t attr3;
    uint8_t attr4;
    uint16_t h_total;
    uint16_t h_start;
    uint16_t h_active;
    int32_t h_sync;
    uint16_t v_total;
    uint16_t v_start;
    uint16_t v_active;
    int32_t v_sync;
    uint32_t frame_rate;
} VKVX_DP_TIMING;

typedef struct VKVX_CRC_RECORD {
    uint8_t tag;
    uint8_t reserved[4];
    uint16_t crc0;
    uint16_t crc1;
    uint16_t crc2;
} VKVX_CRC_RECORD;

/* Pixel reordering table of VKVX_CreateDataMapping / VKVX_Remap. */
typedef struct VKVX_DATA_MAPPING {
    int32_t Count;
    uint32_t *Table;
} VKVX_DATA_MAPPING;

/* View parameters of VP_CreateVideoView. */
typedef struct VP_VIEW_PARAMETERS {
    uint32_t Width;
    uint32_t Height;
} VP_VIEW_PARAMETERS;

#pragma pack(pop)

#if defined(__cplusplus)
#define VKVX_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define VKVX_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif
#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
VKVX_STATIC_ASSERT(sizeof(VKVX_DEVICE_INFO) == 99, "VKVX_DEVICE_INFO is 99 bytes");
VKVX_STATIC_ASSERT(sizeof(VKVX_FRAME) == 57, "VKVX_FRAME is 57 bytes");
VKVX_STATIC_ASSERT(sizeof(VKVX_FIRMWARE_IMAGE) == 40, "VKVX_FIRMWARE_IMAGE is 40 bytes");
VKVX_STATIC_ASSERT(sizeof(VKVX_DATA_MAPPING) == 12, "VKVX_DATA_MAPPING is 12 bytes");
#endif
VKVX_STATIC_ASSERT(sizeof(VKVX_OPERATION_MODE) == 95, "VKVX_OPERATION_MODE is 95 bytes");
VKVX_STATIC_ASSERT(sizeof(VKVX_TIMING_DATA) == 6, "VKVX_TIMING_DATA is 6 bytes");
VKVX_STATIC_ASSERT(sizeof(VKVX_FRAME_INFO) == 8, "VKVX_FRAME_INFO is 8 bytes");
VKVX_STATIC_ASSERT(sizeof(VKVX_AUDIO_INFO) == 20, "VKVX_AUDIO_INFO is 20 bytes");
VKVX_STATIC_ASSERT(sizeof(VKVX_CONNECTOR_STATE) == 12, "VKVX_CONNECTOR_STATE is 12 bytes");
VKVX_STATIC_ASSERT(sizeof(VKVX_LINK_STATUS) == 29, "VKVX_LINK_STATUS is 29 bytes");
VKVX_STATIC_ASSERT(sizeof(VKVX_LINK_SETUP) == 5, "VKVX_LINK_SETUP is 5 bytes");
VKVX_STATIC_ASSERT(sizeof(VKVX_DP_TIMING) == 34, "VKVX_DP_TIMING is 34 bytes");
VKVX_STATIC_ASSERT(sizeof(VKVX_CRC_RECORD) == 11, "VKVX_CRC_RECORD is 11 bytes");
VKVX_STATIC_ASSERT(sizeof(VP_VIEW_PARAMETERS) == 8, "VP_VIEW_PARAMETERS is 8 bytes");

/* A plugin library defines VKVX_RECORDS_ONLY before including this header:
 * its own entry point VKVX_SetOption(id, value) differs from the export. */
#ifndef VKVX_RECORDS_ONLY

/* ------------------------------------------------------------------------ */
/* Library and enumeration                                                  */
/* ------------------------------------------------------------------------ */

/* Initialises the library (reference-counted); the new reference count (1 for the first caller), or -4. */
VKVX_API int32_t VKVX_Initialize(void);
/* Undoes one VKVX_Initialize; the last call closes every device and view; the remaining count (0 then). */
VKVX_API int32_t VKVX_CleanUp(void);
/* Lists the devices present into up to capacity records (may be null); the number found, may exceed capacity. */
VKVX_API int32_t VKVX_EnumDevices(VKVX_DEVICE_INFO *devices, int32_t capacity);
/* Lists the operation modes of the device of info into up to capacity records (modes may be null);
 * the number of modes, or -34 in use, -7 unknown type, -8. */
VKVX_API int32_t VKVX_EnumOperationModes(const VKVX_DEVICE_INFO *info, VKVX_OPERATION_MODE *modes,
                                         int32_t capacity);
/* Opens the device of info in operation mode mode; the handle, or null with *status set
 * (-34 in use, -7 unknown type, -16 cannot open, -36 firmware too old, -37 hardware failure, ...). */
VKVX_API VKVX_HANDLE VKVX_OpenDevice(const VKVX_DEVICE_INFO *info, int32_t mode, int32_t *status);

/* ------------------------------------------------------------------------ */
/* Device life cycle and capture                                            */
/* ------------------------------------------------------------------------ */

/* Ends the device's activity, closes it and invalidates its handle; 0, or -12 for an unknown handle. */
VKVX_API int32_t VKVX_CloseDevice(VKVX_HANDLE device);
/* Copies the open device's Description and SerialNumber into *info (other fields untouched); 0, -8 or -12. */
VKVX_API int32_t VKVX_DeviceInfo(VKVX_HANDLE device, VKVX_DEVICE_INFO *info);
/* Writes up to capacity capability codes into caps; how many the device has (1; 2 for USB 3 and emulated). */
VKVX_API int32_t VKVX_GetDeviceCaps(VKVX_HANDLE device, uint32_t *caps, int32_t capacity);
/* Writes up to capacity connector type codes into connectors (may be null); the number of connectors. */
VKVX_API int32_t VKVX_EnumConnectors(VKVX_HANDLE device, uint32_t *connectors, int32_t capacity);
/* Makes connector (an index into the VKVX_EnumConnectors list) the capture input; 0, or -8 out of range. */
VKVX_API int32_t VKVX_SelectConnector(VKVX_HANDLE device, int32_t connector);
/* Sets option id (VKVX_OPTION_*) to value; 0 or the option's result, -8 bad value, -6 id unknown to the class
 * (the USB 3 device answers 0); id 36 is library-wide and needs no valid handle. */
VKVX_API int32_t VKVX_SetOption(VKVX_HANDLE device, int32_t id, int32_t value);
/* Gives count frames zeroed buffers of the current frame size and colour mode; 0, -11, -19
 * or the VKVX_GetFrameInfo error. */
VKVX_API int32_t VKVX_AllocateFrameBuffers(VKVX_HANDLE device, VKVX_FRAME *frames, int32_t count);
/* Gives count frames 16-bit sample buffers for the current audio format; 0, -19 or the audio info error. */
VKVX_API int32_t VKVX_AllocateAudioBuffers(VKVX_HANDLE device, VKVX_FRAME *frames, int32_t count);
/* Frees the buffers of count frames from the Allocate functions and clears the records; 0, or -8. */
VKVX_API int32_t VKVX_FreeFrameBuffers(VKVX_HANDLE device, VKVX_FRAME *frames, int32_t count);
/* Starts capturing from the selected connector in the current colour mode or audio format; 0 or <0. */
VKVX_API int32_t VKVX_StartCapture(VKVX_HANDLE device);
/* Stops capturing and discards pending stream data; 0 or a negative status. */
VKVX_API int32_t VKVX_StopCapture(VKVX_HANDLE device);
/* Stores the size of the frames now delivered in *info (may set the colour mode); 0, -8, -17 idle, -24, ... */
VKVX_API int32_t VKVX_GetFrameInfo(VKVX_HANDLE device, VKVX_FRAME_INFO *info);
/* Stores the current audio format, rate, channels, samples per frame and bits in *info; 0, -6, -31, -8. */
VKVX_API int32_t VKVX_GetAudioInfo(VKVX_HANDLE device, VKVX_AUDIO_INFO *info);
/* Waits for the next video or audio frame and fills frame; takes no lock; 0, or -22, -24 no signal, -28, ... */
VKVX_API int32_t VKVX_GetFrame(VKVX_HANDLE device, VKVX_FRAME *frame);
/* Fills up to capacity (Id, Value) timing parameters of connector selector (-1: the current one);
 * the number of parameters the device has, or <0. */
VKVX_API int32_t VKVX_GetVideoTimingData(VKVX_HANDLE device, int32_t selector, VKVX_TIMING_DATA *data,
                                         int32_t capacity);
/* Writes count 32-bit words from values to device register address; 0 or another non-negative
 * device status, or -8 bad count, -23 USB error, -5 not connected. */
VKVX_API int32_t VKVX_WriteRegister(VKVX_HANDLE device, int32_t address, uint32_t *values, int32_t count);
/* Reads count 32-bit words of device register address into values; non-negative (USB 3: 0 for one word,
 * else the words read), or -8 bad count, -23 USB error, -5 not connected. */
VKVX_API int32_t VKVX_ReadRegister(VKVX_HANDLE device, int32_t address, uint32_t *values, int32_t count);
/* The register base address of connector (an index), or -6 where the device has none. */
VKVX_API int32_t VKVX_GetConnectorAddress(VKVX_HANDLE device, int32_t connector);
/* The address of the video input status register of connector index, or -6 where the device has none. */
VKVX_API int32_t VKVX_GetCVIAddress(VKVX_HANDLE device, int32_t index);
/* Reads up to length raw stream bytes (address 0 video, else audio) into buffer; the bytes read, -35, -6. */
VKVX_API int32_t VKVX_ReadBulk(VKVX_HANDLE device, int32_t address, uint8_t *buffer, int32_t length);
/* Not offered by any device: always -6, without any check. */
VKVX_API int32_t VKVX_GetConnectorTime(VKVX_HANDLE device, void *out);

/* ------------------------------------------------------------------------ */
/* USB 3 device family (other device classes answer -12, or -6 where noted) */
/* ------------------------------------------------------------------------ */

/* Writes length 32-bit words of data to device address as one bulk data write; 0, -8 (length < 1), -23, -5. */
VKVX_API int32_t VKVX_WriteData(VKVX_HANDLE device, int32_t address, const void *data, int32_t length);
/* Loads the FPGA image of operation mode image (flag nonzero: even if current) and reads the configuration
 * again; 0, -21 load failed, -5 configuration not read. */
VKVX_API int32_t VKVX_ReInitDevice(VKVX_HANDLE device, int32_t image, int32_t flag);
/* Stores the state register, its address and interlace/0x04 flags of connector in *state; 0 or <0. */
VKVX_API int32_t VKVX_GetConnectorState(VKVX_HANDLE device, int32_t connector, VKVX_CONNECTOR_STATE *state);
/* Fills *status with the main link state of connector (lanes, training, levels, rate); 0 or <0. */
VKVX_API int32_t VKVX_DP_GetMainLinkStatus(VKVX_HANDLE device, int32_t connector, VKVX_LINK_STATUS *status);
/* Reads the main link setup registers of connector into *setup; 0 or a negative status. */
VKVX_API int32_t VKVX_DP_GetMainLinkSetup(VKVX_HANDLE device, int32_t connector, VKVX_LINK_SETUP *setup);
/* Writes *setup to the main link setup registers of connector; the last register write's status. */
VKVX_API int32_t VKVX_DP_SetMainLinkSetup(VKVX_HANDLE device, int32_t connector, const VKVX_LINK_SETUP *setup);
/* The hot-plug detect register value of connector (0 or positive), or a negative status. */
VKVX_API int32_t VKVX_DP_GetHPDStatus(VKVX_HANDLE device, int32_t connector);
/* Drives the hot-plug detect of sink connector with state (device-defined); the write's status, or -8. */
VKVX_API int32_t VKVX_DP_SetHPDStatus(VKVX_HANDLE device, int32_t connector, uint32_t state);
/* Reads count DPCD bytes at address of DisplayPort connector into data; the bytes read, or <0 (-8). */
VKVX_API int32_t VKVX_DP_ReadDPCD(VKVX_HANDLE device, int32_t connector, uint32_t address, int32_t count,
                                  uint8_t *data);
/* Writes count bytes of data to the DPCD of DisplayPort connector at address; the bytes written, or <0. */
VKVX_API int32_t VKVX_DP_WriteDPCD(VKVX_HANDLE device, int32_t connector, uint32_t address, int32_t count,
                                   const uint8_t *data);
/* Reads count EDID bytes of block of connector into data, retrying for timeout_ms; the bytes, or <0 (-35). */
VKVX_API int32_t VKVX_DP_ReadEDIDex(VKVX_HANDLE device, int32_t connector, uint32_t block, int32_t timeout_ms,
                                    int32_t count, uint8_t *data);
/* Writes count EDID bytes of data to block of connector; 0 or a negative status. */
VKVX_API int32_t VKVX_DP_WriteEDIDex(VKVX_HANDLE device, int32_t connector, uint32_t block, int32_t count,
                                     const uint8_t *data);
/* Reads count EDID bytes of block 0 of connector (50 ms time-out); as VKVX_DP_ReadEDIDex. */
VKVX_API int32_t VKVX_DP_ReadEDID(VKVX_HANDLE device, int32_t connector, int32_t count, uint8_t *data);
/* Writes count EDID bytes to block 0 of connector; as VKVX_DP_WriteEDIDex. */
VKVX_API int32_t VKVX_DP_WriteEDID(VKVX_HANDLE device, int32_t connector, int32_t count, const uint8_t *data);
/* Sets (enable nonzero) or clears capture feature feature of connector (negative: global enable);
 * the register write's status, or -8, -6 refused feature. */
VKVX_API int32_t VKVX_DP_SetCaptureState(VKVX_HANDLE device, int32_t connector, int32_t feature, int32_t enable);
/* Reading a capture feature's state is not offered: -6, or -8 for a connector without registers. */
VKVX_API int32_t VKVX_DP_GetCaptureState(VKVX_HANDLE device, int32_t connector, int32_t feature, int32_t *state);
/* Reading captured link data is not offered: -6. */
VKVX_API int32_t VKVX_DP_ReadCaptureData(VKVX_HANDLE device, int32_t connector, int32_t kind, int32_t length,
                                         void *data);
/* Fills timings (room for 4) with connector's timing, per stream of a source, measured at a sink; 0 or <0. */
VKVX_API int32_t VKVX_DP_GetCurrentTiming(VKVX_HANDLE device, int32_t connector, VKVX_DP_TIMING *timings);
/* Programs generator timing->stream of source connector with *timing at frame_rate Hz; 0, or -8. */
VKVX_API int32_t VKVX_DP_SetCurrentTiming(VKVX_HANDLE device, int32_t connector, const VKVX_DP_TIMING *timing,
                                          uint32_t frame_rate);
/* Reads up to count per-frame CRC records of the video at sink connector; the entries read, or -24, -8. */
VKVX_API int32_t VKVX_GetCurrentCRC(VKVX_HANDLE device, int32_t connector, VKVX_CRC_RECORD *records, int32_t count);
/* Reads one per-frame CRC record of sink connector; as VKVX_GetCurrentCRC with count 1. */
VKVX_API int32_t VKVX_DP_GetCurrentCRC(VKVX_HANDLE device, int32_t connector, VKVX_CRC_RECORD *record);
/* Selects pattern pattern on the generator of stream of source connector; the write's status, or -8. */
VKVX_API int32_t VKVX_TPG_SelectPattern(VKVX_HANDLE device, int32_t connector, int32_t stream, int32_t pattern);
/* Sets parameters a, b, c of the generator of stream of source connector; last write's status, -8. */
VKVX_API int32_t VKVX_TPG_SetPatternParameters(VKVX_HANDLE device, int32_t connector, int32_t stream,
                                               uint32_t a, uint32_t b, uint32_t c);
/* Stores the firmware package version, major*65536 + minor*256 + build, in *version;
 * 0, -8, -36 unreadable, -6 for other devices. */
VKVX_API int32_t VKVX_GetCombinedVersion(VKVX_HANDLE device, uint32_t *version);
/* Writes a text of every firmware version of the device into text (at most length bytes);
 * 0, -8, <0 when the device does not answer, -6 for other devices. */
VKVX_API int32_t VKVX_GetDiagnosticInfo(VKVX_HANDLE device, char *text, int32_t length);
/* Checks that the device still answers a one-word read; 0, or -23 (-6 for other devices). */
VKVX_API int32_t VKVX_USB_COM_Check(VKVX_HANDLE device);
/* Sets the process-wide receiver of device text messages (null: they are logged); 0 (-6 other devices). */
VKVX_API int32_t VKVX_SetTerminalSink(VKVX_HANDLE device, VKVX_TERMINAL_SINK sink);
/* Writes up to capacity device test identifiers into tests (may be null); the number of tests. */
VKVX_API int32_t VKVX_DTest_Enumerate(VKVX_HANDLE device, uint32_t *tests, int32_t capacity);
/* Copies the "set / test" name of test into name (may be null; at most length - 1 chars); its length. */
VKVX_API int32_t VKVX_DTest_GetName(VKVX_HANDLE device, int32_t test, char *name, int32_t length);
/* The port of test, or -18 for an unknown test. */
VKVX_API int32_t VKVX_DTest_GetPort(VKVX_HANDLE device, int32_t test);
/* Reads the configuration of the set of test into buffer (at most *size bytes); the bytes read, or <0. */
VKVX_API int32_t VKVX_DTest_GetConfig(VKVX_HANDLE device, int32_t test, void *buffer, int32_t *size);
/* Starts test with config and input data (each optional, sizes in bytes); the start write's status, or -8. */
VKVX_API int32_t VKVX_DTest_RunEx(VKVX_HANDLE device, int32_t test, const void *config, int32_t config_size,
                                  const void *input, int32_t input_size);
/* Starts test with config (config_size bytes, optional); as VKVX_DTest_RunEx without input data. */
VKVX_API int32_t VKVX_DTest_Run(VKVX_HANDLE device, int32_t test, const void *config, int32_t config_size);
/* Stops the running test; the control write's status. */
VKVX_API int32_t VKVX_DTest_Stop(VKVX_HANDLE device);
/* Resets the device test control; the control write's status. */
VKVX_API int32_t VKVX_DTest_Reset(VKVX_HANDLE device);
/* The test status word (device-defined, 0 or positive), or a negative status. */
VKVX_API int32_t VKVX_DTest_GetStatus(VKVX_HANDLE device);
/* Reads up to size bytes of the test log text into buffer (zero-terminated when short); the bytes, or <0. */
VKVX_API int32_t VKVX_DTest_ReadLog(VKVX_HANDLE device, void *buffer, int32_t size);
/* Reads up to size bytes of test results into buffer (rest 0xAF); the bytes the device holds, or <0. */
VKVX_API int32_t VKVX_DTest_ReadData(VKVX_HANDLE device, void *buffer, int32_t size);
/* Loads the 7 words of config and count expected CRC records (may be null), then starts the checker; 0 or <0. */
VKVX_API int32_t VKVX_CRC_Configure(VKVX_HANDLE device, const uint32_t *config, VKVX_CRC_RECORD *records,
                                    int32_t count);
/* Reads up to count checker results into records (may be null; unused ignored); the status word, or <0. */
VKVX_API int32_t VKVX_CRC_Read(VKVX_HANDLE device, void *unused, VKVX_CRC_RECORD *records, int32_t count);
/* Stops the CRC checker; the write's status. */
VKVX_API int32_t VKVX_CRC_Stop(VKVX_HANDLE device);
/* Writes value18 and value19 to ARC registers 0x18 and 0x19 of connector; 0, or the failing write's status. */
VKVX_API int32_t VKVX_ARC_Control(VKVX_HANDLE device, int32_t connector, int32_t value18, int32_t value19);
/* Sets bit t & 7 of byte t >> 3 of bitmap (length >= 32) per packet type t received on sink connector;
 * 0 or positive, or -8, -6. */
VKVX_API int32_t VKVX_IF_Available(VKVX_HANDLE device, int32_t connector, uint8_t *bitmap, int32_t length);
/* As VKVX_IF_Available for the packet types that changed on HDMI sink connector; 0, or -8, -6. */
VKVX_API int32_t VKVX_IF_Updated(VKVX_HANDLE device, int32_t connector, uint8_t *bitmap, int32_t length);
/* Reads the last packet of type received on sink connector into buffer (size bytes); its length, or <0. */
VKVX_API int32_t VKVX_IF_Read(VKVX_HANDLE device, int32_t connector, int32_t type, uint8_t *buffer, int32_t size);
/* Reads power delivery controller setting reg (0x602, 0x605 to 0x60C) into data; 0, or -8 unknown setting. */
VKVX_API int32_t VKVX_PDC_Read(VKVX_HANDLE device, int32_t reg, uint32_t *data, int32_t count);
/* Sets power delivery controller setting reg (0x600 to 0x604) from *data (count unused); 0, or -8. */
VKVX_API int32_t VKVX_PDC_Write(VKVX_HANDLE device, int32_t reg, const uint32_t *data, int32_t count);
/* Divides device memory into length blocks (up to 16) of the uint32_t byte sizes in layout; 0. Memory lock. */
VKVX_API int32_t VKVX_Mem_Layout(VKVX_HANDLE device, void *layout, int32_t length);
/* The device's total memory word (0 when unreadable); takes the memory lock, not the API lock. */
VKVX_API int32_t VKVX_Mem_Total(VKVX_HANDLE device);
/* Fills memory block block with length bytes of data (zero-padded 12 KiB chunks); 0. Memory lock. */
VKVX_API int32_t VKVX_Mem_Load(VKVX_HANDLE device, int32_t block, const void *data, int32_t length);

/* ------------------------------------------------------------------------ */
/* Frame utilities                                                          */
/* ------------------------------------------------------------------------ */

/* No initialisation needed, no lock. */
/* Converts source (RGB or YCbCr by Flags) to 4-byte RGB pixels in destination; 0, -8, -6 colour format 4 to 7. */
VKVX_API int32_t VKVX_FrameToRGB(const VKVX_FRAME *source, VKVX_FRAME *destination);
/* Writes frame to file_name as VKVX_FILE_PPM, _BMP or _JPEG; the file size in bytes, or -25, -26, -27, -8. */
VKVX_API int32_t VKVX_SaveFrameToFile(const char *file_name, const VKVX_FRAME *frame, int32_t format);
/* Initialisation needed (-5), no lock. */
/* Writes the VKVX_COMPARE_XOR or _ABSDIFF difference of a and b into result; 0, -29, -11, -8. */
VKVX_API int32_t VKVX_FrameCompare(const VKVX_FRAME *a, const VKVX_FRAME *b, VKVX_FRAME *result, int32_t method);
/* Fills results with non-zero counts and bit activity per component of frame (kind 0); 7, -8, -11. */
VKVX_API int32_t VKVX_AnalyzeFrame(const VKVX_FRAME *frame, int32_t kind, VKVX_TIMING_DATA *results,
                                   int32_t capacity);
/* layout: consecutive values LineWidth, GroupSize (1..16), Segments, then GroupSize Offsets. */
/* Builds the pixel reordering table of layout in *mapping (an empty record); 0, -8, -19. */
VKVX_API int32_t VKVX_CreateDataMapping(const int32_t *layout, VKVX_DATA_MAPPING *mapping);
/* Reorders each line of source into destination by mapping; 0, -29 shapes differ, -8, -19. */
VKVX_API int32_t VKVX_Remap(const VKVX_FRAME *source, VKVX_FRAME *destination, const VKVX_DATA_MAPPING *mapping);
/* Frees the table of mapping and empties the record; 0, or -8. */
VKVX_API int32_t VKVX_DeleteDataMapping(VKVX_DATA_MAPPING *mapping);

/* ------------------------------------------------------------------------ */
/* Video views                                                              */
/* ------------------------------------------------------------------------ */

/* Creates a view drawing frames of up to Width x Height of parameters into window;
 * the view handle, or null with *status set (-9, -8, -5). */
VKVX_API VP_HANDLE VP_CreateVideoView(VP_WINDOW window, const VP_VIEW_PARAMETERS *parameters, int32_t *status);
/* Draws frame (colour mode 0 to 3) in view; 0, or -8 (larger than the view), -11, -9, -12. */
VKVX_API int32_t VP_DisplayFrame(VP_HANDLE view, const VKVX_FRAME *frame);
/* Destroys view and invalidates its handle; 0, or -12. */
VKVX_API int32_t VP_DestroyVideoView(VP_HANDLE view);

#endif /* VKVX_RECORDS_ONLY */

#ifdef __cplusplus
}
#endif

#endif /* VKVX_VKVX_H */
