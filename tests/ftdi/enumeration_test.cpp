// Enumeration of the FTDI instruments of one kind over the simulated
// FT2232H chips: the device list, the opening for discovery (control
// channel synchronised, revision straps read), and the discovery of the
// chains the sync cables form, with the records, roles and messages each
// bench gives.
#include <cstring>
#include <string>
#include <vector>

#include "device/FtdiChains.h"
#include "ftdi_bench.h"
#include "test_support.h"

using vkvx::ftdi::enumerateInstruments;
using vkvx_test::value;

namespace {

constexpr const char* kLvds = "KVX-E LV A";

class Enumeration : public ftdi_test::Bench {
protected:
    int32_t enumerate(VKVX_DEVICE_INFO* records, int32_t capacity)
    {
        return enumerateInstruments(kLvds, VKVX_TYPE_USB_LVDS, records, capacity);
    }
    // Every channel of every listed instrument is closed after enumeration.
    void expectAllClosed(std::initializer_list<const char*> serials)
    {
        for (const char* s : serials) {
            const Chip c = chip(s);
            EXPECT_FALSE(c.dataOpen) << s;
            EXPECT_FALSE(c.controlOpen) << s;
        }
    }
};

}  // namespace

TEST_F(Enumeration, SingleInstrumentSkipsTheSyncTest)
{
    bench({R"({"serial": "EN0001A", "revision": 1})", R"({"model": "KVX-E MLC", "serial": "EM0001A"})",
           R"({"serial": "EN0009A", "faults": {"held": true}})",
           R"({"serial": "EN0008A", "faults": {"absent": true}})"});
    records();
    VKVX_DEVICE_INFO r[3];
    std::memset(r, 0xCC, sizeof r);
    // The held instrument is left out; the mini-LVDS one is another kind.
    ASSERT_EQ(enumerate(r, 3), 1);
    EXPECT_EQ(value(r[0].DeviceType), uint32_t(VKVX_TYPE_USB_LVDS));
    EXPECT_STREQ(r[0].Description, "KVX-E LV A");
    EXPECT_STREQ(r[0].SerialNumber, "EN0001A");
    EXPECT_EQ(value(r[0].Revision), 1);
    EXPECT_EQ(value(r[0].SlaveCount), 0);
    EXPECT_EQ(value(r[0].NextSlave), nullptr);
    EXPECT_EQ(static_cast<unsigned char>(r[1].Description[0]), 0xCC);  // nothing beyond the one record
    const Chip c = chip("EN0001A");
    EXPECT_EQ(c.role, 1);
    expectAllClosed({"EN0001A"});
    // The data channel was only put into MPSSE mode and let go.
    EXPECT_EQ(c.dataModes, (std::vector<uint8_t>{0x00, 0x02}));

    auto all = records();
    EXPECT_EQ(count(all, "Found device 'KVX-E LV A' 'EN0001A'", 1), 1u);
    EXPECT_EQ(count(all, "Found device 'KVX-E LV A' 'EN0009A'", 1), 1u);  // listed, then left out
    EXPECT_EQ(count(all, "KVX-E LV A: a single device, skipping master-slave check", 1), 1u);
    for (const auto& rec : all) {
        EXPECT_EQ(rec.str().find("Master discovery"), std::string::npos) << rec.str();
    }

    // Counting only: the same answer, nothing written.
    EXPECT_EQ(enumerate(nullptr, 0), 1);
    EXPECT_EQ(enumerateInstruments("KVX-E MLC A", VKVX_TYPE_USB_MLC, nullptr, 0), 1);
    EXPECT_EQ(enumerateInstruments("KVX-F VX1 A", VKVX_TYPE_USB_VX1, r, 3), 0);
}

