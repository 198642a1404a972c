#pragma once

// Private to base/: the part of ChildProcess both OS files share, collecting a
// child's standard output and error on one reader thread per stream.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/process.h"

namespace zel {

class ChildProcess::Output {
  public:
    // Reads the next chunk of a stream into buffer; 0 when the stream ended
    // (every writer closed it) or reading failed.
    using ReadChunk = std::function<size_t(char* buffer, size_t size)>;

    Output();
    // Readers still running are left to end on their own (see finish).
    ~Output();
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    // Starts a thread that appends what read gives to the error text (error
    // true) or the output text until the stream ends, then calls close, which
    // releases the reading end.
    void collect(bool error, ReadChunk read, std::function<void()> close);
    // Waits at most limit until every stream ended; true when they all did.
    // A stream still open then (a process the child started can hold the
    // pipe long after the child ended) is left to its reader thread, which
    // shares the texts and ends with the stream; a later call does not wait.
    bool finish(std::chrono::milliseconds limit);
    std::string text(bool error) const;

  private:
    // Shared with the reader threads, which may outlive this object.
    struct Texts {
        std::mutex lock;  // every member
        std::condition_variable ended;
        int open = 0;  // streams not at their end yet
        std::string out, err;
    };
    std::shared_ptr<Texts> texts_;
    std::vector<std::thread> readers_;
};

}  // namespace zel
