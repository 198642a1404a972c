// zel-hostile-load: the load and flood sides of scripts/hostile-bench.sh,
// against an engine already running on loopback (inside the script's
// network namespace). Every mode prints its figures; none asserts.
//
//   connect --status FILE [--idle 2000] [--trickle 200] [--attempts 30]
//       idle connections that send nothing (paced over the run) and trickling
//       ones (a byte every 500 ms) while a real receiver connects every 2 s;
//       prints how long each took to be streaming.
//   flood --status FILE --engine-pid PID [--rate 200000] [--seconds 10]
//       a real receiver streams; junk datagrams at the engine's UDP sockets
//       for the given time; prints the rate reached, the engine's frame rate
//       and CPU before and during the flood, and what the receiver saw.
//   control-file --status FILE --control FILE [--seconds 60]
//       a real receiver streams while the control file is replaced with junk
//       in a loop; prints status reads, invalid ones and the frame rate.
//   control --host-pid PID [--rate 200000] [--seconds 10] [--silent 300]
//           [--trickle 100] [--oversized 8]
//       junk datagrams at the host control service's UDP port 48301 while
//       TCP connections send nothing, trickle a byte every 500 ms or send
//       oversized lines; real discovers, network tests and start requests
//       meanwhile, one after the other: how many were answered, how fast,
//       and the host's CPU before and during the flood.
//   watch --status FILE [--seconds 120]
//       the frame rate and bitrate the status file shows over a run.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/net.h"
#include "base/process.h"
#include "engine/protocol/packets.h"
#include "tests/support/file_torture.h"
#include "tests/support/hostile_peers.h"
#include "tests/support/receiver_run.h"
#include "tests/support/status_watcher.h"

using namespace zel;
using Clock = std::chrono::steady_clock;

namespace {

// The engine all modes but control aim at: loopback port 48300, where both the idle and trickling
// TCP peers connect.
constexpr net::Ipv4Endpoint kEngine{net::kLoopbackAddress, 48300};

// Reads argv from index 2 as key/value pairs, since argv[1] is the mode; a repeated key keeps its
// last value, and a trailing key with no value is dropped, so "flood --rate 5 --seconds" gives
// only --rate.
std::map<std::string, std::string> options(int argc, char** argv) {
    std::map<std::string, std::string> o;
    for (int i = 2; i + 1 < argc; i += 2) o[argv[i]] = argv[i + 1];
    return o;
}

// A missing key gives the fallback, but a present value that atof cannot parse gives 0, not the
// fallback.
double number(const std::map<std::string, std::string>& o, const std::string& key,
              double fallback) {
    const auto it = o.find(key);
    return it == o.end() ? fallback : std::atof(it->second.c_str());
}

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

struct Spread {
    double min = 0, median = 0, p95 = 0, max = 0, mean = 0;
};
// Takes the samples by value so sorting leaves the caller's vector as it was; an empty vector
// gives all zeros. The median is the upper middle for an even count, and p95 is index floor(n *
// 0.95) clamped to the last: with 10 samples the median is v[5] and p95 is v[9], the maximum; with
// 30, p95 is v[28].
Spread spread(std::vector<double> v) {
    Spread s;
    if (v.empty()) return s;
    std::sort(v.begin(), v.end());
    s.min = v.front();
    s.max = v.back();
    s.median = v[v.size() / 2];
    s.p95 = v[std::min(v.size() - 1, size_t(double(v.size()) * 0.95))];
    for (const double x : v) s.mean += x;
    s.mean /= double(v.size());
    return s;
}

// Connections that send nothing, opened at a steady pace and held until
// the engine closes them.
class IdlePeers {
  public:
    // The thread starts only in the constructor body, so every member it reads is already
    // initialized.
    IdlePeers(int count, double perSecond) : count_(count), perSecond_(perSecond) {
        thread_ = std::thread([this] { run(); });
    }
    // Stops the pacing loop, which sees the flag within one 10 ms poll, and waits for it before
    // the members go away.
    ~IdlePeers() {
        stop_ = true;
        thread_.join();
    }
    uint64_t opened() const { return opened_; }
    uint64_t closedByEngine() const { return closed_; }