// Failures while the instruments are opened for discovery fail the whole
// enumeration, and every control channel opened so far is closed again.
TEST_F(Enumeration, DiscoveryOpenFailures)
{
    struct Case {
        const char* second;  // the instrument after a good one
        bool holdControl;    // another handle holds its control channel
        int32_t status;
        const char* message;
    };
    const Case cases[] = {
        {R"({"serial": "EN0002A"})", true, VKVX_ERROR_OPEN_FAILED, "VKVX_DEVICE InitUsbDevices EN0002B"},
        // An MPSSE engine that never answers the synchronisation.
        {R"({"serial": "EN0002A", "faults": {"sync_misses": 100}})", false, VKVX_ERROR_CONFIGURATION, nullptr},
        // A control channel that takes only part of the port set-up.
        {R"({"serial": "EN0002A", "faults": {"control": {"write_limit": 4}}})", false, VKVX_ERROR_CONFIGURATION,
         nullptr},
        {R"({"serial": "EN0002A", "faults": {"control": {"fail": ["bit_mode"]}}})", false,
         VKVX_ERROR_CONFIGURATION, nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.second);
        bench({R"({"serial": "EN0001A"})", k.second});
        FT_HANDLE held = k.holdControl ? open("EN0002B") : nullptr;
        records();
        VKVX_DEVICE_INFO r[2];
        EXPECT_EQ(enumerate(r, 2), k.status);
        auto all = records();
        if (k.message) {
            EXPECT_EQ(count(all, k.message, 2), 1u);
        }
        EXPECT_EQ(count(all, "KVX-E LV A: InitUsbDevices error " + std::to_string(k.status), 3), 1u);
        EXPECT_FALSE(chip("EN0001A").controlOpen);
        if (held) {
            close(held);
        } else {
            EXPECT_FALSE(chip("EN0002A").controlOpen);
        }
    }
}

TEST_F(Enumeration, InstrumentsWithoutCableOrHeadAreAFault)
{
    bench({R"({"serial": "EN0001A"})", R"({"serial": "EN0002A"})"});
    records();
    VKVX_DEVICE_INFO r[2];
    EXPECT_EQ(enumerate(r, 2), VKVX_ERROR_SYNC_CABLE);
    auto all = records();
    EXPECT_EQ(count(all, "Master discovery: KVX-E LV A EN0001A 0", 1), 1u);
    EXPECT_EQ(count(all, "Error: doesn't belong to a chain: KVX-E LV A EN0001A", 2), 1u);
    EXPECT_EQ(count(all, "Master detection error -30", 2), 1u);
    expectAllClosed({"EN0001A", "EN0002A"});
}

// Two stand-alone heads: two chains of one.  With room for one record the
// second is only counted and reported as possibly more.
TEST_F(Enumeration, CapacityBelowTheChainCount)
{
    bench({R"({"serial": "EN0001A", "chain_head": true})", R"({"serial": "EN0002A", "chain_head": true})"});
    records();
    VKVX_DEVICE_INFO r[2];
    std::memset(r, 0, sizeof r);
    EXPECT_EQ(enumerate(r, 1), 2);
    EXPECT_STREQ(r[0].SerialNumber, "EN0001A");
    EXPECT_EQ(value(r[0].SlaveCount), 0);
    EXPECT_EQ(value(r[0].NextSlave), nullptr);
    EXPECT_EQ(r[1].SerialNumber[0], '\0');
    auto all = records();
    EXPECT_EQ(count(all, "Master discovery: KVX-E LV A EN0001A 10", 1), 1u);
    EXPECT_EQ(count(all, "Terminal slave KVX-E LV A EN0002A 10", 1), 1u);
    EXPECT_EQ(count(all, "Master EN0001A has 0 slaves", 1), 1u);
    EXPECT_EQ(count(all, "There might be more devices...", 1), 1u);
    EXPECT_EQ(chip("EN0001A").role, 1);
    expectAllClosed({"EN0001A", "EN0002A"});

    // Both fit: both are masters.
    EXPECT_EQ(enumerate(r, 2), 2);
    EXPECT_STREQ(r[1].SerialNumber, "EN0002A");
    EXPECT_EQ(chip("EN0002A").role, 1);
    all = records();
    EXPECT_EQ(count(all, "There might be more devices..."), 0u);
}

