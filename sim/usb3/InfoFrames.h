// The InfoFrames a source sends with its video and audio, as the sinks
// receive them: AVI (type 0x82) and HDMI vendor-specific (0x81) with video,
// audio (0x84) with audio, while the source sends (plugged, signal, lock,
// HPD).  Each is kept as a CTA-861 InfoFrame: type, version, length,
// checksum, then the payload bytes.
//
// HDMI sink: the packet mask gives packet type T as bit k (k = T for 0x00 ...
// 0x0A, 11 + T - 0x81 for 0x81 ... 0x85, 16 + T - 0x0B for 0x0B ... 0x0F, 21
// for 0x87); a packet reads as 8 words: the three header bytes (type,
// version, length), a fill byte 0, then the checksum and payload, zero
// padded.
// DisplayPort sink: the available bitmap has bit (T & 7) of byte T >> 3
// (8 words, little-endian); a packet reads as 9 words: the secondary-data
// packet header (0, T, 0x1B, 0x48), then version, length, checksum and
// payload, zero padded.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "Scenario.h"

namespace vkvx::sim::usb3 {

std::map<uint8_t, std::vector<uint8_t>> infoFrames(const Input& i);
// The HDMI mask bit of a packet type, -1 for none.
int hdmiMaskBit(uint8_t type);
// The packet type of an HDMI mask bit (0 ... 21).
uint8_t hdmiPacketType(uint32_t bit);
uint32_t hdmiMask(const std::map<uint8_t, std::vector<uint8_t>>& frames);
std::vector<uint32_t> hdmiPacketWords(const std::vector<uint8_t>& frame);
std::vector<uint32_t> dpPacketWords(const std::vector<uint8_t>& frame);
// Takes hdmi_in's InfoFrames as they are now; the mask bits of those that
// changed (appeared, differ or went) join the updated mask.
void refreshInfoFrames(Instrument& in);

}  // namespace vkvx::sim::usb3
