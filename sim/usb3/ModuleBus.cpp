/*
 * Routes the device logic's register accesses to whichever module owns an address; reads first
 * check the three fixed registers (firmware and FPGA versions, FPGA image state). build fills
 * modules_ from the module type table and puts every unlisted module ahead of every listed one, so
 * owner's first-match scan lets unlisted modules win where windows overlap. listed_ keeps pointers
 * to the listed modules, and fifoRead uses it to serve the directory. Addresses that no module
 * owns go to the plain register store. FIFO accesses let the owning module answer first, and
 * otherwise become one register access per word.
 */
#include "usb3/ModuleBus.h"

#include "usb3/ModuleTable.h"

namespace vkvx::sim::usb3 {

namespace {

// Registers of fixed meaning of the device logic.
constexpr uint32_t kNiosVersion = 2;   // DSB_NIOS_FW_VER
constexpr uint32_t kFpgaVersion = 3;   // DSB_FPGA_VER
constexpr uint32_t kFpgaState = 0x10;  // bit 0: the FPGA holds several images

// Only reads consult this; a write to one of these addresses goes to whichever module owns it.
bool fixedRegister(const Instrument& in, uint32_t address, uint32_t* value)
{
    switch (address) {
    case kNiosVersion: *value = in.niosVersion; return true;
    case kFpgaVersion: *value = in.fpgaVersion; return true;
    case kFpgaState: *value = in.singleImage ? 0 : 1; return true;
    default: return false;
    }
}

}  // namespace

void ModuleBus::build(const Instrument& in)
{
    modules_.clear();
    listed_.clear();
    ModuleList listed;
    for (const ModuleType& t : moduleTypes()) {
        // Type 0 marks the fixed-address services, which absentModules cannot remove; any other
        // type named there contributes no modules.
        if (t.type != 0 && in.absentModules.count(t.type)) continue;
        for (auto& m : t.make(in)) {
            if (m->listed()) {
                // The raw pointer stays valid after the move below, because moving a unique_ptr
                // does not move the object it points to.
                listed_.push_back(m.get());
                listed.push_back(std::move(m));
            } else {
                modules_.push_back(std::move(m));
            }
        }
    }
    // Appending listed modules last gives unlisted ones precedence in owner, e.g. the memory
    // blocks at 0x1D0 inside the DSB's window.
    for (auto& m : listed) modules_.push_back(std::move(m));
}

Module* ModuleBus::owner(uint32_t address)
{
    for (auto& m : modules_) {
        if (m->owns(address)) return m.get();
    }
    return &store_;
}

Reply ModuleBus::read(Instrument& in, uint32_t address)
{
    uint32_t v = 0;
    // Checked before the owner lookup, so no module can shadow these addresses on reads.
    if (fixedRegister(in, address, &v)) return Reply::value(v);
    return owner(address)->read(in, address);
}

Reply ModuleBus::write(Instrument& in, uint32_t address, uint32_t value)
{
    return owner(address)->write(in, address, value);
}

Reply ModuleBus::fifoRead(Instrument& in, uint32_t address, uint32_t words)
{
    // The directory: a root entry {version, 0, address of entry 0, count},
    // then one entry {0, type, base, word 3} per listed module, in table
    // order.
    if (in.directory && address >= kDirectoryRoot && address - kDirectoryRoot <= listed_.size()) {
        // Entry i sits at kDirectoryRoot + 1 + i; the bound above admits exactly listed_.size()
        // entries, e.g. 0xF001 to 0xF009 for nine listed modules.
        if (address == kDirectoryRoot) {
            // A non-negative directoryCount from the scenario overrides the count the root
            // reports, while the entries served still follow listed_.
            const uint32_t count = in.directoryCount >= 0 ? uint32_t(in.directoryCount) : uint32_t(listed_.size());
            return Reply::ack({0x00010000, 0, kDirectoryRoot + 1, count});
        }
        const Module& m = *listed_[address - kDirectoryRoot - 1];
        return Reply::ack({0, m.type(), m.base(), m.word3()});
    }
    if (address == kDirectoryRoot) return Reply::refuse();  // no directory
    if (std::optional<Reply> r = owner(address)->fifoRead(in, address, words)) return *r;
    // A module's own FIFO comes first; otherwise each word is read singly, an Ack with no words
    // counts as 0, and the first non-Ack reply is returned as it is.
    Reply all;
    for (uint32_t i = 0; i < words; ++i) {
        Reply r = read(in, address + i);
        if (r.kind != Reply::Ack) return r;
        all.words.push_back(r.words.empty() ? 0 : r.words[0]);
    }
    return all;
}

Reply ModuleBus::fifoWrite(Instrument& in, uint32_t address, const std::vector<uint32_t>& words)
{
    if (std::optional<Reply> r = owner(address)->fifoWrite(in, address, words)) return *r;
    // Words written before a refused one stay written.
    for (uint32_t i = 0; i < words.size(); ++i) {
        Reply r = write(in, address + i, words[i]);
        if (r.kind != Reply::Ack) return r;
    }
    return Reply::ack();
}

}  // namespace vkvx::sim::usb3
