// Operations of the USB 3 device family that the class does not offer yet;
// each answers -6 until its part of the class is built.
#include "usb3/USB3_MM.h"

// ---- capture: video and audio stream, timing data -----------------------------


// ---- link, CRC and InfoFrames ------------------------------------------

int32_t USB3_MM::ReadDPCD(int32_t, uint32_t, int32_t, uint8_t*) { return VKVX_ERROR_NOT_SUPPORTED; }
// The connector, address, count and data go unchecked, so a null pointer or unknown connector
// gives this same not-supported code, never -8.
int32_t USB3_MM::WriteDPCD(int32_t, uint32_t, int32_t, const uint8_t*) { return VKVX_ERROR_NOT_SUPPORTED; }
// Both EDID exports end here; the timeout is never waited out and data is left unwritten.
int32_t USB3_MM::ReadEDID(int32_t, uint32_t, int32_t, int32_t, uint8_t*) { return VKVX_ERROR_NOT_SUPPORTED; }
int32_t USB3_MM::WriteEDID(int32_t, uint32_t, int32_t, const uint8_t*) { return VKVX_ERROR_NOT_SUPPORTED; }
// timings is left as the caller filled it.
int32_t USB3_MM::GetCurrentTiming(int32_t, VKVX_DP_TIMING*) { return VKVX_ERROR_NOT_SUPPORTED; }
int32_t USB3_MM::SetCurrentTiming(int32_t, const VKVX_DP_TIMING*, uint32_t) { return VKVX_ERROR_NOT_SUPPORTED; }
int32_t USB3_MM::TPG_SelectPattern(int32_t, int32_t, int32_t) { return VKVX_ERROR_NOT_SUPPORTED; }
int32_t USB3_MM::TPG_SetPatternParameters(int32_t, int32_t, uint32_t, uint32_t, uint32_t) { return VKVX_ERROR_NOT_SUPPORTED; }
// Returns at once, with no wait for CRC data and no record written.
int32_t USB3_MM::GetDPCurrentCrc(int32_t, VKVX_CRC_RECORD*, int32_t) { return VKVX_ERROR_NOT_SUPPORTED; }
int32_t USB3_MM::SetDPCaptureState(int32_t, int32_t, int32_t) { return VKVX_ERROR_NOT_SUPPORTED; }
int32_t USB3_MM::GetDPCaptureState(int32_t, int32_t, int32_t*) { return VKVX_ERROR_NOT_SUPPORTED; }
int32_t USB3_MM::ReadCaptureData(int32_t, int32_t, int32_t, void*) { return VKVX_ERROR_NOT_SUPPORTED; }
// config is not read and records are not written.
int32_t USB3_MM::CRC_Configure(const uint32_t*, VKVX_CRC_RECORD*, int32_t) { return VKVX_ERROR_NOT_SUPPORTED; }
int32_t USB3_MM::CRC_Read(VKVX_CRC_RECORD*, int32_t) { return VKVX_ERROR_NOT_SUPPORTED; }
// Writes no register, so it answers the same with or without an earlier CRC_Configure.
int32_t USB3_MM::CRC_Stop() { return VKVX_ERROR_NOT_SUPPORTED; }
int32_t USB3_MM::ARC_Control(int32_t, int32_t, int32_t) { return VKVX_ERROR_NOT_SUPPORTED; }
// The bitmap keeps whatever bytes the caller passed.
int32_t USB3_MM::IF_Available(int32_t, uint8_t*, int32_t) { return VKVX_ERROR_NOT_SUPPORTED; }
int32_t USB3_MM::IF_Updated(int32_t, uint8_t*, int32_t) { return VKVX_ERROR_NOT_SUPPORTED; }
// Answers with this error code rather than a byte count, and buffer is left untouched.
int32_t USB3_MM::IF_Read(int32_t, int32_t, uint8_t*, int32_t) { return VKVX_ERROR_NOT_SUPPORTED; }