  private:
    void run() {
        std::vector<net::Socket> open;
        const auto start = Clock::now();
        while (!stop_) {
            // The number of connects due by now; at 33.3 a second, after 3 s this is 99, and it
            // never passes count_.
            const auto due = uint64_t(seconds_since(start) * perSecond_);
            while (opened_ < std::min<uint64_t>(due, uint64_t(count_))) {
                net::Socket s = net::tcp_socket();
                // Non-blocking, so an in-progress connect does not hold up the loop; connect's
                // result is not checked.
                net::set_nonblocking(s, true);
                sockaddr_in a{};
                a.sin_family = AF_INET;
                a.sin_addr.s_addr = htonl(kEngine.address);
                a.sin_port = htons(kEngine.port);
                ::connect(s.native(), reinterpret_cast<const sockaddr*>(&a), sizeof a);
                open.push_back(std::move(s));
                ++opened_;
            }
            std::vector<pollfd> fds;
            for (const auto& s : open) fds.push_back({s.native(), POLLIN, 0});
            ::poll(fds.data(), fds.size(), 10);
            // Walks backwards so erasing an entry never shifts one not yet visited.
            for (size_t i = fds.size(); i-- > 0;) {
                // These peers send nothing, so any readable, hang-up or error event is taken as
                // the engine closing the connection; a connect that fails reports POLLERR and is
                // counted the same way.
                if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                    ++closed_;
                    open.erase(open.begin() + ptrdiff_t(i));
                }
            }
        }
    }
    const int count_;
    const double perSecond_;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> opened_{0}, closed_{0};
    std::thread thread_;
};

int connect_mode(const std::map<std::string, std::string>& o) {
    const std::filesystem::path status = o.at("--status");
    const int idle = int(number(o, "--idle", 2000));
    const int trickle = int(number(o, "--trickle", 200));
    const int attempts = int(number(o, "--attempts", 30));
    const double gap = number(o, "--gap-seconds", 2);
    StatusWatcher watcher(status);
    TricklingPeers trickling(kEngine, trickle, 500);
    // The idle connects are spread over the attempts, so each attempt meets
    // some of them.
    IdlePeers idlePeers(idle, idle / std::max(1.0, attempts * gap));
    std::this_thread::sleep_for(std::chrono::seconds(3));  // the churn is under way

    std::vector<double> times;
    int failed = 0;
    for (int i = 0; i < attempts; ++i) {
        const auto start = Clock::now();
        // Each receiver streams for 0.3 s and is given at most 30 s.
        const RunResult r = run_and_capture(receiver_binary(), {"--duration", "0.3"}, 30000);
        std::optional<double> at;
        // Takes the first streaming state written at or after this attempt began, so the time
        // counts the receiver's whole start.
        for (const auto& s : watcher.seen()) {
            if (s.state == "streaming" && s.at >= start && !at) {
                at = std::chrono::duration<double>(s.at - start).count();
            }
        }
        // An attempt fails if the receiver exits non-zero or the engine never reports streaming
        // for it.
        if (r.exitCode != 0 || !at) {
            ++failed;
            std::printf("attempt %2d: FAILED (exit %d) %s\n", i + 1, r.exitCode, r.err.c_str());
        } else {
            times.push_back(*at);
            std::printf("attempt %2d: streaming after %.3f s\n", i + 1, *at);
        }
        std::fflush(stdout);
        // Attempts start every gap seconds from the previous start; one that took longer than the
        // gap is followed at once.
        std::this_thread::sleep_until(start + std::chrono::milliseconds(int(gap * 1000)));
    }
    const Spread s = spread(times);
    std::printf(
        "connect load: %d of %d receivers served, time to streaming min %.3f median %.3f "
        "p95 %.3f max %.3f s\n",
        attempts - failed, attempts, s.min, s.median, s.p95, s.max);
    std::printf(
        "  idle connects %llu (closed by the engine %llu), trickling connects %llu "
        "(cut off %llu, %llu bytes)\n",
        static_cast<unsigned long long>(idlePeers.opened()),
        static_cast<unsigned long long>(idlePeers.closedByEngine()),
        static_cast<unsigned long long>(trickling.connects()),
        static_cast<unsigned long long>(trickling.dropped()),
        static_cast<unsigned long long>(trickling.bytesSent()));
    // Any failed attempt makes the exit code 1.
    return failed == 0 ? 0 : 1;
}

