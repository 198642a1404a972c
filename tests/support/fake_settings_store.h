/*
 * Keeps settings in two in-memory maps, one for text and one for numbers, so a test can preset or
 * inspect what the code stored. A name lives separately in each map: writing it as text leaves a
 * number of the same name in place, and remove clears it from both. Every write and remove reports
 * success.
 */
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "host/core/settings_store.h"

namespace zel {

// The settings store in memory, behind the production interface.
class FakeSettingsStore : public SettingsStore {
  public:
    std::optional<std::string> readText(std::string_view name) override {
        const auto it = texts.find(std::string(name));
        if (it == texts.end()) return std::nullopt;
        return it->second;
    }
    std::optional<uint32_t> readNumber(std::string_view name) override {
        const auto it = numbers.find(std::string(name));
        if (it == numbers.end()) return std::nullopt;
        return it->second;
    }
    bool writeText(std::string_view name, std::string_view value) override {
        texts[std::string(name)] = std::string(value);
        return true;
    }
    bool writeNumber(std::string_view name, uint32_t value) override {
        numbers[std::string(name)] = value;
        return true;
    }
    bool remove(std::string_view name) override {
        texts.erase(std::string(name));
        numbers.erase(std::string(name));
        return true;
    }

    std::map<std::string, std::string> texts;
    std::map<std::string, uint32_t> numbers;
};

}  // namespace zel
