// The simulated instruments at the driver level: a fixture that opens the
// first instrument of a scenario through the host's driver layer and sends
// it hand-made register requests (sim_wire.h), with no library above.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "SimUsb3.h"
#include "sim_wire.h"
#include "transport/usb/UsbDevice.h"

namespace usb3_test {

class DriverLevel : public ::testing::Test {
protected:
    using Instrument = vkvx::sim::Instrument;

    void start(const std::string& scenario)
    {
        dev.reset();
        std::string error;
        sim = vkvx::sim::Simulator::fromJson(scenario, &error);
        ASSERT_TRUE(sim) << error;
        dev = std::make_unique<vkvx::usb::UsbDriverDevice>(sim->backend());
        ASSERT_TRUE(dev->OpenIndex(0));
    }
    // One request on the main channel (fx3: the controller channel); the
    // answer's words when its code is ok and its length adds up, else
    // nullopt (refused, or never answered).
    std::optional<std::vector<uint32_t>> transact(std::vector<uint8_t> bytes, uint32_t ok, bool fx3 = false)
    {
        using vkvx::usb::getLe32;
        vkvx::usb::UsbEndPoint* out = dev->FindEndpoint(fx3 ? 0x03 : 0x01);
        vkvx::usb::UsbEndPoint* in = dev->FindEndpoint(fx3 ? 0x83 : 0x81);
        if (!out || !in) return std::nullopt;
        uint32_t n = uint32_t(bytes.size());
        if (!out->Transfer(bytes.data(), &n)) return std::nullopt;
        std::vector<uint8_t> a(8192);
        uint32_t length = uint32_t(a.size());
        in->timeout_ms = 200;
        if (!in->Transfer(a.data(), &length) || length < 16 || getLe32(&a[0]) != ok) return std::nullopt;
        std::vector<uint32_t> words(getLe32(&a[12]));
        if (16 + 4 * words.size() != length) return std::nullopt;
        for (size_t i = 0; i < words.size(); ++i) words[i] = getLe32(&a[16 + 4 * i]);
        return words;
    }
    std::optional<uint32_t> read(uint32_t address, bool fx3 = false)
    {
        auto w = transact(sim_wire::request(sim_wire::RD, ++tns, address, 0), sim_wire::ACK, fx3);
        if (!w || w->size() != 1) return std::nullopt;
        return (*w)[0];
    }
    uint32_t value(uint32_t address) { return read(address).value_or(0xDEADDEAD); }
    bool write(uint32_t address, uint32_t v)
    {
        return transact(sim_wire::request(sim_wire::WT, ++tns, address, 1, {v}), sim_wire::ACK).has_value();
    }
    std::optional<std::vector<uint32_t>> fifo(uint32_t address, uint32_t words)
    {
        return transact(sim_wire::request(sim_wire::FRD, ++tns, address, 1, {words}), sim_wire::DACK);
    }
    bool fifoWrite(uint32_t address, const std::vector<uint32_t>& words)
    {
        return transact(sim_wire::request(sim_wire::FWT, ++tns, address, uint32_t(words.size()), words),
                        sim_wire::ACK)
            .has_value();
    }
    void edit(const std::function<void(Instrument&)>& f) { ASSERT_TRUE(sim->edit("", f)); }
    Instrument state() { return sim->snapshot(""); }

    std::unique_ptr<vkvx::sim::Simulator> sim;
    std::unique_ptr<vkvx::usb::UsbDriverDevice> dev;
    uint32_t tns = 0;
};

}  // namespace usb3_test
