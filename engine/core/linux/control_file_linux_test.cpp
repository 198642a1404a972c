// The control file's path is the host's to choose and anyone's to replace:
// a FIFO there must not stop the session thread that reads it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "engine/core/control_file.h"
#include "tests/support/temp_dir.h"

namespace zel {
namespace {

TEST(ControlFileLinux, AFifoAtThePathKeepsThePreviousValuesWithoutWaiting) {
    TempDir dir;
    const auto path = dir.path() / "control.json";
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    const ControlValues previous{0.25f, true, true};
    auto read = std::async(std::launch::async, [&] { return readControl(path, previous); });
    const bool returned = read.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
    if (!returned) {
        // Lets a reader stuck in open() go, so the test ends.
        const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) ::close(writer);
    }
    EXPECT_TRUE(returned) << "readControl waited for a writer";
    EXPECT_EQ(read.get(), previous);
}

}  // namespace
}  // namespace zel