int flood_mode(const std::map<std::string, std::string>& o) {
    const std::filesystem::path status = o.at("--status");
    const int pid = int(number(o, "--engine-pid", 0));
    const double rate = number(o, "--rate", 200000);
    const double seconds = number(o, "--seconds", 10);
    StatusPoller poller(status);
    ChildProcess receiver;
    ChildProcess::Options childOptions;
    childOptions.captureOutput = true;
    // The receiver must outlast the baseline and flood windows plus startup: 2 * 10 + 4 = 24 s by
    // default.
    receiver.start(receiver_binary(),
                   {"--duration", std::to_string(2 * seconds + 4), "--no-decode"}, childOptions);
    // Gives the receiver time to start streaming before the engine's UDP ports are looked up.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const std::vector<uint16_t> ports = udp_ports_of(pid);
    std::printf("engine %d UDP ports:", pid);
    for (const auto p : ports) std::printf(" %u", unsigned(p));
    std::printf("\n");
    // With no UDP ports found there is nothing to flood.
    if (ports.empty()) return 1;

    // The count of fps samples so far marks where the baseline window begins; fpsMiddle below
    // marks where it ends.
    const size_t fpsBefore = poller.fps().size();
    const double cpu0 = cpu_seconds(pid);
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(int(seconds * 1000)));
    // CPU as a percentage of one core: 0.5 s of CPU over 10 s of wall time gives 5.
    const double baselineCpu = (cpu_seconds(pid) - cpu0) / seconds_since(t0) * 100;
    const size_t fpsMiddle = poller.fps().size();

    uint64_t sent = 0;
    double floodSeconds = 0, floodCpu = 0;
    {
        const double cpu1 = cpu_seconds(pid);
        const auto t1 = Clock::now();
        Flood flood(ports, rate);
        std::this_thread::sleep_for(std::chrono::milliseconds(int(seconds * 1000)));
        sent = flood.sent();
        floodSeconds = seconds_since(t1);
        floodCpu = (cpu_seconds(pid) - cpu1) / floodSeconds * 100;
    }
    // Waits up to 30 s for the receiver so its output is complete before its summary is read.
    receiver.wait(30000);
    const auto fps = poller.fps();
    // The first sample of each window is skipped, as it may straddle the boundary; the min keeps
    // each range from starting past its end.
    const Spread before = spread({fps.begin() + ptrdiff_t(std::min(fpsBefore + 1, fpsMiddle)),
                                  fps.begin() + ptrdiff_t(fpsMiddle)});
    const Spread during =
        spread({fps.begin() + ptrdiff_t(std::min(fpsMiddle + 1, fps.size())), fps.end()});
    const std::string summary = receiver.standardOutput();
    std::printf("flood: %llu junk datagrams in %.1f s = %.0f a second (asked %.0f)\n",
                static_cast<unsigned long long>(sent), floodSeconds, double(sent) / floodSeconds,
                rate);
    std::printf("  engine fps before: min %.1f mean %.1f; during: min %.1f mean %.1f\n", before.min,
                before.mean, during.min, during.mean);
    std::printf("  engine CPU (%% of one core) before %.1f, during %.1f\n", baselineCpu, floodCpu);
    // wait(0) gives the exit code again, or -1 if the receiver has not ended.
    std::printf("  receiver: exit %d, %s frames at %s fps, clock synced %s, rtt %s ms\n",
                receiver.wait(0).value_or(-1), json_field(summary, "framesReceived").c_str(),
                json_field(summary, "receivedFps").c_str(),
                json_field(summary, "clockSynced").c_str(), json_field(summary, "rttMs").c_str());
    std::printf("  status reads %llu, invalid %llu\n",
                static_cast<unsigned long long>(poller.reads()),
                static_cast<unsigned long long>(poller.invalid()));
    // Flood mode only reports; once ports are found it always returns 0.
    return 0;
}

