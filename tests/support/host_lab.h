#pragma once

// What the end-to-end tests of the host front end share: the programs, a
// started program that is killed when the test ends, and a fixture with
// private settings folders and two network namespaces (the PC and the TV)
// joined by a veth pair.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/process.h"
#include "tests/support/engine_process.h"
#include "tests/support/netns.h"
#include "tests/support/receiver_run.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace zel {

inline std::string host_binary() {
    return path_to_utf8(sibling_binary("zel-stream-host"));
}
inline std::string receiver() {
    return path_to_utf8(receiver_binary());
}

inline bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A started program that is killed when the test ends.
class Running {
  public:
    bool start(const std::string& program, const std::vector<std::string>& args) {
        ChildProcess::Options options;
        options.captureOutput = true;
        return child_.start(program, args, options);
    }
    ChildProcess& child() { return child_; }
    std::string out() { return child_.standardOutput(); }
    std::string err() { return child_.standardError(); }
    bool waitFor(const std::string& text, bool onStderr, int timeoutMs) {
        return eventually(
                   [&] { return contains(onStderr ? err() : out(), text) || !child_.running(); },
                   timeoutMs) &&
               contains(onStderr ? err() : out(), text);
    }
    ~Running() { child_.kill(); }

  private:
    ChildProcess child_;
};

class HostLabTest : public ::testing::Test {
  protected:
    // subnet: the first three parts of the link's addresses; the PC is .1,
    // the TV .2.
    explicit HostLabTest(std::string subnet) : subnet_(std::move(subnet)) {}

    void SetUp() override {
        env_.set("XDG_CONFIG_HOME", path_to_utf8(dir_.path() / "config"));
        env_.set("XDG_DATA_HOME", path_to_utf8(dir_.path() / "data"));
        env_.set("LANG", "C");  // English texts
        env_.unset("LC_ALL");
        env_.unset("LC_MESSAGES");
    }

    // A host namespace and a receiver namespace on the subnet.
    void twoNamespaces() {
        host_ = lab_.add("h");
        tv_ = lab_.add("r");
        lab_.link(host_, "h1", subnet_ + ".1/24", tv_, "r1", subnet_ + ".2/24");
        ASSERT_EQ(lab_.error(), "");
    }

    std::string subnet_;
    TempDir dir_;
    ScopedEnv env_;
    NetnsLab lab_;
    std::string host_, tv_;
};

}  // namespace zel
