/*
 * Simulates a multi-FPGA board behind an FTDI link. Host writes arrive as 12-byte packets that
 * start with "VKVX", then a command, an FPGA select mask, a little-endian 16-bit register and a
 * 32-bit value. Before each packet, every FPGA is resynced to its loaded configuration identifier,
 * and a changed identifier clears its state and stored registers. Status registers, frame and
 * timing-block readiness are computed from the board kind, the setup's video, timing and faults,
 * and the per-FPGA arm, offset and done counters that the commands advance. A malformed packet is
 * refused with a message and produces no answer.
 */
#include "ftdi/FpgaBoard.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Clock.h"
#include "ftdi/FtdiPattern.h"

namespace vkvx::sim::ftdi {

namespace {
// Every command, and every read answer, is exactly this long.
constexpr size_t kPacket = 12;
constexpr uint16_t kIdentifierRegister = 4;
constexpr uint16_t kStat1 = 0x38, kFrameReady = 0x3C, kSideBReady = 0x40, kConfig = 0x60, kConfig2 = 0x64;
constexpr uint16_t kFormat = 0xA0, kFrameWord = 0xA4;
// Writes and reads of registers above this are refused.
constexpr uint16_t kLastRegister = 0x1FFF;

// At least two uppercase hex digits: 5 gives "0x05", 0x1FFF gives "0x1FFF".
std::string hex(unsigned v)
{
    char b[16];
    std::snprintf(b, sizeof b, "0x%02X", v);
    return b;
}

// A static default, so setup() can return a reference even when no setup is set.
const BoardSetup& defaultSetup()
{
    static const BoardSetup s;
    return s;
}

// Kinds that deliver frames through bulk reads. Vx1Timing delivers timing blocks instead.
bool captures(FpgaBoard::Kind k)
{
    return k == FpgaBoard::Kind::Lvds || k == FpgaBoard::Kind::MiniLvds || k == FpgaBoard::Kind::Vx1 ||
           k == FpgaBoard::Kind::Vx1Generator;
}

// Kinds whose status word carries the lock and valid bits.
bool vx1(FpgaBoard::Kind k)
{
    return k == FpgaBoard::Kind::Vx1 || k == FpgaBoard::Kind::Vx1Generator || k == FpgaBoard::Kind::Vx1Timing;
}

// Appends count bytes of FPGA f's sub-frame of frame n, from byte offset
// from: the test pattern's elements, pixel after pixel, little-endian words
// when wide.  Whole pixels are written in one pass; only a pixel cut by the
// start or the end of the range goes byte by byte.
void appendPattern(std::vector<uint8_t>& out, uint32_t t, uint32_t f, uint32_t n, uint64_t from, uint64_t count,
                   bool wide)
{
    const size_t at = out.size();
    out.resize(at + size_t(count));
    uint8_t* d = out.data() + at;
    const unsigned elementBytes = wide ? 2 : 1, pixelBytes = 3 * elementBytes;
    auto byteAt = [&](uint64_t b) {
        const unsigned within = unsigned(b % pixelBytes);
        const uint32_t e = pattern::element(t, f, b / pixelBytes, n, int(within / elementBytes), wide);
        return uint8_t(e >> (8 * (within % elementBytes)));
    };
    uint64_t b = from;
    const uint64_t end = from + count;
    while (b < end && b % pixelBytes) *d++ = byteAt(b++);
    uint64_t p = b / pixelBytes;
    const uint32_t e0 = pattern::element(t, f, 0, n, 0, wide);
    if (!wide) {
        for (; end - b >= 3; b += 3, ++p) {
            d[0] = uint8_t(e0);
            d[1] = uint8_t(pattern::element(t, f, p, n, 1, false));
            d[2] = uint8_t(pattern::element(t, f, p, n, 2, false));
            d += 3;
        }
    } else {
        for (; end - b >= 6; b += 6, ++p) {
            const uint32_t e1 = pattern::element(t, f, p, n, 1, true), e2 = pattern::element(t, f, p, n, 2, true);
            d[0] = uint8_t(e0);
            d[1] = uint8_t(e0 >> 8);
            d[2] = uint8_t(e1);
            d[3] = uint8_t(e1 >> 8);
            d[4] = uint8_t(e2);
            d[5] = uint8_t(e2 >> 8);
            d += 6;
        }
    }
    while (b < end) *d++ = byteAt(b++);
}

// Each pass clears the lowest set bit, so 0xF gives 4. It is used for the number of FPGAs a Vx1
// picture is split over.
int popcount(unsigned v)
{
    int n = 0;
    for (; v; v &= v - 1) ++n;
    return n;
}
}  // namespace

// An empty id is Blank. Any other unlisted id is Other, which reg treats as a plain register
// store.
FpgaBoard::Kind FpgaBoard::kindOf(const std::string& id)
{
    if (id.empty()) return Kind::Blank;
    if (id == "LA01") return Kind::Lvds;
    if (id == "MB01" || id == "MC01") return Kind::MiniLvds;
    if (id == "VA01" || id == "VB01") return Kind::Vx1;
    if (id == "VG01" || id == "VGB1") return Kind::Vx1Generator;
    if (id == "VM01") return Kind::Vx1Timing;
    return Kind::Other;
}

const BoardSetup& FpgaBoard::setup() const { return setup_ ? *setup_ : defaultSetup(); }

// Prefers the configuration's loaded identifier for this FPGA. Failing that, it takes the first
// non-empty loaded identifier of any listed FPGA, then preloaded_. So an FPGA beyond the listed
// count, or with nothing loaded, takes another FPGA's identifier.
std::string FpgaBoard::identifier(int fpga) const
{
    if (configuration_) {
        const int listed = configuration_->fpgaCount();
        if (fpga < listed) {
            std::string id = configuration_->loadedIdentifier(fpga);
            if (!id.empty()) return id;
        }
        for (int i = 0; i < listed; ++i) {
            std::string id = configuration_->loadedIdentifier(i);
            if (!id.empty()) return id;
        }
    }
    return preloaded_;
}

void FpgaBoard::follow(int fpga)
{
    std::string id = identifier(fpga);
    FpgaState& s = state_[size_t(fpga)];
    if (id == s.identifier) return;
    // A new configuration starts from its power-on registers.
    s = FpgaState{};
    s.identifier = std::move(id);
    // Erases only this FPGA's stored registers. erase returns the next iterator, so the loop stays
    // valid.
    for (auto it = regs_.begin(); it != regs_.end();) it = it->first.first == fpga ? regs_.erase(it) : std::next(it);
}

// A register never written reads 0.
uint32_t FpgaBoard::stored(int fpga, uint16_t r) const
{
    auto it = regs_.find({fpga, r});
    return it == regs_.end() ? 0 : it->second;
}

// Every kind reads its configuration from FPGA 0. Config bits 0..1 at 2 or more select two-byte
// elements. mask is the set of FPGAs that receive a part of the picture, and split is how many
// parts the width is divided into.
FpgaBoard::Geometry FpgaBoard::geometry(Kind k) const
{
    const uint32_t cfg = stored(0, kConfig);
    const VideoSetup& v = setup().video;
    // One bit per FPGA present: four FPGAs give 0xF.
    const uint8_t board = uint8_t((1u << fpgas_) - 1);
    Geometry g;
    g.wide = (cfg & 3) >= 2;
    int split = 1;
    switch (k) {
    case Kind::Lvds: {
        // A quad-link panel feeds two links to each FPGA; a board set to
        // several links (bit 8) then sends half the picture from each.  A
        // single or dual-link panel reaches FPGA 0 alone.
        const bool both = (cfg & 0x100) && fpgas_ >= 2 && v.links == 4;
        g.mask = both ? 0x3 : 0x1;
        split = both ? 2 : 1;
        break;
    }
    case Kind::MiniLvds: {
        // Bytes per line come from config bits 16..31 and lines from the low 16 bits of config 2.
        // For example, 5760 bytes and 1080 lines give width 1920 and a single-FPGA sub-frame of
        // 6220800 bytes, doubled when bit 8 is set.
        const bool multi = cfg & 0x100;
        const uint64_t bytesPerLine = cfg >> 16, lines = stored(0, kConfig2) & 0xFFFF;
        g.mask = multi && fpgas_ >= 2 ? 0x3 : 0x1;
        g.widthPerFpga = uint32_t(bytesPerLine / 3);
        g.height = uint32_t(lines);
        g.wide = false;
        g.subFrame = lines * bytesPerLine * (multi ? 2 : 1);
        return g;
    }
    case Kind::Vx1:
    case Kind::Vx1Generator:
    case Kind::Vx1Timing: {
        // Lanes are config bits 12..14 plus one, giving 1..8. One or two lanes need FPGA 1 only,
        // up to four need FPGAs 0 and 1, and more need all four. On a two-FPGA board, 8 lanes give
        // split 4 but mask 0x3, so each FPGA carries a quarter of the width.
        const int lanes = int((cfg >> 12) & 7) + 1;
        const uint8_t need = lanes <= 2 ? 0x2 : lanes <= 4 ? 0x3 : 0xF;
        split = popcount(need);
        g.mask = need & board;
        break;
    }
    // Other kinds keep the default Geometry untouched.
    default:
        return g;
    }
    g.widthPerFpga = uint32_t(v.width / split);
    g.height = uint32_t(v.height);
    // For example, 1920 x 1080 split over 2 FPGAs with wide elements: 960 * 1080 * 3 * 2 = 6220800
    // bytes.
    g.subFrame = uint64_t(g.widthPerFpga) * g.height * 3 * (g.wide ? 2 : 1);
    return g;
}

// Both are judged by the kind of FPGA 0.
uint8_t FpgaBoard::takingMask() const { return geometry(kind(0)).mask; }

uint64_t FpgaBoard::subFrameBytes() const { return geometry(kind(0)).subFrame; }

// The FPGA must be in the mask. A generator counts as valid without a connected video source.
bool FpgaBoard::sourceValid(int fpga, Kind k) const
{
    const BoardSetup& s = setup();
    return ((geometry(k).mask >> fpga) & 1) && (k == Kind::Vx1Generator || s.video.connected) &&
           !s.faults.neverValid;
}

// A frame is ready once a frame period has passed since the last arm or frame done; fps 0 means
// always ready. At 60 fps the period is 1000 / 60 = 16 ms, after integer division.
bool FpgaBoard::frameReady(int fpga) const
{
    const Kind k = kind(fpga);
    if (!captures(k) || !state_[size_t(fpga)].armed || !sourceValid(fpga, k)) return false;
    const BoardFaults& f = setup().faults;
    if (f.neverLocks || f.pendingTrigger || f.lockedNoData) return false;
    if (geometry(k).subFrame == 0) return false;
    const int fps = setup().video.fps;
    return fps == 0 || nowMs() - frameStart_ >= 1000 / fps;
}

// Each side's period is measured from that side's own last block done.
bool FpgaBoard::blockReady(int fpga, int side) const
{
    const Kind k = kind(fpga);
    if (k != Kind::Vx1Timing || !sourceValid(fpga, k) || setup().faults.neverLocks) return false;
    const int fps = setup().video.fps;
    return fps == 0 || nowMs() - state_[size_t(fpga)].blockStart[size_t(side)] >= 1000 / fps;
}

// A timing configuration reports per-side block readiness in bits 25 and 26. Other kinds set their
// bits only while the source is valid.
uint32_t FpgaBoard::stat1(int fpga) const
{
    const Kind k = kind(fpga);
    const BoardFaults& f = setup().faults;
    const bool valid = sourceValid(fpga, k);
    uint32_t v = 0;
    if (k == Kind::Vx1Timing) {
        v |= (blockReady(fpga, 0) ? 1u << 25 : 0) | (blockReady(fpga, 1) ? 1u << 26 : 0);
    } else if (valid) {
        v |= 0x06000000;
    }
    if (vx1(k)) {
        if (valid) v |= 1u << 28;
        if (valid && !f.neverLocks) {
            v |= 0x33;                        // both lane groups locked
            if (f.lockedNoData) v |= 1u << 2;  // ... without data
        }
        if (f.pendingTrigger) v |= 1u << 9;
    }
    return v;
}

// An FPGA index outside the board reads 0. Kinds that neither capture nor measure timing only
// return stored values.
uint32_t FpgaBoard::reg(int fpga, uint16_t r) const
{
    if (fpga < 0 || fpga >= fpgas_) return 0;
    if (r == kIdentifierRegister) {
        const std::string id = identifier(fpga);
        uint32_t v = 0;
        // The first four characters are packed little-endian: in "LA01", 'L' lands in the low
        // byte.
        for (size_t i = 0; i < 4 && i < id.size(); ++i) v |= uint32_t(uint8_t(id[i])) << (8 * i);
        return v;
    }
    const Kind k = kind(fpga);
    if (!captures(k) && k != Kind::Vx1Timing) return stored(fpga, r);
    const Geometry g = geometry(k);
    const bool taking = (g.mask >> fpga) & 1;
    const uint32_t blockBytes = uint32_t(setup().timing.words) * 4;
    switch (r) {
    case kStat1:
        return stat1(fpga);
    case kFrameReady:
        // An FPGA outside the mask reports neither readiness nor a length.
        if (!taking) return 0;
        if (k == Kind::Vx1Timing) return (blockReady(fpga, 0) ? 1u << 31 : 0) | blockBytes;
        // Bit 31 means ready. The low 31 bits hold the sub-frame length.
        return (frameReady(fpga) ? 1u << 31 : 0) | uint32_t(g.subFrame & 0x7FFFFFFF);
    case kSideBReady:
        if (k != Kind::Vx1Timing) break;
        return taking ? (blockReady(fpga, 1) ? 1u << 31 : 0) | blockBytes : 0;
    case kFormat:
        // Width in the low 16 bits, height in the high 16.
        return (g.widthPerFpga & 0xFFFF) | (g.height & 0xFFFF) << 16;
    case kFrameWord: {
        const int flags = setup().frameFlags;
        // The frames-done count goes in the low 22 bits, and frameFlags bits 0 and 1 move to bits
        // 31 and 30.
        return (uint32_t(framesDone_) & 0x3FFFFF) | (flags & 1 ? 1u << 31 : 0) | (flags & 2 ? 1u << 30 : 0);
    }
    default:
        break;
    }
    return stored(fpga, r);
}

uint32_t FpgaBoard::timingWord(int fpga, int side, int word) const
{
    const BoardSetup& s = setup();
    const int lane = 2 * fpga + side;
    // A plausible measurement of the scenario's video with CEA-861 style
    // blanking (1920 x 1080 at 60 Hz: 2200 x 1125 total, 148.5 MHz), each
    // lane seeing 1 / lanes of every line's clocks.
    const uint64_t lanes = ((stored(0, kConfig) >> 12) & 7) + 1;
    const uint64_t fps = s.video.fps ? uint64_t(s.video.fps) : 60;
    const uint64_t width = uint64_t(s.video.width), height = uint64_t(s.video.height);
    const uint64_t hFront = 88, hSync = 44, hBack = 148, vFront = 4, vSync = 5, vBack = 36;
    const uint64_t hTotal = width + hFront + hSync + hBack, vTotal = height + vFront + vSync + vBack;
    auto same = [](uint64_t v) { return uint32_t((v & 0xFFFF) << 16 | (v & 0xFFFF)); };
    uint32_t v = 0;
    switch (word) {
    case 0: v = uint32_t(state_[size_t(fpga)].blocksDone[size_t(side)]) & 0x7FFFFF; break;  // TSTAMP
    // At 60 fps: 100000000 / 60 = 1666666.
    case 1: case 2: case 3: v = uint32_t(100000000 / fps); break;  // frame period in 10 ns
    // At 1920 x 1080, 60 fps and 4 lanes: 2200 * 1125 * 60 / 4 / 100000 = 371, in both halves.
    case 4: v = same(hTotal * vTotal * fps / lanes / 100000); break;  // lane clock in 0.1 MHz
    case 5: case 6: case 7: v = uint32_t(vSync * hTotal / lanes); break;
    case 8: case 9: case 10: v = uint32_t((vTotal - vSync) * hTotal / lanes); break;
    case 11: case 12: case 13: v = uint32_t(hSync / lanes); break;
    case 14: case 15: case 16: v = uint32_t((hTotal - hSync) / lanes); break;
    case 17: case 18: case 19: v = uint32_t(width / lanes); break;
    case 20: case 21: case 22: v = uint32_t((hTotal - width) / lanes); break;
    case 23: case 24: case 25: v = uint32_t(((vTotal - height) * hTotal + hTotal - width) / lanes); break;
    case 26: case 27: case 28: v = uint32_t(hTotal / lanes); break;
    case 29: case 30: case 31: v = uint32_t(hTotal * vTotal / lanes); break;
    case 32: v = uint32_t(hBack / lanes); break;
    case 33: v = same(hBack / lanes); break;
    case 34: v = uint32_t(hFront / lanes); break;
    case 35: v = same(hFront / lanes); break;
    case 36: v = uint32_t(vBack); break;
    case 37: v = same(vBack); break;
    case 38: v = uint32_t(vFront); break;
    case 39: v = same(vFront); break;
    case 40: v = uint32_t(vSync << 16 | (height & 0x7FFF)); break;
    case 41: v = uint32_t(vFront << 16 | vBack); break;
    case 42: v = 0x5A3C0F01; break;  // CRCs of the colour channels
    case 43: v = 0x3C0F015A; break;
    case 44: v = 0x0F015A3C; break;
    case 50: v = 0x03FF03FF; break;  // bit activity: all ten bits
    case 51: v = 0x3FF; break;
    case 54: case 55: case 56: v = 0x03FF0000; break;  // min 0, max 1023
    default: v = 0; break;
    }
    // Words the scenario sets override the computed value. A lane of -1 matches every lane, and a
    // later matching entry wins.
    for (const TimingWord& w : s.timing.set) {
        if (w.word == word && (w.lane < 0 || w.lane == lane)) v = w.value;
    }
    // Drift applies only after the first timing block was read. Each entry takes effect once
    // afterMs has passed since then.
    if (firstBlockMs_ >= 0) {
        const int64_t since = nowMs() - firstBlockMs_;
        for (const TimingWord& w : s.timing.drift) {
            if (w.word == word && (w.lane < 0 || w.lane == lane) && since >= w.afterMs) v = w.value;
        }
    }
    return v;
}

// The count is cut to what remains of the sub-frame, so a read past its end appends nothing. With
// the short-read fault, the first non-empty read of the board is halved once.
void FpgaBoard::bulkRead(int fpga, uint32_t count, std::vector<uint8_t>& out)
{
    if (!frameReady(fpga)) return;  // nothing to send: the host's read times out
    const Kind k = kind(fpga);
    const Geometry g = geometry(k);
    FpgaState& s = state_[size_t(fpga)];
    uint64_t n = std::min<uint64_t>(count, g.subFrame > s.offset ? g.subFrame - s.offset : 0);
    if (setup().faults.shortRead && !shortReadSpent_ && n > 0) {
        shortReadSpent_ = true;
        n /= 2;
    }
    appendPattern(out, uint32_t(setup().tag), uint32_t(fpga), uint32_t(framesDone_), s.offset, n, g.wide);
    s.offset += n;
}

// The first block read starts the drift clock. Bytes come out of the words little-endian: byte 9
// is bits 8..15 of word 2.
void FpgaBoard::timingRead(int fpga, int side, uint32_t count, std::vector<uint8_t>& out)
{
    if (!blockReady(fpga, side)) return;
    if (firstBlockMs_ < 0) firstBlockMs_ = nowMs();
    FpgaState& s = state_[size_t(fpga)];
    uint64_t& offset = s.timingOffset[size_t(side)];
    const uint64_t length = uint64_t(setup().timing.words) * 4;
    const uint64_t n = std::min<uint64_t>(count, length > offset ? length - offset : 0);
    for (uint64_t b = offset; b < offset + n; ++b) {
        out.push_back(uint8_t(timingWord(fpga, side, int(b / 4)) >> (8 * (b % 4))));
    }
    offset += n;
}

// For each selected FPGA, the side's block is counted and rewound, and its next block becomes
// ready one frame period later.
void FpgaBoard::timingDoneCommand(uint8_t select, int side)
{
    const int64_t now = nowMs();
    for (int i = 0; i < fpgas_; ++i) {
        if (!((select >> i) & 1)) continue;
        FpgaState& s = state_[size_t(i)];
        ++s.blocksDone[size_t(side)];
        s.timingOffset[size_t(side)] = 0;
        s.blockStart[size_t(side)] = now;
    }
}

// A length that is not a multiple of 12 refuses the whole write, and none of its packets run.
void FpgaBoard::receive(const uint8_t* data, size_t length, std::vector<uint8_t>& out)
{
    if (length % kPacket != 0) {
        refuse("a write of " + std::to_string(length) + " bytes is not a whole number of 12-byte packets");
        return;
    }
    for (size_t at = 0; at < length; at += kPacket) packet(data + at, out);
}

void FpgaBoard::packet(const uint8_t* p, std::vector<uint8_t>& out)
{
    // A bad magic refuses only this packet. Later packets of the same write still run.
    if (std::memcmp(p, "VKVX", 4) != 0) {
        refuse("a packet without the magic \"VKVX\"");
        return;
    }
    ++packets_;
    // Resyncs before decoding, so every command sees the current configuration.
    for (int i = 0; i < fpgas_ && i < kMaxFpgas; ++i) follow(i);
    const uint8_t command = p[4], select = p[5];
    const uint16_t r = uint16_t(p[6] | p[7] << 8);
    const uint32_t value = uint32_t(p[8]) | uint32_t(p[9]) << 8 | uint32_t(p[10]) << 16 | uint32_t(p[11]) << 24;
    const uint8_t boardMask = uint8_t((1u << fpgas_) - 1);
    auto bad = [&](const std::string& why) { refuse("command " + hex(command) + ": " + why); };
    auto noFpga = [&] { bad("FPGA select " + hex(select) + " names no FPGA of the board"); };
    // The index of the lowest set bit of select, or 8 when select is 0.
    int lowest = 0;
    while (lowest < 8 && !((select >> lowest) & 1)) ++lowest;
    // Logged before validation, so refused commands appear in the log too.
    packetLog_.push_back(Packet{command, select, r, value});
    switch (command) {
    case 0x43:  // write register
        // Select bits beyond the board are ignored as long as one bit names a present FPGA.
        if (!(select & boardMask)) return noFpga();
        if (r > kLastRegister) return bad("register " + hex(r) + " beyond 0x1FFF");
        for (int i = 0; i < fpgas_; ++i) {
            // The identifier register is read-only; a blank FPGA has no
            // registers.
            if ((select >> i) & 1 && r != kIdentifierRegister && !identifier(i).empty()) regs_[{i, r}] = value;
        }
        return;
    case 0x81: {  // read register
        if (!(select & boardMask)) return noFpga();
        if (r > kLastRegister) return bad("register " + hex(r) + " beyond 0x1FFF");
        if (value != 0) return bad("value field set in a read");
        // A missing or blank lowest FPGA sends no answer, so the host's read gets nothing.
        if (lowest >= fpgas_ || identifier(lowest).empty()) return;  // nothing answers
        uint32_t v = reg(lowest, r);
        const Kind k = kind(lowest);
        // formatReads_ counts reads across the whole board. Only the second read is altered: a
        // height of 1 becomes 2, and any other height drops by one.
        if (r == kFormat && (captures(k) || k == Kind::Vx1Timing)) {
            // The source changes its format for one read: the second.
            if (++formatReads_ == 2 && setup().faults.formatChange) {
                const uint32_t height = v >> 16;
                v = (v & 0xFFFF) | uint32_t(height > 1 ? height - 1 : height + 1) << 16;
            }
        }
        // The answer echoes the command, select and register bytes, with the value in place of the
        // written one.
        const uint8_t answer[kPacket] = {'V', 'K', 'V', 'X', command, select, p[6], p[7],
                                         uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        out.insert(out.end(), answer, answer + kPacket);
        return;
    }
    // Rewinds the selected FPGAs and restarts the board-wide frame clock, so readiness waits a
    // full period again.
    case 0x41:  // arm
        if (!(select & boardMask)) return bad("FPGA mask " + hex(select) + " names no FPGA of the board");
        if (r != 0 || value != 0) return bad("register and value must be 0");
        for (int i = 0; i < fpgas_; ++i) {
            if (!((select >> i) & 1)) continue;
            ++arms_[i];
            state_[size_t(i)].armed = true;
            state_[size_t(i)].offset = 0;
        }
        frameStart_ = nowMs();
        return;
    case 0x42:    // bulk read
    case 0x46: {  // side B's timing block
        if (r != 0) return bad("register must be 0");
        // select & (select - 1) clears the lowest bit, so 0x6 leaves 0x4 and is refused.
        if (select == 0 || (select & (select - 1)) != 0) return bad("FPGA select " + hex(select) + " must name one FPGA");
        if (lowest >= fpgas_) return noFpga();
        if (value == 0 || value > kMaxBulk) return bad("byte count " + std::to_string(value) + " outside 1..65280");
        const Kind k = kind(lowest);
        if (k == Kind::Vx1Timing) return timingRead(lowest, command == 0x46 ? 1 : 0, value, out);
        // Command 0x46 on a Blank FPGA falls through to bulkRead. There frameReady is false, so
        // nothing is sent.
        if (command == 0x46 && k != Kind::Blank) return bad("FPGA " + std::to_string(lowest) + " runs no timing measurement");
        return bulkRead(lowest, value, out);
    }
    case 0x44:    // frame done (a timing configuration: side A's block done)
    case 0x47: {  // side B's block done
        const bool timing = lowest < fpgas_ && kind(lowest) == Kind::Vx1Timing;
        if (command == 0x47 || timing) {
            if (!(select & boardMask)) return noFpga();
            if (r != 0 || value != 0) return bad("register and value must be 0");
            if (!timing) return bad("FPGA " + std::to_string(lowest) + " runs no timing measurement");
            return timingDoneCommand(select, command == 0x47 ? 1 : 0);
        }
        // Only for non-timing kinds. The select must be exactly 15 whatever the FPGA count. It
        // advances the board's frame number and rewinds every FPGA.
        if (select != 15 || r != 0 || value != 0) return bad("FPGA select must be 15, register and value 0");
        ++framesDone_;
        for (FpgaState& s : state_) s.offset = 0;
        frameStart_ = nowMs();
        return;
    }
    // Counts the reset and rewinds the offset. The armed flag is left as it was.
    case 0x45:  // front-end reset
        if (!(select & boardMask)) return bad("FPGA mask " + hex(select) + " names no FPGA of the board");
        if (r != 0 || value != 0) return bad("register and value must be 0");
        for (int i = 0; i < fpgas_; ++i) {
            if (!((select >> i) & 1)) continue;
            ++state_[size_t(i)].resets;
            state_[size_t(i)].offset = 0;
        }
        return;
    default:
        return bad("unknown command");
    }
}

}  // namespace vkvx::sim::ftdi