int control_file_mode(const std::map<std::string, std::string>& o) {
    const std::filesystem::path status = o.at("--status");
    const std::filesystem::path control = o.at("--control");
    const double seconds = number(o, "--seconds", 60);
    // The control file starts out valid before the receiver connects.
    atomic_replace_file(control, kGoodControl);
    StatusPoller poller(status);
    ChildProcess receiver;
    ChildProcess::Options childOptions;
    childOptions.captureOutput = true;
    receiver.start(receiver_binary(), {"--duration", std::to_string(seconds + 4), "--no-decode"},
                   childOptions);
    // After 3 s the stream should be established, so from now on the poller flags wrong values.
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    poller.expectGoodValues();
    // A fixed seed makes the sequence of junk versions the same on every run.
    std::mt19937 random(11);
    int replaced = 0, rounds = 0;
    const auto start = Clock::now();
    while (seconds_since(start) < seconds) {
        // Each round adds the number of versions it wrote to the total.
        replaced += replace_control_file_with_junk(control, 50, random);
        ++rounds;
    }
    const int exitCode = receiver.wait(30000).value_or(-1);
    const Spread fps = spread(poller.fps());
    std::printf(
        "control file: %d versions in %d rounds over %.0f s; status reads %llu (every "
        "5 ms), invalid %llu, streaming %llu, with wrong values %llu\n",
        replaced, rounds, seconds, static_cast<unsigned long long>(poller.reads()),
        static_cast<unsigned long long>(poller.invalid()),
        static_cast<unsigned long long>(poller.streaming()),
        static_cast<unsigned long long>(poller.wrongValues()));
    std::printf("  engine fps min %.1f mean %.1f; receiver exit %d, %s fps\n", fps.min, fps.mean,
                exitCode, json_field(receiver.standardOutput(), "receivedFps").c_str());
    if (!poller.firstProblem().empty())
        std::printf("  first problem: %s\n", poller.firstProblem().substr(0, 300).c_str());
    // Any invalid status read or wrong value fails the run.
    return poller.invalid() == 0 && poller.wrongValues() == 0 ? 0 : 1;
}

int control_mode(const std::map<std::string, std::string>& o) {
    const int pid = int(number(o, "--host-pid", 0));
    const double rate = number(o, "--rate", 200000);
    const double seconds = number(o, "--seconds", 10);
    constexpr net::Ipv4Endpoint kService{net::kLoopbackAddress, 48301};
    // The host must answer before anything else, or the figures would mean nothing.
    if (!timed_discover(kService, 2000)) {
        std::fprintf(stderr, "zel-hostile-load: the host does not answer a discover\n");
        return 1;
    }
    const double cpu0 = cpu_seconds(pid);
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    // Idle CPU is measured over 2 s before any junk is sent.
    const double idleCpu = (cpu_seconds(pid) - cpu0) / seconds_since(t0) * 100;

    std::vector<double> discovers, tests, starts;
    int discoversSent = 0, testsSent = 0, startsSent = 0;
    uint64_t junk = 0, silentConnects = 0, oversized = 0, oversizedAnswered = 0, trickled = 0,
             trickleConnects = 0;
    double floodSeconds = 0, floodCpu = 0;
    {
        const double cpu1 = cpu_seconds(pid);
        const auto t1 = Clock::now();
        Flood flood({kService.port}, rate);
        ControlJunkPeers peers(kService, int(number(o, "--silent", 300)),
                               int(number(o, "--oversized", 8)));
        TricklingPeers trickling(kService, int(number(o, "--trickle", 100)), 500);
        // Lets the flood and junk peers get going before the first real request.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // under way
        // The real requests go one after another, each waiting for its answer or its timeout; each
        // one that is answered adds its time in seconds.
        while (seconds_since(t1) < seconds) {
            ++discoversSent;
            if (const auto d = timed_discover(kService, 1000)) discovers.push_back(*d);
            ++testsSent;
            if (const auto n = timed_request(kService, kControlNetworkTest,
                                             "{\"contentLength\":65536}\n", 5000)) {
                tests.push_back(*n);
            }
            ++startsSent;
            if (const auto c = timed_request(kService, kControlStartRequest,
                                             "{\"status\":\"code_required\"}\n", 8000)) {
                starts.push_back(*c);
            }
        }
        // Counters are read while the flood and peers still exist, and the CPU figure covers the
        // whole scope.
        junk = flood.sent();
        silentConnects = peers.silentConnects();
        oversized = peers.oversizedSent();
        oversizedAnswered = peers.answered();
        trickled = trickling.bytesSent();
        trickleConnects = trickling.connects();
        floodSeconds = seconds_since(t1);
        floodCpu = (cpu_seconds(pid) - cpu1) / floodSeconds * 100;
    }
    // The spreads are in seconds; this prints them in milliseconds.
    const auto ms = [](const Spread& s) {
        char text[160];
        std::snprintf(text, sizeof text, "median %.1f p95 %.1f max %.1f ms", s.median * 1000,
                      s.p95 * 1000, s.max * 1000);
        return std::string(text);
    };
    std::printf("control flood: %llu junk datagrams in %.1f s = %.0f a second (asked %.0f)\n",
                static_cast<unsigned long long>(junk), floodSeconds, double(junk) / floodSeconds,
                rate);
    std::printf(
        "  TCP junk: %llu silent connects, %llu oversized lines (%llu answered), %llu trickling "
        "connects (%llu bytes)\n",
        static_cast<unsigned long long>(silentConnects), static_cast<unsigned long long>(oversized),
        static_cast<unsigned long long>(oversizedAnswered),
        static_cast<unsigned long long>(trickleConnects),
        static_cast<unsigned long long>(trickled));
    std::printf("  real discovers answered %zu of %d, %s\n", discovers.size(), discoversSent,
                ms(spread(discovers)).c_str());
    std::printf("  real network tests (64 KiB) served %zu of %d, %s\n", tests.size(), testsSent,
                ms(spread(tests)).c_str());
    std::printf("  real start requests answered %zu of %d, %s\n", starts.size(), startsSent,
                ms(spread(starts)).c_str());
    std::printf("  host CPU (%% of one core) idle %.1f, during the flood %.1f\n", idleCpu,
                floodCpu);
    // The host must still answer a discover and a network test once the flood and junk peers are
    // gone; a failed discover skips the test.
    const bool after =
        timed_discover(kService, 2000) &&
        timed_request(kService, kControlNetworkTest, "{\"contentLength\":65536}\n", 5000);
    std::printf("  afterwards the host %s\n", after ? "still serves" : "DOES NOT SERVE");
    // Success needs the host still serving and every network test and start request answered;
    // unanswered discovers do not fail the run.
    return after && starts.size() == size_t(startsSent) && tests.size() == size_t(testsSent) ? 0
                                                                                             : 1;
}

