/*
 * Holds the platform-neutral parts of process handling: the CPU-share figure, Windows argument
 * quoting, the collector that reads a child's output pipes on background threads, and
 * run_and_capture. The collector shares its texts with each reader thread through a shared
 * pointer, so a reader detached after a time-out can still append safely once the collector is
 * gone.
 */
#include "base/process.h"

#include "base/child_output.h"

namespace zel {

double CpuShareMeter::sample() {
    CpuTimes now;
    if (!read_cpu_times(now)) return 0.0;
    return sample(now);
}

double CpuShareMeter::sample(const CpuTimes& now) {
    double result = 0.0;
    if (havePrevious_ && now.system > previous_.system && now.process >= previous_.process) {
        result =
            100.0 * double(now.process - previous_.process) / double(now.system - previous_.system);
    }
    previous_ = now;
    havePrevious_ = true;
    return result;
}

std::string quote_windows_argument(std::string_view arg) {
    // An empty argument must still be quoted, or it would vanish from the command line.
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) {
        return std::string(arg);
    }
    std::string out = "\"";
    size_t backslashes = 0;
    for (const char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            // Backslashes before a quote are doubled and one more escapes the quote itself, so
            // a\"b becomes "a\\\"b".
            out.append(backslashes * 2 + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out.push_back(c);
    }
    // Trailing backslashes are doubled because the closing quote follows them; backslashes
    // elsewhere stay as they are.
    out.append(backslashes * 2, '\\');
    out.push_back('"');
    return out;
}

ChildProcess::Output::Output() : texts_(std::make_shared<Texts>()) {}

ChildProcess::Output::~Output() {
    // A zero limit never blocks: readers that already ended are joined, the rest detached.
    finish(std::chrono::milliseconds(0));
}

void ChildProcess::Output::collect(bool error, ReadChunk read, std::function<void()> close) {
    {
        std::lock_guard<std::mutex> g(texts_->lock);
        // The open count rises before the thread starts, so finish cannot see zero while a reader
        // has yet to begin.
        ++texts_->open;
    }
    readers_.emplace_back(
        [texts = texts_, error, read = std::move(read), close = std::move(close)] {
            char buffer[4096];
            for (size_t n; (n = read(buffer, sizeof buffer)) > 0;) {
                std::lock_guard<std::mutex> g(texts->lock);
                (error ? texts->err : texts->out).append(buffer, n);
            }
            close();
            std::lock_guard<std::mutex> g(texts->lock);
            --texts->open;
            texts->ended.notify_all();
        });
}

bool ChildProcess::Output::finish(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> l(texts_->lock);
    if (readers_.empty()) return texts_->open == 0;
    // Readers are joined only when all ended within the limit, otherwise detached; the lock is
    // released first, since each reader takes it as it ends.
    const bool ended = texts_->ended.wait_for(l, limit, [this] { return texts_->open == 0; });
    l.unlock();
    for (auto& reader : readers_) {
        if (ended) {
            reader.join();
        } else {
            reader.detach();
        }
    }
    readers_.clear();
    return ended;
}

std::string ChildProcess::Output::text(bool error) const {
    std::lock_guard<std::mutex> g(texts_->lock);
    return error ? texts_->err : texts_->out;
}

std::string ChildProcess::standardOutput() {
    return output_->text(false);
}

std::string ChildProcess::standardError() {
    return output_->text(true);
}

RunResult run_and_capture(const std::filesystem::path& program,
                          const std::vector<std::string>& args, int timeoutMs) {
    RunResult r;
    ChildProcess child;
    ChildProcess::Options options;
    options.captureOutput = true;
    if (!child.start(program, args, options)) {
        r.err = child.error();
        return r;
    }
    r.started = true;
    auto code = child.wait(timeoutMs);
    // After a time-out the child is killed and waited for up to five seconds more, for its exit
    // code and remaining output.
    if (!code) {
        r.timedOut = true;
        child.kill();
        code = child.wait(5000);
    }
    r.exitCode = code.value_or(-1);
    r.out = child.standardOutput();
    r.err = child.standardError();
    return r;
}

}  // namespace zel
