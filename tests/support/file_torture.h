#pragma once

// Replaces the engine's control file with junk in a loop and watches the
// status file meanwhile, for the file fault test and the long benchmark run.
// The control file alternates between a good version and garbage text,
// random bytes, an empty file, 10 MB without a key, a copy cut short inside
// a key, and a FIFO (moved over the path, as a replaced file would be). Every
// read of the status file, every 5 ms, must be valid JSON, and once the
// good values were applied every streaming status must show them.

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/fs.h"
#include "tests/support/json_check.h"
#include "tests/support/receiver_run.h"

namespace zel {

// The good control file: volume 50 %, muted, no pointer.
inline constexpr const char* kGoodControl =
    "{\"audioVolume\":0.5,\"audioMuted\":true,\"showCursor\":false}";

// Polls the status file every 5 ms on its own thread.
class StatusPoller {
  public:
    explicit StatusPoller(std::filesystem::path file)
        : file_(std::move(file)), thread_([this] { loop(); }) {}
    ~StatusPoller() {
        stop_ = true;
        thread_.join();
    }
    // From now on, every streaming status must show the good values (call
    // once the engine has had a periodic write after the good file).
    void expectGoodValues() { expectGood_ = true; }

    uint64_t reads() const { return reads_; }
    uint64_t invalid() const { return invalid_; }
    uint64_t streaming() const { return streaming_; }
    uint64_t wrongValues() const { return wrong_; }
    std::vector<double> fps() {
        std::lock_guard held(lock_);
        return fps_;
    }
    std::string firstProblem() {
        std::lock_guard held(lock_);
        return problem_;
    }

  private:
    void note(const std::string& what) {
        std::lock_guard held(lock_);
        if (problem_.empty()) problem_ = what;
    }
    void loop() {
        std::string last;
        while (!stop_) {
            std::string text;
            if (read_whole_file(file_, text)) {
                ++reads_;
                if (!JsonCheck::valid(text)) {
                    ++invalid_;
                    note("invalid: " + text);
                } else if (json_field(text, "state") == "streaming") {
                    ++streaming_;
                    if (expectGood_ && (json_field(text, "audioVolumePercent") != "50" ||
                                        json_field(text, "audioMuted") != "true")) {
                        ++wrong_;
                        note("values: " + text);
                    }
                    if (text != last) {
                        std::lock_guard held(lock_);
                        fps_.push_back(json_number(text, "fps"));
                    }
                }
                last = text;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    std::filesystem::path file_;
    std::atomic<bool> stop_{false}, expectGood_{false};
    std::atomic<uint64_t> reads_{0}, invalid_{0}, streaming_{0}, wrong_{0};
    std::mutex lock_;
    std::vector<double> fps_;  // of each new streaming status
    std::string problem_;
    std::thread thread_;
};

// One round of junk at the control file's path, each version held for
// holdMs; returns how many versions were put there.
inline int replace_control_file_with_junk(const std::filesystem::path& path, int holdMs,
                                          std::mt19937& random) {
    const std::string good = kGoodControl;
    std::string bytes(4096, '\0');
    for (auto& b : bytes) b = char(random());
    const std::string versions[] = {
        "not json at all }{ ::: \"audioVolume\" without its colon",
        bytes,
        "",
        std::string(10 << 20, 'x'),
        good.substr(0, good.find("\"audioMuted\"") + 6),  // cut inside the second key
    };
    int count = 0;
    for (const auto& version : versions) {
        atomic_replace_file(path, version);
        ++count;
        std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
    }
    // A FIFO moved over the path: nobody ever writes to it.
    std::filesystem::path fifo = path;
    fifo += ".fifo";
    std::filesystem::remove(fifo);
    if (::mkfifo(fifo.c_str(), 0600) == 0) {
        std::filesystem::rename(fifo, path);
        ++count;
        std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
        std::filesystem::remove(path);
    }
    atomic_replace_file(path, good);
    ++count;
    std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
    return count;
}

}  // namespace zel
