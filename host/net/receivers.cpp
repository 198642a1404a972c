/*
 * Keeps track of known receivers: how one is identified, where its paired code is stored, and the
 * bounded list kept between runs. receiver_key picks an identity, and receiver_key_hash with
 * paired_code_value_name turns it into the settings value name used by load_paired_code and
 * save_paired_code. SavedReceivers holds at most kMaxEntries entries in insertion order. merge
 * uses find_same_receiver to update or append, evicting by rank when the list is full, and format
 * and parse convert the list to and from its tab-separated stored text.
 */
#include "host/net/receivers.h"

#include <cstdio>

#include "base/access_code.h"
#include "base/text.h"
#include "host/core/json.h"
#include "host/core/settings_store.h"

namespace zel {

ReceiverInfo read_receiver_info(std::string_view body) {
    return {jsonString(body, "protocolVersion") == "2", jsonString(body, "device")};
}

std::string receiver_key(const ReceiverEntry& entry) {
    return entry.deviceId.empty() ? "address:" + entry.address : entry.deviceId;
}

uint64_t receiver_key_hash(std::string_view key) {
    uint64_t hash = 0x14650FB0739D0383ull;
    // A character outside the Basic Multilingual Plane is two UTF-16 units and so takes two
    // XOR-multiply steps. Hashing the UTF-8 bytes instead would give different names for any
    // non-ASCII key.
    for (const char16_t unit : utf8_to_utf16(key)) {
        hash ^= uint64_t(unit);
        hash *= 0x100000001B3ull;
    }
    return hash;
}

std::string paired_code_value_name(std::string_view key) {
    // The buffer holds sixteen hex digits plus the terminating NUL, and %016llX zero-pads, so
    // every name has the same length.
    char suffix[17];
    std::snprintf(suffix, sizeof suffix, "%016llX",
                  static_cast<unsigned long long>(receiver_key_hash(key)));
    return std::string("PairedCode_") + suffix;
}

std::string receiver_display_text(const ReceiverEntry& entry) {
    return entry.name.empty() ? entry.address : entry.name + "  ·  " + entry.address;
}

std::string load_paired_code(SettingsStore& store, std::string_view key) {
    return store.readText(paired_code_value_name(key)).value_or("");
}

void save_paired_code(SettingsStore& store, std::string_view key, std::string_view code) {
    const std::string normalised = normalise_access_code(code);
    // A code that does not normalise to four characters is dropped silently, and any stored code
    // stays as it was.
    if (normalised.size() != 4) return;
    store.writeText(paired_code_value_name(key), normalised);
}

std::optional<size_t> find_same_receiver(const std::vector<ReceiverEntry>& list,
                                         const ReceiverEntry& incoming) {
    if (!incoming.deviceId.empty()) {
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i].deviceId == incoming.deviceId) return i;
    }
    for (size_t i = 0; i < list.size(); ++i) {
        const ReceiverEntry& e = list[i];
        const bool otherId =
            !incoming.deviceId.empty() && !e.deviceId.empty() && incoming.deviceId != e.deviceId;
        if (e.address == incoming.address && !otherId) return i;
    }
    return std::nullopt;
}

size_t SavedReceivers::merge(const ReceiverEntry& incoming, std::optional<size_t>* evicted,
                             const std::function<int(size_t)>& keepRank) {
    // evicted is cleared first, so a caller sees nullopt whenever nothing was evicted, including
    // on updates.
    if (evicted) evicted->reset();
    // The entry is sanitised before matching, so the comparison and the stored entry both use the
    // printable form.
    const ReceiverEntry entry{printable_line(incoming.name), printable_line(incoming.address),
                              printable_line(incoming.deviceId)};
    if (const auto i = find_same_receiver(entries_, entry)) {
        ReceiverEntry& e = entries_[*i];
        if (!entry.name.empty()) e.name = entry.name;
        if (!entry.deviceId.empty()) e.deviceId = entry.deviceId;
        // The address is always replaced, even where the name and id are kept.
        e.address = entry.address;
        return *i;
    }
    if (entries_.size() >= kMaxEntries) {
        size_t victim = 0;
        if (keepRank) {
            int lowest = keepRank(0);
            for (size_t i = 1; i < entries_.size(); ++i) {
                const int rank = keepRank(i);
                // Strict < keeps the earliest of equal ranks, so the oldest entry goes first. With
                // ranks of 0 at index 5, 1 at index 0 and 2 elsewhere, index 5 is the victim.
                if (rank < lowest) {
                    lowest = rank;
                    victim = i;
                }
            }
        }
        entries_.erase(entries_.begin() + std::ptrdiff_t(victim));
        if (evicted) *evicted = victim;
    }
    // After an eviction the list is back to 15 entries, so the new entry lands at index 15.
    entries_.push_back(entry);
    return entries_.size() - 1;
}

void SavedReceivers::setName(size_t i, std::string_view name) {
    entries_[i].name = printable_line(name);
}

std::optional<size_t> SavedReceivers::findAddress(std::string_view address) const {
    for (size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].address == address) return i;
    return std::nullopt;
}

std::string SavedReceivers::format() const {
    std::string out;
    for (size_t i = 0; i < entries_.size(); ++i) {
        if (i) out += '\n';
        out += entries_[i].name + '\t' + entries_[i].address + '\t' + entries_[i].deviceId;
    }
    return out;
}

SavedReceivers SavedReceivers::parse(std::string_view text) {
    SavedReceivers list;
    size_t pos = 0;
    // The limit counts kept entries, not lines read, so skipped lines without a TAB do not use up
    // any of the 16 places.
    while (pos <= text.size() && list.entries_.size() < kMaxEntries) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const size_t tab = line.find('\t');
        if (tab != std::string_view::npos) {
            ReceiverEntry e;
            // A list stored by an older version may hold raw names.
            e.name = printable_line(line.substr(0, tab));
            const std::string_view rest = line.substr(tab + 1);
            const size_t second = rest.find('\t');
            e.address = printable_line(rest.substr(0, second));
            if (second != std::string_view::npos)
                e.deviceId = printable_line(rest.substr(second + 1));
            list.entries_.push_back(std::move(e));
        }
        if (end == text.size()) break;
    }
    return list;
}

}  // namespace zel
