// Where the connectors' registers are and what they read: the module bases
// of the instrument's layout, the DSB's capture registers and CVI blocks, and
// the link and HPD registers of the DisplayPort and HDMI sinks and sources,
// derived from what the scenario plugs in (Instrument::inputs).
#pragma once

#include <cstdint>
#include <vector>

#include "Scenario.h"

namespace vkvx::sim::usb3 {

// Module bases (the directory lists them; the connector base rule of the
// protocol finds connector 0 at 0x1400 and connector 2 at 0x1800, and the
// others by module type).
constexpr uint32_t kDsbBase = 0x100;          // type 1
constexpr uint32_t kItpgBase = 0xD0;          // type 4: ITPG_ENABLE, ITPG_WIDTH, ITPG_HEIGHT
constexpr uint32_t kDprxBase = 0x1000;        // type 33
constexpr uint32_t kDptxBase = 0x1200;        // type 34
constexpr uint32_t kOutputTpgBase = 0x1300;   // type 8
constexpr uint32_t kHdmiSinkBase = 0x1400;    // type 35
constexpr uint32_t kHdmiSourceBase = 0x1800;  // type 36
constexpr uint32_t kOutputTpgSpan = 0x40;     // the DisplayPort source's generators: 0x1300, 0x1340, ...
constexpr uint32_t kHdmiTpgBase = 0x1C00;     // the HDMI source's generator (not listed)

// Output pattern generator registers (offsets from a generator's base).
constexpr uint32_t kTpgPattern = 0x00, kTpgHActive = 0x01, kTpgVActive = 0x02, kTpgFps = 0x03, kTpgHStart = 0x04,
                   kTpgHSync = 0x05, kTpgVStart = 0x06, kTpgVSync = 0x07, kTpgHTotal = 0x08, kTpgVTotal = 0x09,
                   kTpgParamA = 0x0B, kTpgParamC = 0x0D;
constexpr uint32_t kMaxTpgPattern = 8;

// DSB registers (offsets from the DSB base).
constexpr uint32_t kInputSel = 0x10, kCaptureMode = 0x11, kControl = 0x12, kStatus = 0x13, kFrameCount = 0x14;
// CVI blocks (offsets from the DSB base): status, FRATE = status + 9, the
// second timing value = FRATE + 3, the video-mode block = status + 0x10.
constexpr uint32_t kCviHdmi = 0x40;   // select values 2 (DVI) and 3 (HDMI)
constexpr uint32_t kCviDp = 0x60;     // select value 4
constexpr uint32_t kCviSpdif = 0x80;  // select value 5
constexpr uint32_t kCviSignal = 1u << 10, kCviLocked = 1u << 11, kCviInterlaced = 1u << 7;

// Link registers (offsets from a connector base).
constexpr uint32_t kDpVoltageSwing = 0x09, kDpPreEmphasis = 0x0A, kDpLaneCount = 0x0B, kDpBitRate = 0x0C,
                   kDpLinkFlags = 0x0D, kDpLinkStatus = 0x0F, kDpSinkHpdState = 0x10, kDpSinkHpdControl = 0x11,
                   kSourceHpdState = 0x0D, kHdmiSinkStatus = 0x01, kHdmiSinkHpd = 0x02, kHdmiSourceStatus = 0x02;

// The input a select value captures (null: none, or the internal generator).
const Input* selectedInput(const Instrument& in, uint32_t sel);

// The base of the DisplayPort source's generator of a stream; 0 when the
// instrument has fewer.
uint32_t dpGeneratorBase(const Instrument& in, uint32_t stream);
// The video a generator sends (present only with a pattern and a timing it
// can send).
VideoSource generatorVideo(const Instrument& in, uint32_t base);

// The measured timing of the sinks: the DisplayPort sink's stream-attribute
// entries (7 words per received stream, at most 4) and the HDMI sink's 12
// timing words (zeros without video).
std::vector<uint32_t> dpTimingWords(const Instrument& in);
std::vector<uint32_t> hdmiTimingWords(const Instrument& in);

// Writes the CVI blocks and the link and HPD registers into the plain
// register store from what is plugged in; Instrument::derivedInputs
// remembers what they were derived from.
void deriveRegisters(Instrument& in);

}  // namespace vkvx::sim::usb3
