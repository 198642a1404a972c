// A small program for process tests. "echo CODE ARGS..." prints each argument
// on its own line, "done" on standard error and exits with CODE; "sleep" waits
// until it is killed (two minutes at most); "hold-output FOLDER" leaves a copy of itself ("held
// FOLDER") holding its output open until the test releases it (see
// tests/support/output_holder.h), prints "holder started" and exits with 0.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/fs.h"
#include "base/process.h"
#include "tests/support/output_holder.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args = zel::utf8_command_line(argc, argv);
    if (args.size() >= 3 && args[1] == "echo") {
        for (size_t i = 3; i < args.size(); ++i) std::printf("%s\n", args[i].c_str());
        std::fprintf(stderr, "done\n");
        return std::atoi(args[2].c_str());
    }
    if (args.size() >= 3 && args[1] == "hold-output") {
        if (!zel::start_sharing_standard_handles(zel::executable_path(), {"held", args[2]})) {
            return 98;
        }
        std::printf("holder started\n");
        return 0;
    }
    if (args.size() >= 3 && args[1] == "held") {
        zel::hold_until_released(zel::path_from_utf8(args[2]));
        return 0;
    }
    if (args.size() >= 2 && args[1] == "sleep") {
        // Until killed; one that a test failed to kill must not outlive the
        // test run (it would hold the runner's output open).
        std::this_thread::sleep_for(std::chrono::minutes(2));
        return 97;
    }
    return 99;
}
