// Named registers, module types and endpoints of the USB 3 instruments.
// Registers are 32-bit words addressed by word number.  The FX3 channel's
// registers belong to the USB controller; every other register is on the main
// channel.  Registers of a module are given as offsets from the module's base,
// the address that its entry in the module directory names.
#pragma once

#include <cstdint>

namespace vkvx::usb3 {

// ---- endpoints -------------------------------------------------------------

constexpr uint8_t EP_MAIN_OUT = 0x01;   // main register channel
constexpr uint8_t EP_MAIN_IN = 0x81;
constexpr uint8_t EP_FX3_OUT = 0x03;    // FX3 register channel (the main endpoints serve when absent)
constexpr uint8_t EP_FX3_IN = 0x83;
constexpr uint8_t EP_VIDEO_IN = 0x84;   // video stream
constexpr uint8_t EP_AUDIO_IN = 0x85;   // audio stream

// ---- FX3 channel -----------------------------------------------------------

// Controller firmware version: major in bits 16 to 23, minor 8 to 15, build 0 to 7.
constexpr uint32_t FX3_VERSION = 0;
// FPGA version as the controller reports it; same layout.
constexpr uint32_t FX3_FPGA_VER = 1;
// Writing FX3_FPGA_RESET_VALUE resets the FPGA.
constexpr uint32_t FX3_FPGA_RESET = 0x90;
constexpr uint32_t FX3_FPGA_RESET_VALUE = 3;

// ---- main channel, fixed addresses ------------------------------------------

// Firmware version of the board's soft processor.
constexpr uint32_t DSB_NIOS_FW_VER = 2;
// FPGA version, layout of FX3_VERSION; 0x10000 on a single-image FPGA.
constexpr uint32_t DSB_FPGA_VER = 3;
constexpr uint32_t DSB_FPGA_VER_SINGLE_IMAGE = 0x10000;
// FPGA state: with bit 0 clear an image switch first tests DSB_FPGA_VER.
constexpr uint32_t FPGA_STATE = 0x10;

// FIFO writes to this address are logged with their data as text.
constexpr uint32_t TEXT_ADDRESS = 0xFFFFFFFF;

// Root entry of the module directory; its word 2 is the address of entry 0,
// its word 3 the number of entries.
constexpr uint32_t DIR_ROOT = 0xF000;

// ---- "DSB FPGA control" module (image control) ------------------------------

// Base of the image control module at its default place; the image count, the
// register read before the header and the image header are read there.
constexpr uint32_t IMAGE_CONTROL_BASE = 0x24;
// Offsets from a module's base.
constexpr uint32_t IMAGE_COUNT = 0;            // number of images
constexpr uint32_t IMAGE_SELECT = 2;           // current image (read), image to load (write)
constexpr uint32_t IMAGE_HEADER_PRELUDE = 4;   // read before the header; its value is not used
constexpr uint32_t IMAGE_HEADER_FIFO = 6;      // image header: 16 words as one FIFO read

// ---- input test pattern generator (absolute addresses) ----------------------

constexpr uint32_t ITPG_ENABLE = 0xD0;   // 1 on, 0 off
constexpr uint32_t ITPG_WIDTH = 0xD1;
constexpr uint32_t ITPG_HEIGHT = 0xD2;

// ---- data storage board (offsets from the DSB base) -------------------------

constexpr uint32_t DSB_INPUT_SEL = 0x10;     // the captured connector's input select value; 0 at stop
constexpr uint32_t DSB_CAPTURE_MODE = 0x11;  // capture-mode flag, written at video capture start
constexpr uint32_t DSB_CONTROL = 0x12;       // 1 starts capture, 0 stops it
constexpr uint32_t DSB_STATUS = 0x13;        // 0 idle; 2, 3 a frame transfer starts; 7 nothing to transfer
constexpr uint32_t DSB_FRAME_COUNT = 0x14;

// Capture video input x (0 to 2) of the board: status, frame rate and the
// eight-word video-mode block that starts with the total line length.
constexpr uint32_t DSB_CVIx_STS(uint32_t x) { return 0x40 + 0x20 * x; }
constexpr uint32_t DSB_CVIx_FRATE(uint32_t x) { return DSB_CVIx_STS(x) + 0x09; }
constexpr uint32_t DSB_CVIx_HTOT(uint32_t x) { return DSB_CVIx_STS(x) + 0x10; }
constexpr uint32_t DSB_CVI_COUNT = 3;

// Timing parameters of a capture video input as VKVX_GetVideoTimingData
// delivers them: the frame rate register, and the register three words above
// it, passed through unchanged.
constexpr uint32_t DSB_CVIx_TIMING2_FROM_FRATE = 3;
constexpr uint16_t TIMING_ID_FRATE = 29;
constexpr uint16_t TIMING_ID_TIMING2 = 57;
// Bits of DSB_CVIx_STS.
constexpr uint32_t CVI_STS_FLAG4 = 1u << 2;       // reported as connector state flag 0x4
constexpr uint32_t CVI_STS_INTERLACED = 1u << 7;
constexpr uint32_t CVI_STS_SIGNAL = 1u << 10;     // a signal is present
constexpr uint32_t CVI_STS_LOCKED = 1u << 11;     // the input is locked to it

// ---- connector register blocks -----------------------------------------------

// Fixed connector bases (the others are the first module of their type in the
// module directory): connector 0 of KVX-P30 and KVX-R20 (shared with the PD
// controller), and connectors 0 (HDMI sink) and 2 (HDMI source) of the other
// models.
constexpr uint32_t CONNECTOR_BASE_P30_FIRST = 0x0E00;
constexpr uint32_t CONNECTOR_BASE_HDMI_SINK = 0x1400;
constexpr uint32_t CONNECTOR_BASE_HDMI_SOURCE = 0x1800;

// Offsets from the connector base.  Main link setup, for any connector with a
// block: register 0 and register 1 (bytes 1 and 0 of VKVX_LINK_SETUP) and the
// three setup flags in bits 0 to 2.
constexpr uint32_t LINK_SETUP_0 = 0x00;
constexpr uint32_t LINK_SETUP_1 = 0x01;
constexpr uint32_t LINK_SETUP_FLAGS = 0x02;
// DisplayPort sink or source: the trained link.  Per-lane registers hold 8
// bits per lane, lane i from bit 8i.
constexpr uint32_t DP_LT_VS = 0x09;         // voltage swing, 2 bits per lane
constexpr uint32_t DP_LT_PE = 0x0A;         // pre-emphasis, 2 bits per lane
constexpr uint32_t DPRX_LT_LC = 0x0B;       // lane count
constexpr uint32_t DPRX_LT_BR = 0x0C;       // bit-rate code
constexpr uint32_t DPRX_LINK_FLAGS = 0x0D;  // link flags, bits 0 to 2
constexpr uint32_t DP_LINK_STATUS = 0x0F;   // per lane: bit 0 clock recovery, 1 channel equalisation, 2 symbol lock
constexpr uint32_t DP_LANE_CR_DONE = 1u << 0;
constexpr uint32_t DP_LANE_EQ_DONE = 1u << 1;
constexpr uint32_t DP_LANE_SYMBOL_LOCKED = 1u << 2;
// DisplayPort sink: hot-plug detect state (read) and control (write).
constexpr uint32_t DPRX_HPD_STATE = 0x10;
constexpr uint32_t DPRX_HPD_CONTROL = 0x11;
// DisplayPort or HDMI source: hot-plug detect of the attached sink (read);
// the same register as DPRX_LINK_FLAGS of a DisplayPort block.
constexpr uint32_t SOURCE_SINK_HPD = 0x0D;
// HDMI sink: link status and hot-plug detect (read and write).
constexpr uint32_t HDRX_LINK_STATUS = 0x01;
constexpr uint32_t HDRX_HPD = 0x02;
// HDMI source: status of the attached sink.
constexpr uint32_t HDTX_SINK_STATUS = 0x02;
// The connector state register VKVX_GetConnectorState reports: DisplayPort
// sink at 6, DisplayPort and HDMI sources at 14, any other connector at 0.
constexpr uint32_t CONNECTOR_STATE_DP_SINK = 6;
constexpr uint32_t CONNECTOR_STATE_SOURCE = 14;
constexpr uint32_t CONNECTOR_STATE_OTHER = 0;

// ---- EDID and DPCD (offsets from the connector base) ---------------------------

// DPCD address register and data FIFO: one DPCD byte per FIFO word, in the
// low 8 bits; the address register holds the DPCD address of the next byte.
constexpr uint32_t DPRX_DPCD_ADDRESS = 0x16;  // DisplayPort sink
constexpr uint32_t DPRX_DPCD_DATA = 0x17;
constexpr uint32_t DPTX_DPCD_ADDRESS = 0x12;  // DisplayPort source: the attached sink's DPCD
constexpr uint32_t DPTX_DPCD_DATA = 0x13;
// Words per DPCD FIFO transfer.
constexpr uint32_t DPCD_READ_PIECE = 250;
constexpr uint32_t DPCD_WRITE_PIECE = 252;
// EDID address register and data FIFO by connector number (0 to 3), the same
// on every model: the FIFO carries four EDID bytes per word; the address
// register holds block x 256 + the index of the 128-byte piece.
constexpr uint32_t EDID_ADDRESS_CONNECTOR0 = 0x08;
constexpr uint32_t EDID_DATA_CONNECTOR0 = 0x09;
constexpr uint32_t EDID_ADDRESS_CONNECTOR1 = 0x14;
constexpr uint32_t EDID_DATA_CONNECTOR1 = 0x15;
constexpr uint32_t EDID_ADDRESS_CONNECTOR23 = 0x10;
constexpr uint32_t EDID_DATA_CONNECTOR23 = 0x11;
constexpr uint32_t EDID_PIECE = 128;              // bytes per FIFO transfer
constexpr uint32_t EDID_EXTENSION_COUNT_BYTE = 126;  // in the base block

// ---- output test pattern generators ---------------------------------------------

// The HDMI source's generator; a DisplayPort source's stream k is the k-th
// module of type OutputTestPattern.
constexpr uint32_t TPG_BASE_HDMI_SOURCE = 0x1C00;
constexpr uint32_t TPG_STREAMS_DP_SOURCE = 4;
// Offsets from the generator base.  Sync widths are signed: a negative width
// is a negative-polarity sync.
constexpr uint32_t TPG_PATTERN = 0x00;
constexpr uint32_t TPG_H_ACTIVE = 0x01;
constexpr uint32_t TPG_V_ACTIVE = 0x02;
constexpr uint32_t TPG_FRAME_RATE = 0x03;  // Hz
constexpr uint32_t TPG_H_START = 0x04;     // sync width plus back porch, pixels
constexpr uint32_t TPG_H_SYNC = 0x05;
constexpr uint32_t TPG_V_START = 0x06;     // sync width plus back porch, lines
constexpr uint32_t TPG_V_SYNC = 0x07;
constexpr uint32_t TPG_H_TOTAL = 0x08;
constexpr uint32_t TPG_V_TOTAL = 0x09;
constexpr uint32_t TPG_PARAM_A = 0x0B;
constexpr uint32_t TPG_PARAM_B = 0x0C;
constexpr uint32_t TPG_PARAM_C = 0x0D;

// Measured timing of sinks (offsets from the connector base).  DisplayPort:
// the words waiting in the stream-attribute FIFO and the FIFO, one 7-word
// entry per received stream; HDMI: the timing FIFO, 12 words.
constexpr uint32_t DPRX_STREAM_ATTR_COUNT = 0x18;
constexpr uint32_t DPRX_STREAM_ATTR_FIFO = 0x19;
constexpr uint32_t DPRX_STREAM_ENTRY_WORDS = 7;
constexpr uint32_t DPRX_STREAM_MAX_WORDS = 28;
constexpr uint32_t HDRX_TIMING_FIFO = 0x14;
constexpr uint32_t HDRX_TIMING_WORDS = 12;

// ---- current CRCs (absolute addresses) --------------------------------------------

constexpr uint32_t CRC_SIZE = 0x01C0;       // entries available ("xx_CRC_SIZE")
constexpr uint32_t CRC_INDEX = 0x01C1;      // first entry to read next
constexpr uint32_t CRC_FIFO = 0x01C2;       // 8-byte entries
constexpr uint32_t CRC_READY = 0x01C3;      // bit 0: CRC data ready
constexpr uint32_t CRC_REQUEST = 0x01C4;    // entries requested
constexpr uint32_t CRC_ENTRY_BYTES = 8;
constexpr uint32_t CRC_FIFO_PIECE = 1024;   // bytes per FIFO transfer

// ---- CRC checker (absolute addresses) ------------------------------------------------

constexpr uint32_t CRC_CHECK_CONTROL = 0xAAAA;  // write 1 start, 0 stop; read: status
constexpr uint32_t CRC_CHECK_RESULT = 0xAAAC;   // result FIFO (entries)
constexpr uint32_t CRC_CHECK_CONFIG = 0xAAAD;   // configuration word k at CRC_CHECK_CONFIG + k
constexpr uint32_t CRC_CHECK_CONFIG_WORDS = 7;
constexpr uint32_t CRC_CHECK_ENTRIES = 0xAAB4;  // entry FIFO (expected CRCs)

// ---- InfoFrames and other data-island packets (offsets from the connector base) ----

constexpr uint32_t DPRX_IF_AVAILABLE = 0x29;  // bitmap FIFO: 8 words, one bit per packet type
constexpr uint32_t DPRX_IF_TYPE = 0x2A;       // packet type to read
constexpr uint32_t DPRX_IF_DATA = 0x2B;       // packet FIFO
constexpr uint32_t HDRX_IF_UPDATED = 0x0C;    // mask of packets that changed (22 bits)
constexpr uint32_t HDRX_IF_AVAILABLE = 0x0D;  // mask of packets received
constexpr uint32_t HDRX_IF_INDEX = 0x0E;      // packet index (mask bit) to read
constexpr uint32_t HDRX_IF_DATA = 0x0F;       // packet FIFO: 3 header bytes, a fill byte, the body
constexpr uint32_t IF_BITMAP_BYTES = 32;      // one bit per packet type code 0..255

// ---- capture state and ARC (offsets from the connector base) ------------------------

constexpr uint32_t CAPTURE_STATE_DP = 0x22;         // DisplayPort sink or source
constexpr uint32_t CAPTURE_STATE_HDMI_SINK = 0x23;
constexpr uint32_t CAPTURE_STATE_HDMI_SOURCE = 0x22;
constexpr uint32_t CAPTURE_STATE_P30_FIRST = 0x44;  // connector 0 of KVX-P30 and KVX-R20
// The global capture enable: DSB + DSB_CAPTURE_ENABLE, or at
// CAPTURE_ENABLE_NO_DSB + DSB_CAPTURE_ENABLE without a known DSB.
constexpr uint32_t DSB_CAPTURE_ENABLE = 0x17;
constexpr uint32_t CAPTURE_ENABLE_NO_DSB = 0x100;
constexpr uint32_t ARC_CONTROL_0 = 0x18;
constexpr uint32_t ARC_CONTROL_1 = 0x19;

// ---- diagnostics (absolute addresses) ----------------------------------------

// Board FIFO: a 16-byte read whose word 2 carries the board FPGA and soft
// processor versions in the image-entry encoding.
constexpr uint32_t DIAG_BOARD_FIFO = 0x2D;
// Power delivery controller's own version word (KVX-P30 and KVX-R20).
constexpr uint32_t PDC_VERSION = 0xE40;

// ---- power delivery controller (absolute addresses) ---------------------------

constexpr uint32_t PDC_MODE = 0xE01;          // selectors 0x600 (write), 0x605, 0x606 (read)
constexpr uint32_t PDC_STATUS = 0xE03;        // selectors 0x606 to 0x609 (read)
constexpr uint32_t PDC_ROLE = 0xE04;          // selectors 0x601, 0x603 (write)
constexpr uint32_t PDC_VALUE_0D = 0xE0D;      // selector 0x60A (read)
constexpr uint32_t PDC_VALUE_0F = 0xE0F;      // selector 0x60B (read)
constexpr uint32_t PDC_ALT_STATUS = 0xE33;    // selector 0x608: pin-assignment byte in bits 8 to 15
constexpr uint32_t PDC_DP_CONFIG = 0xE34;     // selectors 0x602 (read, write), 0x604 (write)
constexpr uint32_t PDC_BLOCK = 0xE39;         // selector 0x60C: read with the caller's count

// PDC_Read / PDC_Write selectors.
constexpr int32_t PDC_SELECTOR_FIRST = 0x600;
constexpr int32_t PDC_SELECTOR_LAST = 0x60C;

// ---- memory blocks (absolute addresses) --------------------------------------

constexpr uint32_t MEM_TOTAL = 0x1D0;         // total memory
constexpr uint32_t MEM_LAYOUT = 0x1D2;        // layout table (FIFO write)
constexpr uint32_t MEM_BLOCK_SELECT = 0x1D3;  // block number for loading
constexpr uint32_t MEM_BLOCK_DATA = 0x1D4;    // block data port (bulk data write)

// ---- device tests (absolute addresses) ---------------------------------------

constexpr uint32_t DTEST_SET_COUNT = 0xE2;    // number of test sets
constexpr uint32_t DTEST_SET_FIFO = 0xE3;     // FIFO: test-set descriptors
constexpr uint32_t DTEST_SET_SELECT = 0xE4;   // selected test set
constexpr uint32_t DTEST_INDEX = 0xE6;        // index of the test to run within the set
constexpr uint32_t DTEST_CONTROL = 0xE7;      // write: 1 start, 2 stop, 0 reset; read: status
constexpr uint32_t DTEST_CONFIG_FIFO = 0xE8;  // FIFO: test configuration
constexpr uint32_t DTEST_LOG_FIFO = 0xE9;     // FIFO: test log text
constexpr uint32_t DTEST_DATA_FIFO = 0xEA;    // FIFO: test input and result data
constexpr uint32_t DTEST_NAME_SET = 0xEB;     // name query: set identifier
constexpr uint32_t DTEST_NAME_WHICH = 0xEC;   // name query: DTEST_NAME_OF_SET or the test index
constexpr uint32_t DTEST_NAME_FIFO = 0xED;    // FIFO: name text
constexpr uint32_t DTEST_DATA_POS = 0xF3;     // data FIFO position, in words
constexpr uint32_t DTEST_RESULT_SIZE = 0xF4;  // size of the result data, in words

constexpr uint32_t DTEST_NAME_OF_SET = 0xFFFFFFFF;
constexpr uint32_t DTEST_START = 1;
constexpr uint32_t DTEST_STOP = 2;
constexpr uint32_t DTEST_RESET = 0;

// ---- module types ------------------------------------------------------------

// Word 1 of a module directory entry.
enum class ModuleType : uint32_t {
    VersionData = 0,
    DataStorageBoard = 1,  // the DSB
    DataCapture = 2,
    VideoInput = 3,
    InputTestPattern = 4,
    TestCase = 5,
    TestCaseParameter = 6,
    IspRegisters = 7,
    OutputTestPattern = 8,
    FrontEndControl = 9,
    DsbFpgaControl = 10,  // image control
    Reserved = 11,
    Qti = 12,
    Terminal = 13,
    I2cMaster = 14,
    // 15 to 31: unnamed
    ClipControl = 32,
    DprxSinkControl = 33,
    DptxSourceControl = 34,
    HdmiSinkControl = 35,
    HdmiSourceControl = 36,
    SpdifSinkControl = 37,
};

// The name of a module type in the directory log: "--" for 15 to 31, empty
// from 38 on.
inline const char* moduleTypeName(uint32_t type)
{
    static const char* const kNames[] = {"version data",
                                         "data storage board",
                                         "data capture module",
                                         "video input",
                                         "input test pattern generator",
                                         "test case",
                                         "test case parameter",
                                         "ISP registers",
                                         "output test pattern generator",
                                         "front end control",
                                         "DSB FPGA control",
                                         "reserved",
                                         "QTI",
                                         "Terminal",
                                         "I2C Master"};
    static const char* const kHigh[] = {"clip control",       "DPRX sink control",  "DPTX source control",
                                        "HDMI sink control",  "HDMI source control", "SPDIF sink control"};
    if (type <= uint32_t(ModuleType::I2cMaster)) return kNames[type];
    if (type < uint32_t(ModuleType::ClipControl)) return "--";
    if (type <= uint32_t(ModuleType::SpdifSinkControl)) return kHigh[type - uint32_t(ModuleType::ClipControl)];
    return "";
}

}  // namespace vkvx::usb3
