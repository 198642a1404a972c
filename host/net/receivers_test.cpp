#include "host/net/receivers.h"

#include <gtest/gtest.h>

#include "host/net/discovery.h"
#include "tests/support/fake_settings_store.h"

namespace zel {
namespace {

TEST(ReceiverKeys, HashOverUtf16WithTheProductsBasis) {
    // Values computed by hand from the rule (UTF-16 units, XOR, multiply by
    // 0x100000001B3, basis 0x14650FB0739D0383).
    EXPECT_EQ(receiver_key_hash(""), 0x14650FB0739D0383ull);
    EXPECT_EQ(paired_code_value_name("tv-1"), "PairedCode_288AC767DBF9A277");
    EXPECT_EQ(paired_code_value_name("address:192.168.1.20"), "PairedCode_5487D5B3FE3D0D43");
    // é is one UTF-16 unit, the television emoji a surrogate pair.
    EXPECT_EQ(paired_code_value_name("Ruang tamu \xC3\xA9\xF0\x9F\x93\xBA"),
              "PairedCode_ACC2039129CF88EF");
    EXPECT_EQ(receiver_key({"TV", "192.168.1.20", ""}), "address:192.168.1.20");
    EXPECT_EQ(receiver_key({"TV", "192.168.1.20", "tv-1"}), "tv-1");
}

TEST(ReceiverKeys, SavedCodesAreNormalisedAndOnlyWhole) {
    FakeSettingsStore store;
    save_paired_code(store, "tv-1", "ab-cd");
    EXPECT_EQ(store.texts["PairedCode_288AC767DBF9A277"], "ABCD");
    save_paired_code(store, "tv-1", "AB1");  // three characters after normalising
    EXPECT_EQ(load_paired_code(store, "tv-1"), "ABCD");
    EXPECT_EQ(load_paired_code(store, "tv-2"), "");
}

TEST(SavedReceivers, MergeRules) {
    SavedReceivers list;
    EXPECT_EQ(list.merge({"Living room", "10.0.0.5", "tv-1"}), 0u);
    // The same id at a new address: updated in place; an empty name keeps the old one.
    EXPECT_EQ(list.merge({"", "10.0.0.9", "tv-1"}), 0u);
    EXPECT_EQ(list[0], (ReceiverEntry{"Living room", "10.0.0.9", "tv-1"}));
    // Another id at the same address is another receiver.
    EXPECT_EQ(list.merge({"Tablet", "10.0.0.9", "tab-1"}), 1u);
    // Without an id the address decides.
    EXPECT_EQ(list.merge({"Renamed", "10.0.0.9", ""}), 0u);
    EXPECT_EQ(list[0].name, "Renamed");
    // A typed address later found with its id becomes that receiver.
    EXPECT_EQ(list.merge({"", "10.0.0.20", ""}), 2u);
    EXPECT_EQ(list.merge({"Bedroom", "10.0.0.20", "tv-2"}), 2u);
    EXPECT_EQ(list[2], (ReceiverEntry{"Bedroom", "10.0.0.20", "tv-2"}));
    EXPECT_EQ(list.size(), 3u);
}

TEST(SavedReceivers, TheSeventeenthPushesOutTheOldest) {
    SavedReceivers list;
    for (int i = 1; i <= 17; ++i) list.merge({"", "10.0.0." + std::to_string(i), ""});
    ASSERT_EQ(list.size(), 16u);
    EXPECT_EQ(list[0].address, "10.0.0.2");
    EXPECT_EQ(list[15].address, "10.0.0.17");
}

// Names and ids come from discovery replies and /v1/info answers: raw line
// feeds and tabs, the same as \u escapes, escape sequences and broken UTF-8
// must neither plant a second entry in the stored list nor reach a terminal.
TEST(SavedReceivers, NamesFromTheNetworkStayOnTheirLine) {
    std::vector<ReceiverEntry> found;
    ASSERT_TRUE(accept_discovery_reply(
        found,
        "{\"protocolVersion\":2,\"device\":\"Living room\nPWNED TV\t10.66.6.6\tpwn-1\","
        "\"deviceId\":\"tv-1\"}",
        0x0A000005));
    ASSERT_TRUE(accept_discovery_reply(
        found,
        R"({"protocolVersion":2,"device":"Kamar\u000aPWNED\u0009\u001b[2J \ud83d\udcfa",)"
        "\"deviceId\":\"tv-\xff"
        "2\"}",
        0x0A000006));
    SavedReceivers list;
    for (const ReceiverEntry& e : found) list.merge(e);
    const SavedReceivers read = SavedReceivers::parse(list.format());
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0], (ReceiverEntry{"Living room PWNED TV 10.66.6.6 pwn-1", "10.0.0.5", "tv-1"}));
    EXPECT_EQ(read[1], (ReceiverEntry{"Kamar PWNED  [2J \xF0\x9F\x93\xBA", "10.0.0.6",
                                      "tv-\xEF\xBF\xBD"
                                      "2"}));
    list.setName(0, "Sofa\x1b]0;title\x07\xc2\x9b");
    EXPECT_EQ(list[0].name, "Sofa ]0;title  ");
    // A list an older version stored with raw bytes reads back printable.
    EXPECT_EQ(SavedReceivers::parse("A\x1b[31m\t10.0.0.1\tid\x80")[0],
              (ReceiverEntry{"A [31m", "10.0.0.1", "id\xEF\xBF\xBD"}));
}

// A full list gives up the entry with the lowest rank, the oldest among equals.
TEST(SavedReceivers, AFullListGivesUpTheLowestRankFirst) {
    SavedReceivers list;
    for (int i = 0; i < 16; ++i) list.merge({"", "10.0.0." + std::to_string(i), ""});
    std::optional<size_t> evicted;
    const auto rank = [&](size_t i) {
        return list[i].address == "10.0.0.5" ? 0 : list[i].address == "10.0.0.0" ? 1 : 2;
    };
    EXPECT_EQ(list.merge({"", "10.0.1.1", ""}, &evicted, rank), 15u);
    EXPECT_EQ(evicted, 5u);
    EXPECT_FALSE(list.findAddress("10.0.0.5"));
    EXPECT_EQ(list.merge({"", "10.0.1.2", ""}, &evicted, rank), 15u);
    EXPECT_EQ(evicted, 0u);
    EXPECT_EQ(list.merge({"", "10.0.1.2", ""}, &evicted, rank), 15u);
    EXPECT_FALSE(evicted) << "an update makes no room";
}

TEST(SavedReceivers, StoredForm) {
    SavedReceivers list;
    list.merge({"Living room", "10.0.0.5", "tv-1"});
    list.merge({"", "10.0.0.6", ""});
    EXPECT_EQ(list.format(), "Living room\t10.0.0.5\ttv-1\n\t10.0.0.6\t");
    EXPECT_EQ(SavedReceivers::parse(list.format()).entries(), list.entries());

    const SavedReceivers read =
        SavedReceivers::parse("A\t10.0.0.1\tid-a\r\nno tab here\nB\t10.0.0.2\r\n\nC\t10.0.0.3\t");
    ASSERT_EQ(read.size(), 3u);
    EXPECT_EQ(read[0], (ReceiverEntry{"A", "10.0.0.1", "id-a"}));
    EXPECT_EQ(read[1], (ReceiverEntry{"B", "10.0.0.2", ""}));
    EXPECT_EQ(read[2], (ReceiverEntry{"C", "10.0.0.3", ""}));

    std::string many;
    for (int i = 0; i < 20; ++i) many += "\t10.0.1." + std::to_string(i) + "\n";
    EXPECT_EQ(SavedReceivers::parse(many).size(), 16u);
    EXPECT_EQ(receiver_display_text(read[0]), "A  ·  10.0.0.1");
    EXPECT_EQ(receiver_display_text({"", "10.0.0.6", ""}), "10.0.0.6");
}

}  // namespace
}  // namespace zel