// Two instruments joined by a cable: the head is reported with the other
// as its slave, and the roles are set accordingly.
TEST_F(Enumeration, CableJoinsTwoIntoOneChain)
{
    bench({R"({"serial": "EN0001A", "chain_head": true, "sync_from": "EN0002A"})",
           R"({"serial": "EN0002A", "revision": 1})"});
    records();
    VKVX_DEVICE_INFO r[2];
    std::memset(r, 0, sizeof r);
    ASSERT_EQ(enumerate(r, 2), 1);
    EXPECT_STREQ(r[0].SerialNumber, "EN0001A");
    EXPECT_EQ(value(r[0].SlaveCount), 1);
    const VKVX_DEVICE_INFO* s = r[0].NextSlave;
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->SerialNumber, "EN0002A");
    EXPECT_STREQ(s->Description, "KVX-E LV A");
    EXPECT_EQ(value(s->DeviceType), uint32_t(VKVX_TYPE_USB_LVDS));
    EXPECT_EQ(value(s->Revision), 1);
    EXPECT_EQ(value(s->SlaveCount), 0);
    EXPECT_EQ(value(s->NextSlave), nullptr);
    EXPECT_EQ(r[1].SerialNumber[0], '\0');
    EXPECT_EQ(chip("EN0001A").role, 1);
    EXPECT_EQ(chip("EN0002A").role, 0);
    expectAllClosed({"EN0001A", "EN0002A"});

    auto all = records();
    EXPECT_EQ(count(all, "Master discovery: KVX-E LV A EN0001A 30", 1), 1u);
    EXPECT_EQ(count(all, "Terminal slave KVX-E LV A EN0001A 30", 1), 1u);
    EXPECT_EQ(count(all, "Find my master test: EN0001A 20 20", 1), 1u);
    EXPECT_EQ(count(all, "Find my master test: EN0002A 0 20", 1), 1u);
    EXPECT_EQ(count(all, "Slave's master KVX-E LV A EN0002A", 1), 1u);
    EXPECT_EQ(count(all, "EN0001A has a slave EN0002A", 1), 1u);
    EXPECT_EQ(count(all, "Master EN0001A has 1 slaves", 1), 1u);
}

// A chain of three beside a stand-alone instrument.
TEST_F(Enumeration, ChainOfThreeAndAStandAlone)
{
    bench({R"({"serial": "EN0001A", "chain_head": true, "sync_from": "EN0002A"})",
           R"({"serial": "EN0002A", "sync_from": "EN0003A"})", R"({"serial": "EN0003A"})",
           R"({"serial": "EN0004A", "chain_head": true})"});
    records();
    VKVX_DEVICE_INFO r[4];
    std::memset(r, 0, sizeof r);
    ASSERT_EQ(enumerate(r, 4), 2);
    EXPECT_STREQ(r[0].SerialNumber, "EN0001A");
    EXPECT_EQ(value(r[0].SlaveCount), 2);
    const VKVX_DEVICE_INFO* first = r[0].NextSlave;
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->SerialNumber, "EN0002A");
    const VKVX_DEVICE_INFO* second = first->NextSlave;
    ASSERT_NE(second, nullptr);
    EXPECT_STREQ(second->SerialNumber, "EN0003A");
    EXPECT_EQ(value(second->NextSlave), nullptr);
    EXPECT_STREQ(r[1].SerialNumber, "EN0004A");
    EXPECT_EQ(value(r[1].SlaveCount), 0);
    EXPECT_EQ(value(r[1].NextSlave), nullptr);
    EXPECT_EQ(r[2].SerialNumber[0], '\0');
    EXPECT_EQ(chip("EN0001A").role, 1);
    EXPECT_EQ(chip("EN0002A").role, 0);
    EXPECT_EQ(chip("EN0003A").role, 0);
    EXPECT_EQ(chip("EN0004A").role, 1);
    expectAllClosed({"EN0001A", "EN0002A", "EN0003A", "EN0004A"});
    auto all = records();
    EXPECT_EQ(count(all, "EN0002A has a slave EN0003A", 1), 1u);
    EXPECT_EQ(count(all, "Master EN0001A has 2 slaves", 1), 1u);
    EXPECT_EQ(count(all, "Master EN0004A has 0 slaves", 1), 1u);
}

