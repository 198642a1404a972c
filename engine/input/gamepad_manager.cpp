/*
 * Chooses a gamepad backend from a setting and owns it behind one mutex. initialise brings the
 * backend up once and may replace it with the named fallback. Every public method holds lock_ for
 * the whole call and forwards to the current backend.
 */
#include "engine/input/gamepad_manager.h"

#include <cctype>
#include <cstring>

namespace zel {

namespace {
// The value is read into a buffer of this many characters, terminator included.
constexpr size_t kSettingBuffer = 32;
}  // namespace

std::string gamepad_backend_setting(const char* value, const char* defaultName) {
    // Falls back to the default when the value is null or empty, or is 32 or more characters long.
    // So 31 characters are accepted, while 32 are rejected.
    if (value == nullptr || *value == 0 || std::strlen(value) >= kSettingBuffer) return defaultName;
    std::string setting(value);
    // Casting to unsigned char first keeps tolower defined for bytes above 127.
    for (char& c : setting) c = char(std::tolower(static_cast<unsigned char>(c)));
    return setting;
}

GamepadBackendChoice windows_gamepad_choice(const std::string& setting) {
    if (setting == "zel") return {"zel", ""};
    // Any value other than "zel" selects "vigem", but only an exact "vigem" gets "zel" as its
    // fallback.
    return {"vigem", setting == "vigem" ? "zel" : ""};
}

GamepadBackendChoice linux_gamepad_choice(const std::string&) {
    return {"uinput", ""};
}

// The backend is made at once from choice.backend but not refreshed until initialise(). Before
// that, calls report its unrefreshed state.
GamepadManager::GamepadManager(const GamepadBackendChoice& choice, GamepadBackendMaker make)
    : backend_(make(choice.backend)), fallback_(choice.fallback), make_(std::move(make)) {}

void GamepadManager::initialise() {
    std::lock_guard<std::mutex> g(lock_);
    if (initialised_) return;
    // Set before refreshing, so later calls never retry, even when the first found no driver.
    initialised_ = true;
    backend_->refresh();
    if (backend_->isAvailable() || fallback_.empty()) return;
    // The fallback is made only when the primary is unreachable. An unreachable fallback is
    // discarded when this scope ends, and the primary stays current.
    std::unique_ptr<GamepadBackend> other = make_(fallback_);
    other->refresh();
    if (other->isAvailable()) backend_ = std::move(other);
}

bool GamepadManager::submit(const RemoteInputEvent& event) {
    std::lock_guard<std::mutex> g(lock_);
    return backend_->submit(event);
}

void GamepadManager::resetAll() {
    std::lock_guard<std::mutex> g(lock_);
    backend_->resetAll();
}

bool GamepadManager::isAvailable() {
    std::lock_guard<std::mutex> g(lock_);
    return backend_->isAvailable();
}

std::string GamepadManager::statusMessage() {
    std::lock_guard<std::mutex> g(lock_);
    return backend_->statusMessage();
}

std::string GamepadManager::backendName() {
    std::lock_guard<std::mutex> g(lock_);
    return backend_->name();
}

}  // namespace zel
