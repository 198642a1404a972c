#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zel {

class SettingsStore;

// One receiver as the host knows it (texts UTF-8).
struct ReceiverEntry {
    std::string name;      // display name; may be empty
    std::string address;   // dotted IPv4 as a rule
    std::string deviceId;  // empty when unknown
    bool operator==(const ReceiverEntry&) const = default;
};

// What a receiver's GET /v1/info answer tells the host: whether it speaks
// the stream protocol 2 (the raw protocolVersion is exactly the character 2,
// so 2 and "2" pass, 2.0 and "3" do not) and its display name.
struct ReceiverInfo {
    bool compatible = false;
    std::string device;
};
ReceiverInfo read_receiver_info(std::string_view body);

// deviceId when known, else "address:" + address.
std::string receiver_key(const ReceiverEntry& entry);
// The 64-bit hash that names a receiver's saved code: over the key's UTF-16
// code units, XOR then multiply by 0x100000001B3, starting from
// 0x14650FB0739D0383 (not the usual FNV basis: stored names depend on it).
uint64_t receiver_key_hash(std::string_view key);
// "PairedCode_" + the hash as 16 upper-case hexadecimal digits.
std::string paired_code_value_name(std::string_view key);
// name + "  ·  " + address, or the address alone when there is no name.
std::string receiver_display_text(const ReceiverEntry& entry);

// The saved code of a receiver key (empty when none), and saving one: only a
// code of exactly four characters (after normalising) is written.
std::string load_paired_code(SettingsStore& store, std::string_view key);
void save_paired_code(SettingsStore& store, std::string_view key, std::string_view code);

// The entry in list that is the same receiver as incoming: one with the same
// non-empty deviceId, else one at the same address unless both carry ids and
// they differ (two receivers behind one address stay two). Ids are looked at
// first, so a receiver that moved is found by its id. nullopt: a new one.
std::optional<size_t> find_same_receiver(const std::vector<ReceiverEntry>& list,
                                         const ReceiverEntry& incoming);

// The remembered receivers, oldest first, at most 16.
class SavedReceivers {
  public:
    static constexpr size_t kMaxEntries = 16;

    // Upsert (matching by find_same_receiver): a match gets the new address
    // and the new name and id where those are non-empty; without one a full
    // list makes room and the entry is appended. The entry that makes room is
    // the oldest of those with the lowest keepRank(index) (the oldest of all
    // without keepRank). Names, addresses and ids come from the network: they
    // are kept as printable_line makes them. The entry's index; *evicted
    // tells which index made room (every index after it moved up by one).
    size_t merge(const ReceiverEntry& entry, std::optional<size_t>* evicted = nullptr,
                 const std::function<int(size_t)>& keepRank = {});

    const std::vector<ReceiverEntry>& entries() const { return entries_; }
    size_t size() const { return entries_.size(); }
    const ReceiverEntry& operator[](size_t i) const { return entries_[i]; }
    // The first entry with this address.
    std::optional<size_t> findAddress(std::string_view address) const;
    void setName(size_t i, std::string_view name);

    // The stored form (value "SavedReceivers"): one line per entry, name TAB
    // address TAB deviceId, joined by line feeds without a trailing one.
    std::string format() const;
    // Reading drops a carriage return at a line's end, skips lines without a
    // TAB, gives a line with one TAB an empty deviceId, and stops after 16.
    static SavedReceivers parse(std::string_view text);

  private:
    std::vector<ReceiverEntry> entries_;
};

}  // namespace zel