int watch_mode(const std::map<std::string, std::string>& o) {
    const std::filesystem::path status = o.at("--status");
    const double seconds = number(o, "--seconds", 120);
    StatusPoller poller(status);
    std::vector<double> bitrates;
    std::string last;
    const auto start = Clock::now();
    while (seconds_since(start) < seconds) {
        // The status is read every 50 ms, and unchanged text is skipped so each write is counted
        // once.
        const std::string text = read_status(status);
        // The first streaming write of a session has no figures yet.
        if (text != last && json_field(text, "state") == "streaming" &&
            json_number(text, "bitrateMbps") > 0) {
            bitrates.push_back(json_number(text, "bitrateMbps"));
        }
        last = text;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const Spread fps = spread(poller.fps());
    const Spread rate = spread(bitrates);
    std::printf(
        "engine status over %.0f s: %zu streaming writes, fps min %.1f mean %.1f; "
        "bitrate min %.2f max %.2f last %.2f Mbps; reads %llu, invalid %llu\n",
        seconds, bitrates.size(), fps.min, fps.mean, rate.min, rate.max,
        bitrates.empty() ? 0.0 : bitrates.back(), static_cast<unsigned long long>(poller.reads()),
        static_cast<unsigned long long>(poller.invalid()));
    // Watch mode only reports and always returns 0.
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Usage errors exit with 2, apart from the 0 or 1 that the modes return.
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: zel-hostile-load connect|flood|control-file|control|watch ...\n");
        return 2;
    }
    // Network startup comes before any mode opens a socket.
    net::startup();
    const std::string mode = argv[1];
    const auto o = options(argc, argv);
    // o.at throws out_of_range for a required option that is missing, and that is caught here as a
    // usage error.
    try {
        if (mode == "connect") return connect_mode(o);
        if (mode == "flood") return flood_mode(o);
        if (mode == "control-file") return control_file_mode(o);
        if (mode == "watch") return watch_mode(o);
        if (mode == "control") return control_mode(o);
    } catch (const std::out_of_range&) {
        std::fprintf(stderr, "zel-hostile-load: a required option is missing\n");
        return 2;
    }
    // A mode that matched none of the names falls through to here.
    std::fprintf(stderr, "zel-hostile-load: unknown mode %s\n", mode.c_str());
    return 2;
}
