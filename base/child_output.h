#pragma once

// Private to base/: the part of ChildProcess both OS files share, collecting a
// child's standard output and error on one reader thread per stream.

#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "base/process.h"

namespace zel {

class ChildProcess::Output {
  public:
    // Reads the next chunk of a stream into buffer; 0 when the stream ended
    // (every writer closed it) or reading failed.
    using ReadChunk = std::function<size_t(char* buffer, size_t size)>;

    Output() = default;
    ~Output() { join(); }
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    // Starts a thread that appends what read gives to the error text (error
    // true) or the output text until the stream ends, then calls close, which
    // releases the reading end. At most one stream of each kind.
    void collect(bool error, ReadChunk read, std::function<void()> close);
    // Waits until both streams ended.
    void join();
    std::string text(bool error);

  private:
    std::thread outReader_, errReader_;
    std::mutex lock_;  // out_, err_
    std::string out_, err_;
};

}  // namespace zel
