#pragma once

// Network namespaces joined by veth pairs, for tests that search or cast
// across real (virtual) Ethernet links without touching the machine's own
// interfaces. Names are unique per process and object; every namespace is
// deleted when the object goes away, also after a failed assertion. Needs
// root (CAP_SYS_ADMIN and CAP_NET_ADMIN). POSIX only.
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "base/process.h"
#include "tests/support/find_program.h"

namespace zel {

class NetnsLab {
  public:
    NetnsLab() {
        static std::atomic<int> counter{0};
        prefix_ = "zelt" + std::to_string(::getpid()) + "n" + std::to_string(++counter);
        ip_ = find_program("ip");
        if (ip_.empty()) error_ = missing_program("ip", "iproute2");
    }
    ~NetnsLab() {
        for (auto it = names_.rbegin(); it != names_.rend(); ++it) ip({"netns", "del", *it});
    }
    NetnsLab(const NetnsLab&) = delete;
    NetnsLab& operator=(const NetnsLab&) = delete;

    // Empty while every step worked, else the first failure.
    const std::string& error() const { return error_; }

    // A new namespace with its loopback up; its name.
    std::string add(const std::string& role) {
        const std::string name = prefix_ + role;
        if (ip({"netns", "add", name})) names_.push_back(name);
        ip({"-n", name, "link", "set", "lo", "up"});
        return name;
    }

    // A veth pair: ifA in nsA with addressA ("10.1.1.1/24"), ifB in nsB.
    void link(const std::string& nsA, const std::string& ifA, const std::string& addressA,
              const std::string& nsB, const std::string& ifB, const std::string& addressB) {
        ip({"-n", nsA, "link", "add", ifA, "type", "veth", "peer", "name", ifB, "netns", nsB});
        ip({"-n", nsA, "addr", "add", addressA, "dev", ifA});
        ip({"-n", nsB, "addr", "add", addressB, "dev", ifB});
        ip({"-n", nsA, "link", "set", ifA, "up"});
        ip({"-n", nsB, "link", "set", ifB, "up"});
    }

    // The program and arguments that run `program args...` inside ns (ip
    // execs it, so the started process is the program itself).
    const std::string& ipProgram() const { return ip_; }
    std::vector<std::string> in(const std::string& ns, const std::string& program,
                                const std::vector<std::string>& args) const {
        std::vector<std::string> all{"netns", "exec", ns, program};
        all.insert(all.end(), args.begin(), args.end());
        return all;
    }
    RunResult run(const std::string& ns, const std::string& program,
                  const std::vector<std::string>& args, int timeoutMs) const {
        return run_and_capture(ip_, in(ns, program, args), timeoutMs);
    }

  private:
    bool ip(const std::vector<std::string>& args) {
        if (ip_.empty()) return false;
        const RunResult r = run_and_capture(ip_, args, 10000);
        if (r.exitCode != 0 && error_.empty()) {
            std::string line = "ip";
            for (const auto& a : args) line += " " + a;
            error_ = line + " failed: " + r.err;
        }
        return r.exitCode == 0;
    }

    std::string prefix_;
    std::string ip_;
    std::string error_;
    std::vector<std::string> names_;
};

}  // namespace zel
