#include "host/net/receivers.h"

#include <gtest/gtest.h>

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
