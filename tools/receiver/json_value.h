#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zel::receiver {

// A strict JSON reader for what the reference receiver is sent (cast and stop
// requests, host replies). Strict on purpose: a host that writes malformed
// JSON is caught here instead of being read leniently. Objects keep their
// members in the order they were written, so tests can check that order.
class JsonValue {
  public:
    enum class Type { Null, Bool, Number, String, Array, Object };

    Type type() const { return type_; }
    bool isObject() const { return type_ == Type::Object; }

    // The member's value, or nullptr when this is not an object or has no such
    // member (the first one wins when a name repeats).
    const JsonValue* find(std::string_view name) const;
    const std::vector<std::pair<std::string, JsonValue>>& members() const { return members_; }
    const std::vector<JsonValue>& items() const { return items_; }

    // Typed reads of a member; nullopt when missing or of another type.
    std::optional<std::string> string(std::string_view name) const;
    std::optional<double> number(std::string_view name) const;
    std::optional<bool> boolean(std::string_view name) const;

    const std::string& text() const { return text_; }
    double numberValue() const { return number_; }
    bool boolValue() const { return bool_; }

    // The whole text must be one JSON value (blanks around it allowed);
    // nullopt for anything else, with why in *error when given.
    static std::optional<JsonValue> parse(std::string_view text, std::string* error = nullptr);

  private:
    friend class JsonParser;
    Type type_ = Type::Null;
    bool bool_ = false;
    double number_ = 0;
    std::string text_;
    std::vector<JsonValue> items_;
    std::vector<std::pair<std::string, JsonValue>> members_;
};

}  // namespace zel::receiver
