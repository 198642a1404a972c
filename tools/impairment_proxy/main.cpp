// zel-impair-proxy: an impairing UDP proxy between the engine and a receiver
// on loopback, for fault tests and benchmark scripts. The receiver connects
// to the proxy's port (zel-receiver --port); everything else follows.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tools/impairment_proxy/impairment_proxy.h"

using namespace zel;
using namespace zel::impair;

namespace {

// Printed to stdout for --help, and to stderr after a usage error.
constexpr const char* kUsage = R"(usage: zel-impair-proxy [options]
  --engine HOST:PORT   the engine (default 127.0.0.1:48300)
  --port N             the proxy's TCP port on 127.0.0.1 (default 48310, 0: any)
  --media IMPAIRMENT   impairment of engine -> receiver datagrams
  --reports IMPAIRMENT impairment of receiver -> engine datagrams
  --phase S:IMPAIRMENT S seconds of IMPAIRMENT in both directions; phases
                       run in order from the start, then everything is off
  --seed N             random seed (default 1)
  --stats-every S      print the counts every S seconds (default 5)
IMPAIRMENT: "off" or key=value pairs joined by commas: loss, burst, burst-length,
  reorder, reorder-delay (ms), duplicate, delay (ms), jitter (ms), rate (bits/s,
  k/M/G), queue (ms). Percentages for loss, burst, reorder and duplicate.
  Example: loss=10,reorder=2,delay=5,jitter=2
Prints "listening on PORT", a JSON line at the start of each phase, one with
the counts every --stats-every seconds, and one at the end (SIGINT or SIGTERM).
)";

// Set only by the handler; the main loop checks it every 50 ms.
volatile std::sig_atomic_t g_stop = 0;
void on_signal(int) {
    g_stop = 1;
}

// `seconds` is how long the phase lasts; `settings` applies to both directions.
struct Phase {
    double seconds;
    ImpairmentSettings settings;
};

std::string counts_json(const ImpairmentCounts& c) {
    // 320 bytes holds the 85 literal characters plus seven counters of up to 20 digits each.
    // bytesSent is not printed.
    char buffer[320];
    std::snprintf(buffer, sizeof buffer,
                  "{\"datagrams\":%llu,\"sent\":%llu,\"lost\":%llu,\"burstLost\":%llu,"
                  "\"rateDropped\":%llu,\"duplicated\":%llu,\"reordered\":%llu}",
                  static_cast<unsigned long long>(c.datagrams),
                  static_cast<unsigned long long>(c.sent), static_cast<unsigned long long>(c.lost),
                  static_cast<unsigned long long>(c.burstLost),
                  static_cast<unsigned long long>(c.rateDropped),
                  static_cast<unsigned long long>(c.duplicated),
                  static_cast<unsigned long long>(c.reordered));
    return buffer;
}

void print_counts(ImpairmentProxy& proxy, double seconds) {
    const auto c = proxy.counts();
    std::printf("{\"seconds\":%.1f,\"connections\":%llu,\"media\":%s,\"reports\":%s}\n", seconds,
                static_cast<unsigned long long>(c.connections), counts_json(c.media).c_str(),
                counts_json(c.reports).c_str());
    // Flushed so that a script reading the output through a pipe sees each line at once.
    std::fflush(stdout);
}

int usage_error(const std::string& message) {
    std::fprintf(stderr, "zel-impair-proxy: %s\n%s", message.c_str(), kUsage);
    // Exit status 1 marks a usage error, separate from 2 for a failed listen.
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    net::Ipv4Endpoint engine{net::kLoopbackAddress, 48300};
    uint16_t port = 48310;
    ImpairmentSettings media, reports;
    std::vector<Phase> phases;
    uint64_t seed = 1;
    double statsEvery = 5;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        // Every option except help takes a value, and ++i consumes it.
        if (i + 1 >= argc) return usage_error(arg + " needs a value");
        const std::string value = argv[++i];
        if (arg == "--engine") {
            const size_t colon = value.find(':');
            if (colon == std::string::npos ||
                !net::parse_ipv4(value.substr(0, colon), engine.address)) {
                return usage_error("--engine wants HOST:PORT");
            }
            // The port is whatever atoi reads after the first colon.
            engine.port = uint16_t(std::atoi(value.c_str() + colon + 1));
        } else if (arg == "--port") {
            port = uint16_t(std::atoi(value.c_str()));
        } else if (arg == "--media" || arg == "--reports") {
            const auto s = parse_impairment(value);
            if (!s) return usage_error("bad impairment " + value);
            (arg == "--media" ? media : reports) = *s;
        } else if (arg == "--phase") {
            const size_t colon = value.find(':');
            const auto s =
                parse_impairment(colon == std::string::npos ? "x" : value.substr(colon + 1));
            if (!s) return usage_error("bad phase " + value);
            // atof reads only the number before the colon.
            phases.push_back({std::atof(value.c_str()), *s});
        } else if (arg == "--seed") {
            seed = std::strtoull(value.c_str(), nullptr, 10);
        } else if (arg == "--stats-every") {
            statsEvery = std::atof(value.c_str());
        } else {
            return usage_error("unknown option " + arg);
        }
    }

    // The handlers are installed before the proxy starts, so a signal at any later point ends the
    // loop cleanly.
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    net::startup();
    ImpairmentProxy proxy(engine, seed);
    // Settings given before start() apply from the first datagram; a first phase replaces them at
    // once.
    proxy.setMedia(media);
    proxy.setReports(reports);
    if (!proxy.start(port)) {
        std::fprintf(stderr, "zel-impair-proxy: cannot listen on port %u\n", unsigned(port));
        return 2;
    }
    // Prints the bound port, which is the one that matters with --port 0.
    std::printf("listening on %u\n", unsigned(proxy.port()));
    std::fflush(stdout);

    const auto start = std::chrono::steady_clock::now();
    auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    size_t phase = 0;
    // The end of the current phase in seconds since start, accumulated. For phases of 10 s and 5
    // s: phase 1 at 0, phase 2 at 10, everything off at 15. Polling every 50 ms can make each
    // switch up to about 50 ms late.
    double phaseEnd = 0;
    double nextStats = statsEvery;
    bool phasesOver = phases.empty();
    while (!g_stop) {
        const double t = elapsed();
        if (!phasesOver && t >= phaseEnd) {
            if (phase < phases.size()) {
                proxy.setMedia(phases[phase].settings);
                proxy.setReports(phases[phase].settings);
                std::printf("{\"seconds\":%.1f,\"phase\":%zu,\"impairment\":\"%s\"}\n", t,
                            phase + 1, describe(phases[phase].settings).c_str());
                std::fflush(stdout);
                phaseEnd += phases[phase].seconds;
                ++phase;
            } else {
                proxy.setMedia({});
                proxy.setReports({});
                std::printf("{\"seconds\":%.1f,\"phase\":\"end\"}\n", t);
                std::fflush(stdout);
                phasesOver = true;
            }
        }
        // A zero or negative --stats-every turns off the periodic lines. nextStats moves in fixed
        // steps, so the schedule does not drift with polling delays.
        if (statsEvery > 0 && t >= nextStats) {
            print_counts(proxy, t);
            nextStats += statsEvery;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The final counts are printed before stop() clears the flows.
    print_counts(proxy, elapsed());
    proxy.stop();
    net::cleanup();
    return 0;
}