// Cable faults fail the whole kind with -30: an instrument driving its own
// input, a circle through the head, a circle further down the chain (which
// would otherwise be followed for ever), an instrument in no chain.
TEST_F(Enumeration, CableFaults)
{
    struct Case {
        std::vector<std::string> instruments;
        const char* message;
        int level;
    };
    const Case cases[] = {
        {{R"({"serial": "EN0001A", "chain_head": true, "sync_from": "EN0001A"})", R"({"serial": "EN0002A"})"},
         "Syn cable error: the device controls itself: EN0001A 0 20", 3},
        {{R"({"serial": "EN0001A", "chain_head": true, "sync_from": "EN0002A"})",
          R"({"serial": "EN0002A", "sync_from": "EN0001A"})"},
         "The device KVX-E LV A EN0001A is in a loop", 2},
        {{R"({"serial": "EN0001A", "chain_head": true, "sync_from": "EN0002A"})",
          R"({"serial": "EN0002A", "sync_from": "EN0003A"})", R"({"serial": "EN0003A", "sync_from": "EN0002A"})"},
         "The device KVX-E LV A EN0002A is in a loop", 2},
        {{R"({"serial": "EN0001A", "chain_head": true, "sync_from": "EN0002A"})", R"({"serial": "EN0002A"})",
          R"({"serial": "EN0003A"})"},
         "Error: doesn't belong to a chain: KVX-E LV A EN0003A", 2},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.message);
        std::string text = R"({"instruments": [], "ftdi_instruments": [)";
        for (size_t i = 0; i < k.instruments.size(); ++i) text += (i ? "," : "") + k.instruments[i];
        install(text + "]}");
        records();
        VKVX_DEVICE_INFO r[3];
        EXPECT_EQ(enumerate(r, 3), VKVX_ERROR_SYNC_CABLE);
        auto all = records();
        EXPECT_EQ(count(all, k.message, k.level), 1u);
        EXPECT_EQ(count(all, "Master detection error -30", 2), 1u);
        expectAllClosed({"EN0001A", "EN0002A"});
    }
}

// The slave records belong to the library and are kept once per content:
// enumerating the same bench again gives the same records (nothing grows),
// and a record from an earlier enumeration stays valid whatever was
// enumerated since.
TEST_F(Enumeration, SlaveRecordsAreInternedNeverFreed)
{
    const char* pair[] = {R"({"serial": "EN0001A", "chain_head": true, "sync_from": "EN0002A"})",
                          R"({"serial": "EN0002A"})", R"({"serial": "EN0003A", "chain_head": true})"};
    bench({pair[0], pair[1], pair[2]});
    VKVX_DEVICE_INFO first[3];
    ASSERT_EQ(enumerate(first, 3), 2);
    const VKVX_DEVICE_INFO* slave = first[0].NextSlave;
    ASSERT_NE(slave, nullptr);
    for (int i = 0; i < 20; ++i) {
        VKVX_DEVICE_INFO again[3];
        ASSERT_EQ(enumerate(again, 3), 2);
        ASSERT_EQ(value(again[0].NextSlave), slave);
    }

    // Another bench: the same serials chained in another way.
    bench({R"({"serial": "EN0001A", "chain_head": true, "sync_from": "EN0002A"})",
           R"({"serial": "EN0002A", "sync_from": "EN0003A"})", R"({"serial": "EN0003A"})"});
    VKVX_DEVICE_INFO other[3];
    ASSERT_EQ(enumerate(other, 3), 1);
    ASSERT_NE(value(other[0].NextSlave), nullptr);
    EXPECT_NE(value(other[0].NextSlave), slave);  // EN0002A now has a slave of its own
    EXPECT_STREQ(other[0].NextSlave->NextSlave->SerialNumber, "EN0003A");

    // The earlier record is intact, and the first bench finds it again.
    EXPECT_STREQ(slave->SerialNumber, "EN0002A");
    EXPECT_EQ(value(slave->NextSlave), nullptr);
    bench({pair[0], pair[1], pair[2]});
    VKVX_DEVICE_INFO back[3];
    ASSERT_EQ(enumerate(back, 3), 2);
    EXPECT_EQ(value(back[0].NextSlave), slave);
}
