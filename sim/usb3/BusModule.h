// A register module of the USB 3 instrument's device logic: a window of
// register addresses at its base, listed in the module directory with its
// type.  A module answers the word reads, word writes and FIFO accesses of
// its window; what it does not define itself is the plain register store
// (Instrument::regs): a write is kept, a read gives what was written (0 at
// first).  Each module type lives in a file of its own and is listed once in
// ModuleTable.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "Scenario.h"

namespace vkvx::sim::usb3 {

// The device logic's answer to one access.
struct Reply {
    enum Kind {
        Ack,     // done; words hold what was read
        Refuse,  // NACK (DNACK for FREAD and DWRITE)
        Silent,  // no answer at all
    } kind = Ack;
    std::vector<uint32_t> words;

    static Reply ack(std::vector<uint32_t> words = {}) { return Reply{Ack, std::move(words)}; }
    static Reply value(uint32_t v) { return Reply{Ack, {v}}; }
    static Reply refuse() { return Reply{Refuse, {}}; }
    static Reply silent() { return Reply{Silent, {}}; }
};

class Module {
public:
    // type: the module type of the directory; span: words of the window;
    // word3: the directory entry's word 3.
    Module(uint32_t type, uint32_t base, uint32_t span, uint32_t word3 = 0)
        : type_(type), base_(base), span_(span), word3_(word3)
    {
    }
    virtual ~Module() = default;

    uint32_t type() const { return type_; }
    uint32_t base() const { return base_; }
    uint32_t word3() const { return word3_; }
    bool owns(uint32_t address) const { return address >= base_ && address - base_ < span_; }
    // False for registers at fixed addresses that the directory does not
    // list (the device services); they take their addresses before any
    // listed module's window.
    bool listed() const { return listed_; }

    virtual Reply read(Instrument& in, uint32_t address);
    virtual Reply write(Instrument& in, uint32_t address, uint32_t value);
    // A FIFO read at an address of the window; nullopt when the address is
    // no FIFO (the read then gives consecutive registers).
    virtual std::optional<Reply> fifoRead(Instrument& in, uint32_t address, uint32_t words);
    // A FIFO or data write at an address of the window; nullopt when the
    // address is no FIFO (the words then go to consecutive registers).
    virtual std::optional<Reply> fifoWrite(Instrument& in, uint32_t address, const std::vector<uint32_t>& words);

protected:
    void unlisted() { listed_ = false; }

private:
    uint32_t type_, base_, span_, word3_;
    bool listed_ = true;
};

using ModuleList = std::vector<std::unique_ptr<Module>>;

// The list of one module of type M, for the module types every instrument has.
template <class M>
ModuleList oneModule()
{
    ModuleList list;
    list.push_back(std::make_unique<M>());
    return list;
}

}  // namespace vkvx::sim::usb3
