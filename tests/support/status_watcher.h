#pragma once

// Watches the engine's status file the way a host would, for end-to-end
// tests.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/fs.h"
#include "tests/support/engine_process.h"
#include "tests/support/receiver_run.h"

namespace zel {

inline std::string read_status(const std::filesystem::path& path) {
    std::string content;
    read_whole_file(path, content);
    return content;
}

// Every distinct (state, message) pair the status file shows while a session
// runs, with the time it was first seen, polled every 10 ms.
class StatusWatcher {
  public:
    explicit StatusWatcher(std::filesystem::path file)
        : file_(std::move(file)), thread_([this] { loop(); }) {}
    ~StatusWatcher() {
        done_ = true;
        thread_.join();
    }
    struct Seen {
        std::string state, message, json;
        std::chrono::steady_clock::time_point at;
    };
    std::vector<Seen> seen() {
        std::lock_guard<std::mutex> lock(lock_);
        return seen_;
    }
    // The first status with this state and message, if one was seen.
    std::optional<Seen> find(const std::string& state, const std::string& message = "") {
        for (const auto& s : seen())
            if (s.state == state && (message.empty() || s.message == message)) return s;
        return std::nullopt;
    }
    bool waitFor(const std::string& state, const std::string& message, int timeoutMs) {
        return eventually([&] { return find(state, message).has_value(); }, timeoutMs);
    }

  private:
    void loop() {
        std::string last;
        while (!done_) {
            const std::string s = read_status(file_);
            if (!s.empty() && s != last) {
                last = s;
                std::lock_guard<std::mutex> lock(lock_);
                const std::string state = json_field(s, "state"),
                                  message = json_field(s, "message");
                if (seen_.empty() || seen_.back().state != state || seen_.back().message != message)
                    seen_.push_back({state, message, s, std::chrono::steady_clock::now()});
                else
                    seen_.back().json = s;  // keep the latest figures of the same state
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    std::filesystem::path file_;
    std::mutex lock_;
    std::vector<Seen> seen_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

}  // namespace zel
