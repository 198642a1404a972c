#pragma once

// The reference receivers of receiver_fleet.txt for tests of the host's
// receiver requests. On Linux the first test that needs them starts them (and
// the last stops them); under Wine they are Linux programs started around
// the test program by with_receiver_fleet.sh, which sets
// ZEL_TEST_RECEIVER_FLEET=running.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/net.h"
#include "base/process.h"
#include "tests/support/engine_process.h"

namespace zel {

class ReceiverFleet {
  public:
    // Empty when the receivers answer, else why not.
    static std::string ensure() {
        const char* given = std::getenv("ZEL_TEST_RECEIVER_FLEET");
        if (given && std::string(given) == "running") return "";
#ifdef _WIN32
        return "the receiver fleet runs only around the Windows tests "
               "(tests/support/with_receiver_fleet.sh); run them with ctest";
#else
        return instance().start();
#endif
    }
    static void stop() {
        instance().children_.clear();
    }

  private:
    static ReceiverFleet& instance() {
        static ReceiverFleet fleet;
        return fleet;
    }

    static bool answers(uint32_t address) {
        net::Socket s = net::tcp_socket();
        return s.valid() && net::connect(s, {address, 28000}, 200);
    }

    std::string start() {
        if (!children_.empty()) return "";
        std::ifstream file(ZEL_RECEIVER_FLEET_FILE);
        if (!file) return std::string("cannot read ") + ZEL_RECEIVER_FLEET_FILE;
        std::string line;
        while (std::getline(file, line)) {
            std::istringstream words(line);
            std::string address;
            if (!(words >> address) || address[0] == '#') continue;
            std::vector<std::string> args{"--tv", "--listen", address};
            for (std::string w; words >> w;) args.push_back(w);
            auto child = std::make_unique<ChildProcess>();
            ChildProcess::Options options;
            options.captureOutput = true;
            if (!child->start(sibling_binary("zel-receiver"), args, options)) {
                return "zel-receiver did not start: " + child->error();
            }
            uint32_t ip = 0;
            net::parse_ipv4(address, ip);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (!answers(ip)) {
                if (!child->running() || std::chrono::steady_clock::now() > deadline) {
                    return "the receiver on " + address +
                           " did not answer: " + child->standardError();
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            children_.push_back(std::move(child));
        }
        return "";
    }

    std::vector<std::unique_ptr<ChildProcess>> children_;
};

}  // namespace zel
