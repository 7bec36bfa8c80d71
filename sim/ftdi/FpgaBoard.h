// The FPGA board behind an FT2232H's data channel (synchronous FIFO): it
// takes the 12-byte command packets the host writes, answers register
// reads with 12-byte packets and bulk reads with frame or timing data.
//
// Packets ("VKVX", command, FPGA select, register u16, value u32, little-
// endian) are checked as the board's packet decoder does: a write that is
// not a whole number of packets, a wrong magic, an unknown command, a
// select naming no FPGA of the board, a register beyond 0x1FFF or a reserved
// field set is refused (dropped, and recorded in refused()).  FPGA n is
// select bit 1 << n; select bits of FPGAs the board does not hold are
// ignored, except where a command needs exactly one FPGA.
//   0x43 write register   to every selected FPGA that runs a configuration
//   0x81 read register    answered by the lowest selected FPGA when it runs
//                         a configuration (a blank FPGA answers nothing)
//   0x41 arm              select = FPGA mask; register and value 0
//   0x42 bulk read        select = one FPGA, value = byte count 1..65280
//   0x44 frame done       select 15, register and value 0; on a timing
//                         configuration: side A's block done, select = FPGAs
//   0x45 front-end reset  select = FPGA mask; register and value 0
//   0x46 / 0x47           timing configuration: side B's bulk read / done
//
// What an FPGA does depends on the configuration it runs (register 4, the
// identifier's 4 characters little-endian):
//   "LA01"                 LVDS capture
//   "MB01", "MC01"         mini-LVDS capture (a byte stream)
//   "VA01", "VB01"         V-by-One capture
//   "VG01", "VGB1"         V-by-One pattern generator: captures its own
//                          pattern, so it needs no source
//   "VM01"                 V-by-One timing measurement: timing blocks
//   any other identifier   registers only, no data
// The board's capture configuration is read from FPGA 0's registers (the
// host writes them to all FPGAs):
//   0x60 bits 0..1  colour depth code: below 2 byte elements, else 16-bit
//        bit 8      LVDS: dual or quad link: a 2-FPGA board splits the
//                   picture across FPGAs 0 and 1, else FPGA 0 takes it all;
//                   mini-LVDS: more than one channel (frame x2), a 2-FPGA
//                   board streams from both FPGAs
//        bits 12..14 V-by-One lanes - 1: 1-2 lanes FPGA 1, 3-4 lanes FPGAs
//                   0 and 1, 5-8 lanes FPGAs 0 to 3 (those the board holds)
//        bits 16..31 mini-LVDS bytes per line
//   0x64 bits 0..15 mini-LVDS lines per frame
// The picture (the scenario's "video") is split evenly: each taking FPGA
// delivers width / FPGAs x height pixels of three elements, its sub-frame,
// filled with the test pattern of FtdiPattern.h (instrument tag, FPGA,
// frame number, pixel); a mini-LVDS FPGA streams pattern::streamByte for
// lines x bytes per line (x2) bytes.
//
// Registers computed by the board (the others read back what was last
// written, 0 before; the identifier register 4 is read-only):
//   0x38 STAT1: bits 25, 26 = FPGA present / input valid on a taking FPGA
//        with a source; V-by-One: bit 28 link valid, bits 0..1 and 4..5
//        locked, bit 2 locked without data, bit 9 trigger pending; timing
//        configuration: bits 25 / 26 = side A / B block ready
//   0x3C bit 31 frame ready (armed, source valid, the frame period since the
//        last frame done passed), bits 0..30 the sub-frame's length; timing
//        configuration: side A's block
//   0x40 timing configuration: side B's block, as 0x3C
//   0xA0 format word: width per FPGA | height << 16
//   0xA4 frame word: bits 0..21 the frame counter, bit 31 / 30 the
//        scenario's frame_flags bit 0 / 1
// A bulk read delivers the selected FPGA's current frame from where the
// last bulk read of this frame ended, never past the sub-frame's end (a
// short delivery; nothing while no frame is ready).  Frame done moves every
// FPGA to the next frame (counter + 1, read offsets 0); arm and front-end
// reset restart the selected FPGAs' reads of the current frame.  An FPGA
// that is configured anew loses its registers and its arm.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ftdi/FtdiScenario.h"
#include "ftdi/TapPort.h"

namespace vkvx::sim::ftdi {

class FpgaBoard {
public:
    static constexpr int kMaxFpgas = 4;
    static constexpr uint32_t kMaxBulk = 65280;
    static constexpr int kTimingWords = 58;

    // What a configuration makes an FPGA do.
    enum class Kind { Blank, Lvds, MiniLvds, Vx1, Vx1Generator, Vx1Timing, Other };
    static Kind kindOf(const std::string& identifier);

    // 1 to 4 FPGAs (a count outside is taken to the nearest).
    explicit FpgaBoard(int fpgas) : fpgas_(fpgas < 1 ? 1 : fpgas > kMaxFpgas ? kMaxFpgas : fpgas) {}

    int fpgaCount() const { return fpgas_; }
    // Where the FPGAs' configuration comes from (the JTAG chain); null: blank.
    // An FPGA the chain does not list, or that did not take the image while
    // another device of the chain did, loads the configuration of the
    // chain's first configured device: the board configures all its FPGAs
    // from one image.
    void setConfiguration(const FpgaConfiguration* c) { configuration_ = c; }
    // The firmware the FPGAs run from the start (a scenario's "firmware"):
    // used while the configuration reports none.
    void setPreloaded(const std::string& id) { preloaded_ = id; }
    // What the board captures and its faults (the instrument's scenario
    // record, read live); null: the defaults.
    void setSetup(const BoardSetup* s) { setup_ = s; }
    // The identifier FPGA i runs; empty while it is blank.
    std::string identifier(int fpga) const;

    // The bytes of one write to the data channel; answers appended to out.
    void receive(const uint8_t* data, size_t length, std::vector<uint8_t>& out);

    // A register as a 0x81 read of FPGA fpga answers it (without the
    // format_change fault, which counts the host's reads).
    uint32_t reg(int fpga, uint16_t reg) const;
    const std::vector<std::string>& refused() const { return refused_; }
    int arms(int fpga) const { auto it = arms_.find(fpga); return it == arms_.end() ? 0 : it->second; }
    int framesDone() const { return framesDone_; }
    int packets() const { return packets_; }
    int frontEndResets(int fpga) const { return fpga >= 0 && fpga < kMaxFpgas ? state_[fpga].resets : 0; }
    // Timing blocks of side (0 A, 1 B) FPGA fpga has finished.
    int timingDone(int fpga, int side) const
    {
        return fpga >= 0 && fpga < kMaxFpgas && (side == 0 || side == 1) ? state_[fpga].blocksDone[side] : 0;
    }
    // The FPGAs that take part in the current configuration (bit i: FPGA i)
    // and the bytes each delivers per frame.
    uint8_t takingMask() const;
    uint64_t subFrameBytes() const;
    // Every packet with the right magic, in order (refused ones too).
    struct Packet {
        uint8_t command;
        uint8_t select;
        uint16_t reg;
        uint32_t value;
    };
    const std::vector<Packet>& packetLog() const { return packetLog_; }

private:
    struct FpgaState {
        std::string identifier;  // the configuration its registers belong to
        bool armed = false;
        uint64_t offset = 0;                       // bytes of the current frame read
        std::array<uint64_t, 2> timingOffset{};    // of side A's / B's current block
        std::array<int64_t, 2> blockStart{};       // when the current block's measurement began (ms)
        std::array<int, 2> blocksDone{};
        int resets = 0;
    };
    // The capture geometry of the current configuration.
    struct Geometry {
        uint8_t mask = 0;  // the FPGAs taking part
        uint32_t widthPerFpga = 0, height = 0;
        bool wide = false;
        uint64_t subFrame = 0;  // bytes per FPGA and frame
    };

    void packet(const uint8_t* p, std::vector<uint8_t>& out);
    void refuse(const std::string& why) { refused_.push_back(why); }
    const BoardSetup& setup() const;
    Kind kind(int fpga) const { return kindOf(identifier(fpga)); }
    // Clears an FPGA's state when it runs another configuration than its
    // registers belong to.
    void follow(int fpga);
    uint32_t stored(int fpga, uint16_t r) const;
    Geometry geometry(Kind k) const;
    bool sourceValid(int fpga, Kind k) const;
    bool frameReady(int fpga) const;
    bool blockReady(int fpga, int side) const;
    uint32_t stat1(int fpga) const;
    uint32_t timingWord(int fpga, int side, int word) const;
    void bulkRead(int fpga, uint32_t count, std::vector<uint8_t>& out);
    void timingRead(int fpga, int side, uint32_t count, std::vector<uint8_t>& out);
    void timingDoneCommand(uint8_t select, int side);

    int fpgas_;
    const FpgaConfiguration* configuration_ = nullptr;
    const BoardSetup* setup_ = nullptr;
    std::string preloaded_;
    std::map<std::pair<int, uint16_t>, uint32_t> regs_;
    std::map<int, int> arms_;
    std::array<FpgaState, kMaxFpgas> state_;
    int framesDone_ = 0;
    int64_t frameStart_ = 0;       // when the current frame began (ms)
    int64_t firstBlockMs_ = -1;    // when the first timing block was read
    int formatReads_ = 0;
    bool shortReadSpent_ = false;
    int packets_ = 0;
    std::vector<std::string> refused_;
    std::vector<Packet> packetLog_;
};

}  // namespace vkvx::sim::ftdi
