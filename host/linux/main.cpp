// zel-stream-host: the host's command-line front end on Linux. It shares the
// settings store, localisation and engine supervisor with the Windows window.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "base/access_code.h"
#include "base/process.h"
#include "base/text.h"
#include "host/core/engine_supervisor.h"
#include "host/core/folders.h"
#include "host/core/session_token.h"
#include "host/core/settings.h"
#include "host/linux/console_host.h"
#include "host/net/receivers.h"
#include "host/ui/localisation.h"

namespace zel {
namespace {

// Set by SIGINT and SIGTERM through on_interrupt and passed by reference to every ConsoleHost,
// whose loops poll it, as does the engine loop. The cast and receiver-test commands clear it again
// before their stop step, so that step's loop is not ended by the same Ctrl-C.
std::atomic<bool> g_interrupted{false};

// Only stores to the atomic flag. All stopping work happens in the loops that poll it, so the
// handler needs nothing else.
void on_interrupt(int) {
    g_interrupted = true;
}

// run prints this for --help or -h on stdout, and on stderr when no command is given.
const char kUsage[] =
    "Usage: zel-stream-host COMMAND [ARGUMENTS]\n"
    "\n"
    "Commands:\n"
    "  settings list               show every setting and its current value\n"
    "  settings get NAME           show one setting\n"
    "  settings set NAME VALUE     store a setting (numbers: unsigned decimal)\n"
    "  token CODE                  show the session token of a 4-character device code\n"
    "  audio-devices               list the engine's audio outputs (id, name)\n"
    "  engine [OPTIONS]            start the engine with the saved settings and show its\n"
    "                              status every second until Ctrl-C, then stop it\n"
    "      --width N --height N    output size (default 1920 x 1080)\n"
    "      --fps N                 frame rate (default 60)\n"
    "      --bitrate N             target bitrate in Mbps (default 20)\n"
    "      --codec auto|h264|hevc  video codec (default auto)\n"
    "      --fixed-bitrate         turn adaptive bitrate off\n"
    "      --code CODE             device code to use instead of the saved AccessCode\n"
    "  search [ADDRESS]            find receivers: one broadcast to every local subnet,\n"
    "                              replies for 1.75 s, then GET /v1/info to ADDRESS when\n"
    "                              nothing answered; found receivers are saved and the\n"
    "                              selected one is checked with its saved code\n"
    "  pair ADDRESS CODE           check the receiver's code (the receiver's own pairing\n"
    "                              answer first) and save it for that receiver\n"
    "  receivers                   list the saved receivers and whether a code is saved\n"
    "  cast [ADDRESS] [--takeover] cast to ADDRESS (default: the saved TvAddress) with its\n"
    "                              saved code: check it, start the engine with the\n"
    "                              receiver's stream settings, ask it to connect, then\n"
    "                              show the status until the stream ends or Ctrl-C (which\n"
    "                              stops it); --takeover answers yes when another PC\n"
    "                              streams to the receiver\n"
    "  stop [ADDRESS]              ask the receiver to end the stream\n"
    "  serve                       run the control service on port 48301 (receivers find\n"
    "                              this host and ask it to cast) with the live status until\n"
    "                              Ctrl-C\n"
    "  net-test [ADDRESS]          measure the control round trip and the PC-to-receiver\n"
    "                              throughput (a 4 MiB upload) with the receiver's saved\n"
    "                              code, and suggest a maximum target bitrate\n"
    "  receiver-test [ADDRESS] [--seconds N] [--takeover]\n"
    "                              cast and watch the receiver's frame rate, loss, decoder\n"
    "                              queue, temperature and memory for N seconds (default\n"
    "                              180); the profile is verified when it stays healthy, and\n"
    "                              the stream is stopped at the end\n"
    "  audio-analysis [ADDRESS] [--channels auto|2|6|8]\n"
    "                              how the receiver plays multichannel audio: its audio\n"
    "                              path, PCM channels, compressed formats, what the stream\n"
    "                              delivers, a summary and tips (--channels: the audio\n"
    "                              channel choice; default the AudioFormat setting)\n"
    "  speaker-test [ADDRESS] [--channels auto|2|6|8]\n"
    "                              ask the receiver to play a test signal on each channel\n"
    "  --help                      show this text\n"
    "\n"
    "Settings are kept in $XDG_CONFIG_HOME/zel-stream-host (default ~/.config).\n"
    "A search broadcasts to every subnet of every adapter: run it only on a network\n"
    "you mean to search (a test network namespace, say), or name the receiver.\n";

// Every misuse of the command line gives exit status 2. The commands return 1 when the operation
// itself fails, so a script can tell the two apart.
int usage_error(const std::string& message) {
    std::fprintf(stderr, "zel-stream-host: %s\nTry 'zel-stream-host --help'.\n", message.c_str());
    return 2;
}

// Accepts only a whole-string unsigned decimal. from_chars rejects a leading sign or space. ec
// rejects values above UINT32_MAX ("4294967296" fails). ptr == end rejects trailing text: "12x"
// fails even though value already holds 12. Empty text is rejected explicitly.
bool parse_unsigned(const std::string& text, uint32_t& value) {
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return !text.empty() && ec == std::errc() && ptr == end;
}

// Numbers are read with readDword and printed in decimal; text goes through readStringMigrating.
// Each read falls back to the definition's default when the setting is unset.
std::string current_value(HostSettings& settings, const SettingDefinition& d) {
    if (d.isNumber) return std::to_string(settings.readDword(d.name, d.jsonKey, d.numberDefault));
    return settings.readStringMigrating(d.name, d.jsonKey, d.textDefault);
}

// args excludes the word "settings". Each subcommand is matched together with its exact argument
// count, so "get" without a NAME falls through to the final usage error.
int settings_command(HostSettings& settings, const std::vector<std::string>& args) {
    if (args.empty()) return usage_error("settings needs list, get or set");
    if (args[0] == "list" && args.size() == 1) {
        for (const SettingDefinition& d : setting_definitions()) {
            // Columns are padded to 24 and 6 characters; the type column shows "dword" or "text".
            std::printf("%-24s %-6s %s\n", d.name, d.isNumber ? "dword" : "text",
                        current_value(settings, d).c_str());
        }
        return 0;
    }
    if (args[0] == "get" && args.size() == 2) {
        const SettingDefinition* d = find_setting(args[1]);
        if (!d) return usage_error("unknown setting '" + args[1] + "'");
        std::printf("%s\n", current_value(settings, *d).c_str());
        return 0;
    }
    if (args[0] == "set" && args.size() == 3) {
        // The numeric check runs before any write, so a rejected value leaves the stored setting
        // unchanged.
        const SettingDefinition* d = find_setting(args[1]);
        if (!d) return usage_error("unknown setting '" + args[1] + "'");
        bool ok = false;
        if (d->isNumber) {
            uint32_t value = 0;
            if (!parse_unsigned(args[2], value)) {
                return usage_error(std::string(d->name) + " takes an unsigned decimal number");
            }
            ok = settings.store().writeNumber(d->name, value);
        } else {
            ok = settings.store().writeText(d->name, args[2]);
        }
        // A failed write gives status 1 rather than 2, because the command line itself was valid.
        if (!ok) {
            std::fprintf(stderr, "zel-stream-host: could not write %s\n", d->name);
            return 1;
        }
        return 0;
    }
    return usage_error("settings needs list, get NAME or set NAME VALUE");
}

// Only the commands that run until Ctrl-C install this handler. Under the others, SIGINT keeps its
// default action and ends the process at once. sa_flags is zero, so SA_RESTART is not set.
void install_interrupt_handlers() {
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// Every option but --fixed-bitrate takes a value. The missing-value check comes before the name
// check, so a trailing known option such as "--fps" and a trailing unknown word both report
// "unknown engine option".
int engine_command(HostSettings& settings, const std::vector<std::string>& args) {
    StreamProfile profile;
    std::string codeOverride;
    bool haveCode = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--fixed-bitrate") {
            profile.adaptiveBitrate = false;
            continue;
        }
        if (i + 1 >= args.size()) return usage_error("unknown engine option '" + a + "'");
        const std::string& v = args[++i];
        // Selects the profile field a numeric option writes into. It is null for --codec, --code
        // and unknown names, which the branches below handle.
        uint32_t* number = a == "--width"     ? &profile.width
                           : a == "--height"  ? &profile.height
                           : a == "--fps"     ? &profile.fps
                           : a == "--bitrate" ? &profile.bitrateMbps
                                              : nullptr;
        if (number) {
            if (!parse_unsigned(v, *number)) return usage_error(a + " takes a number");
        } else if (a == "--codec") {
            if (v != "auto" && v != "h264" && v != "hevc") {
                return usage_error("--codec takes auto, h264 or hevc");
            }
            profile.videoCodec = v;
        } else if (a == "--code") {
            codeOverride = v;
            haveCode = true;
        } else {
            return usage_error("unknown engine option '" + a + "'");
        }
    }

    const HostFolders folders = default_host_folders();
    EngineSupervisor::Config config;
    config.installFolder = folders.install;
    config.engineFolder = folders.engine;
    // The choices callback re-reads the saved settings every time the supervisor calls it, then
    // applies the --code override on top. It captures settings and the override locals by
    // reference; all of them outlive the supervisor in this frame.
    EngineSupervisor supervisor(config, [&] {
        EngineChoices c = saved_engine_choices(settings);
        if (haveCode) c.accessCode = codeOverride;
        return c;
    });

    // Installed before the engine starts, so a Ctrl-C during startup sets the flag instead of
    // ending the process before stopEngine can run.
    install_interrupt_handlers();

    std::printf("%s\n", text("windows_2").c_str());
    std::fflush(stdout);
    if (!supervisor.startEngine(profile, false)) {
        std::fprintf(stderr, "%s\n", supervisor.lastError().c_str());
        return 1;
    }
    // On a terminal, one status line is rewritten in place with a carriage return and an
    // erase-line escape. Pipes and logs get one line per poll instead.
    const bool tty = ::isatty(STDOUT_FILENO);
    StatusView shown;
    while (!g_interrupted) {
        const StatusView v = supervisor.pollStatus();
        // Only views flagged as updates replace the shown one. The latest header and detail are
        // reprinted each second even when nothing new arrived, and nothing prints until the first
        // update with a header.
        if (v.update) shown = v;
        if (!shown.header.empty()) {
            // In place on a terminal; one line per second otherwise.
            std::printf(tty ? "\r\033[K%s · %s" : "%s · %s\n", shown.header.c_str(),
                        shown.detail.c_str());
            std::fflush(stdout);
        }
        // An engine that exits by itself ends the command with status 1. On a terminal a newline
        // comes first, so the message does not land on the status line.
        if (!supervisor.engineRunning()) {
            std::fprintf(stderr, "%s%s\n", tty ? "\n" : "", text("host_message_152").c_str());
            return 1;
        }
        // Waits out the second between polls in ten 100 ms steps, so Ctrl-C is noticed within
        // about a tenth of a second.
        for (int i = 0; i < 10 && !g_interrupted; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    // Ends the in-place status line before the closing message.
    if (tty) std::printf("\n");
    supervisor.stopEngine();
    std::printf("%s\n", text("host_message_108").c_str());
    return 0;
}

// The parts of a command line: ADDRESS-like words and --flags.
struct Arguments {
    std::vector<std::string> words;
    bool takeover = false;
};

// --takeover counts only when allowTakeover is set. Otherwise it is treated like any other word
// starting with "--" and reported as unknown. Other words, "-x" included, are kept in order, and
// callers check how many there are.
bool split_arguments(const std::vector<std::string>& args, Arguments& out, bool allowTakeover,
                     std::string& error) {
    for (const std::string& a : args) {
        if (a == "--takeover" && allowTakeover) {
            out.takeover = true;
        } else if (a.rfind("--", 0) == 0) {
            error = "unknown option '" + a + "'";
            return false;
        } else {
            out.words.push_back(a);
        }
    }
    return true;
}

int search_command(HostSettings& settings, const std::vector<std::string>& args) {
    Arguments a;
    std::string error;
    if (!split_arguments(args, a, false, error)) return usage_error(error);
    if (a.words.size() > 1) return usage_error("search takes at most one ADDRESS");
    // Default Options: no takeover, full output, the saved audio format. No interrupt handler is
    // installed, so Ctrl-C ends the process directly.
    ConsoleHost host(settings, {}, g_interrupted);
    MainWindowModel& m = host.model();
    m.typeReceiverAddress(a.words.empty() ? "" : a.words[0]);
    m.startSearch();
    // searching() is false right after startSearch when the model started no worker. Per the
    // comment, that happens when no network is usable.
    if (!m.searching()) return 1;  // no usable network
    // runWhileWorking also returns once no worker runs, so the search result below may be missing;
    // a missing result or one that found nothing gives status 1.
    host.runWhileWorking([&] { return host.resultsSeen(WorkerKind::Search) > 0; });
    const WorkerResult* found = host.lastResult(WorkerKind::Search);
    if (!found || !found->discovery.found) return 1;
    // The window checks the selected receiver at once; so does the console.
    host.runWhileWorking([&] { return host.resultsSeen(WorkerKind::Pairing) > 0; });
    return 0;
}

int pair_command(HostSettings& settings, const std::vector<std::string>& args) {
    // args[0] is the address and args[1] the code. The model checks the code; one it will not use
    // starts no worker, the wait ends idle, r stays null and the status is 1.
    if (args.size() != 2) return usage_error("pair needs ADDRESS and CODE");
    ConsoleHost host(settings, {}, g_interrupted);
    MainWindowModel& m = host.model();
    m.chooseAddress(args[0]);
    m.codeEntry().set(args[1]);
    m.startPairingCheck("desktop", false);
    host.runWhileWorking([&] { return host.resultsSeen(WorkerKind::Pairing) > 0; });
    const WorkerResult* r = host.lastResult(WorkerKind::Pairing);
    return r && r->ok ? 0 : 1;
}

int receivers_command(HostSettings& settings, const std::vector<std::string>& args) {
    if (!args.empty()) return usage_error("receivers takes no arguments");
    // The list is parsed from the raw SavedReceivers text; an unset value gives an empty list and
    // the message below.
    const SavedReceivers list = SavedReceivers::parse(settings.readString("SavedReceivers", ""));
    if (list.size() == 0) {
        std::printf("No saved receivers.\n");
        return 0;
    }
    for (size_t i = 0; i < list.size(); ++i) {
        const ReceiverEntry& e = list[i];
        // Each code is looked up by receiver_key; an empty string means none is saved. The printed
        // index starts at 1. Text taken from the store goes through printable_line before it
        // reaches the terminal.
        const std::string code = load_paired_code(settings.store(), receiver_key(e));
        std::printf("%zu  %s%s%s  ·  %s\n", i + 1, printable_line(receiver_display_text(e)).c_str(),
                    e.deviceId.empty() ? "" : "  ·  id ", printable_line(e.deviceId).c_str(),
                    code.empty() ? "no code saved" : ("code " + code).c_str());
    }
    return 0;
}

int cast_command(HostSettings& settings, const std::vector<std::string>& args) {
    Arguments a;
    std::string error;
    if (!split_arguments(args, a, true, error)) return usage_error(error);
    if (a.words.size() > 1) return usage_error("cast takes at most one ADDRESS");
    install_interrupt_handlers();
    // takeover comes from the flag and quiet is off. audioChannels stays empty, so the saved
    // AudioFormat applies.
    ConsoleHost host(settings, {a.takeover, false}, g_interrupted);
    MainWindowModel& m = host.model();
    if (!a.words.empty()) m.chooseAddress(a.words[0]);
    m.startCast(false, "desktop", false);
    // The pairing check, then the cast worker.
    host.runWhileWorking([&] {
        return host.resultsSeen(WorkerKind::Cast) > 0 ||
               (host.resultsSeen(WorkerKind::Pairing) > 0 &&
                !host.lastResult(WorkerKind::Pairing)->ok);
    });
    const WorkerResult* cast = host.lastResult(WorkerKind::Cast);
    // Without a cast result (the model started nothing) or with a failed one, the command returns
    // 1 without following a stream.
    if (!cast || !cast->ok) return 1;
    // Follow the stream: it ends when the engine stops streaming after it
    // streamed, or when the engine goes away.
    bool streamed = false;
    // streamed latches once the engine reports "streaming", so the states before the stream starts
    // do not end the wait. "reconnecting" after streaming counts as still streaming. With no
    // timeout, runUntil returns false only on interruption.
    const bool ended = host.runUntil([&] {
        if (m.engineState() == "streaming") streamed = true;
        if (!host.supervisor().engineRunning()) return true;
        return streamed && m.engineState() != "streaming" && m.engineState() != "reconnecting";
    });
    if (!ended) {
        // Ctrl-C: stop the stream as the stop button does.
        g_interrupted = false;
        m.stopStream();
        host.runUntil([&] { return host.resultsSeen(WorkerKind::Stop) > 0; }, 10000);
    }
    // Failure only when the engine went away without ever streaming. An engine that stopped after
    // streaming, or one still running, gives 0.
    if (!host.supervisor().engineRunning() && !streamed) {
        std::fprintf(stderr, "%s\n", text("host_message_152").c_str());
        return 1;
    }
    return 0;
}

int stop_command(HostSettings& settings, const std::vector<std::string>& args) {
    // args are not split here, so any single word, one starting with "--" included, is taken as
    // the ADDRESS.
    if (args.size() > 1) return usage_error("stop takes at most one ADDRESS");
    ConsoleHost host(settings, {}, g_interrupted);
    MainWindowModel& m = host.model();
    if (!args.empty()) m.chooseAddress(args[0]);
    m.stopStream();
    host.runWhileWorking([&] { return host.resultsSeen(WorkerKind::Stop) > 0; });
    const WorkerResult* r = host.lastResult(WorkerKind::Stop);
    return r && r->ok ? 0 : 1;
}

int serve_command(HostSettings& settings, const std::vector<std::string>& args) {
    Arguments a;
    std::string error;
    if (!split_arguments(args, a, true, error)) return usage_error(error);
    if (!a.words.empty()) return usage_error("serve takes no ADDRESS");
    install_interrupt_handlers();
    // --takeover is handed to ConsoleHost, so a receiver's cast request to a busy receiver is
    // answered Yes instead of asked on the terminal.
    ConsoleHost host(settings, {a.takeover, false}, g_interrupted);
    if (!host.startControlService()) {
        std::fprintf(stderr, "zel-stream-host: cannot open port %u (UDP and TCP)\n",
                     unsigned(kHostControlPort));
        return 1;
    }
    std::printf("Control service on port %u; waiting for receivers (Ctrl-C ends).\n",
                unsigned(kHostControlPort));
    std::fflush(stdout);
    // done() never holds, so this returns only once the interruption flag is set.
    host.runUntil([] { return false; });
    std::printf("%s\n", text("host_message_108").c_str());
    return 0;
}

// The diagnostics commands' words and options.
struct DiagnosticArguments {
    std::vector<std::string> words;
    std::string channels;  // empty: the AudioFormat setting
    int seconds = 180;
    bool takeover = false;
};

// allowSeconds also gates --takeover, since only receiver-test uses both. --channels or --seconds
// where not allowed fall through to "unknown option". At most one word is accepted.
bool split_diagnostic_arguments(const std::vector<std::string>& args, bool allowChannels,
                                bool allowSeconds, DiagnosticArguments& out, std::string& error) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--takeover" && allowSeconds) {
            out.takeover = true;
        } else if ((a == "--channels" && allowChannels) || (a == "--seconds" && allowSeconds)) {
            if (i + 1 >= args.size()) {
                error = a + " needs a value";
                return false;
            }
            const std::string& v = args[++i];
            if (a == "--channels") {
                if (v != "auto" && v != "2" && v != "6" && v != "8") {
                    error = "--channels takes auto, 2, 6 or 8";
                    return false;
                }
                out.channels = v;
            } else {
                uint32_t seconds = 0;
                // Accepts 1 to 3600: "0" and "3601" fail. The value therefore fits an int, and the
                // caller widens it to int64 before multiplying by 1000.
                if (!parse_unsigned(v, seconds) || seconds < 1 || seconds > 3600) {
                    error = "--seconds takes a number from 1 to 3600";
                    return false;
                }
                out.seconds = int(seconds);
            }
        } else if (a.rfind("--", 0) == 0) {
            error = "unknown option '" + a + "'";
            return false;
        } else {
            out.words.push_back(a);
        }
    }
    // Checked after the loop, so a bad option is reported before a second ADDRESS is.
    if (out.words.size() > 1) {
        error = "at most one ADDRESS";
        return false;
    }
    return true;
}

int net_test_command(HostSettings& settings, const std::vector<std::string>& args) {
    DiagnosticArguments a;
    std::string error;
    if (!split_diagnostic_arguments(args, false, false, a, error)) return usage_error(error);
    install_interrupt_handlers();
    ConsoleHost host(settings, {}, g_interrupted);
    if (!a.words.empty()) host.model().chooseAddress(a.words[0]);
    // Started through the diagnostics model, which reaches the worker through this ConsoleHost's
    // DiagnosticsServices.
    host.diagnostics().startNetworkTest();
    host.runWhileWorking([&] { return host.resultsSeen(WorkerKind::NetworkTest) > 0; });
    const WorkerResult* r = host.lastResult(WorkerKind::NetworkTest);
    return r && r->ok ? 0 : 1;
}

int receiver_test_command(HostSettings& settings, const std::vector<std::string>& args) {
    DiagnosticArguments a;
    std::string error;
    if (!split_diagnostic_arguments(args, false, true, a, error)) return usage_error(error);
    install_interrupt_handlers();
    // quiet is on, so during the long watch only status-line changes and results are printed;
    // takeover comes from the flag.
    ConsoleHost host(settings, {a.takeover, true, ""}, g_interrupted);
    MainWindowModel& m = host.model();
    DiagnosticsModel& d = host.diagnostics();
    if (!a.words.empty()) m.chooseAddress(a.words[0]);
    // At most 3600 s, which gives 3,600,000 ms; the multiplication is done in int64.
    d.setStabilityTestMs(int64_t(a.seconds) * 1000);
    d.startStabilityTest();
    // Neither state right after the start means the model did not begin the test.
    if (!d.stabilityPreparing() && !d.stabilityRunning()) return 1;
    // A stream that never starts (the receiver never connects) would hold
    // the test in its preparing step; the console gives it a minute.
    const bool started = host.runUntil([&] { return !d.stabilityPreparing(); }, 60000);
    if (!started && !g_interrupted) {
        std::fprintf(stderr, "zel-stream-host: the stream did not start within 60 s\n");
    }
    // The run is awaited only once preparation ended. When started is false, ended is false too,
    // which sends control into the stop step below.
    const bool ended = started && host.runUntil([&] { return !d.stabilityRunning(); });
    const StabilityOutcome outcome = d.stabilityOutcome();
    if (outcome == StabilityOutcome::Unstable) {
        // "rule" or "rules" is chosen by the number of broken rules; health_rule_names joins them.
        std::printf(d.lastBrokenRules().size() > 1 ? "The rules that failed: %s\n"
                                                   : "The rule that failed: %s\n",
                    health_rule_names(d.lastBrokenRules()).c_str());
        std::fflush(stdout);
    }
    // The console's test ends with its stream: stop it the way the stop
    // button does (an unstable profile already asked for that).
    bool stopAsked = outcome == StabilityOutcome::Unstable;
    // The stop step runs on interruption, on the 60 s timeout or on Verified. A Verified run that
    // ended with no stream and no cast in progress needs no stop. Any other outcome that ended
    // gets no stop from here.
    if (!ended || outcome == StabilityOutcome::Verified) {
        g_interrupted = false;
        if (m.engineState() == "streaming" || m.engineState() == "reconnecting" ||
            m.castInProgress() || !ended) {
            m.stopStream();
            stopAsked = true;
        }
    }
    // Waits at most 10 s for the stop worker's result; the exit status does not depend on that
    // result.
    if (stopAsked) host.runUntil([&] { return host.resultsSeen(WorkerKind::Stop) > 0; }, 10000);
    return outcome == StabilityOutcome::Verified ? 0 : 1;
}

int audio_analysis_command(HostSettings& settings, const std::vector<std::string>& args) {
    DiagnosticArguments a;
    std::string error;
    if (!split_diagnostic_arguments(args, true, false, a, error)) return usage_error(error);
    // The --channels value reaches audioChannelSetting through Options::audioChannels; when it is
    // empty the saved AudioFormat applies.
    ConsoleHost host(settings, {false, false, a.channels}, g_interrupted);
    if (!a.words.empty()) host.model().chooseAddress(a.words[0]);
    host.diagnostics().startAudioAnalysis();
    host.runWhileWorking([&] { return host.resultsSeen(WorkerKind::AudioAnalysis) > 0; });
    const WorkerResult* r = host.lastResult(WorkerKind::AudioAnalysis);
    return r && r->ok ? 0 : 1;
}

int speaker_test_command(HostSettings& settings, const std::vector<std::string>& args) {
    DiagnosticArguments a;
    std::string error;
    if (!split_diagnostic_arguments(args, true, false, a, error)) return usage_error(error);
    ConsoleHost host(settings, {false, false, a.channels}, g_interrupted);
    if (!a.words.empty()) host.model().chooseAddress(a.words[0]);
    host.diagnostics().startSpeakerTest();
    host.runWhileWorking([&] { return host.resultsSeen(WorkerKind::SpeakerTest) > 0; });
    const WorkerResult* r = host.lastResult(WorkerKind::SpeakerTest);
    return r && r->ok ? 0 : 1;
}

// argv[0] is the program name and argv[1] the command. With no command the status is 2; --help or
// -h gives 0.
int run(const std::vector<std::string>& argv) {
    if (argv.size() < 2 || argv[1] == "--help" || argv[1] == "-h") {
        std::fputs(kUsage, argv.size() < 2 ? stderr : stdout);
        return argv.size() < 2 ? 2 : 0;
    }
    auto store = make_settings_store();
    // settings is built on *store, which lives as a local of run for every command below. The
    // legacy settings file comes from the default folders.
    HostSettings settings(*store, default_host_folders().legacySettingsFile());
    // Set before dispatch, so every text() lookup in the commands uses the saved Language choice
    // ("auto" when unset).
    set_language_mode(language_mode_from_setting(settings.readString("Language", "auto")));

    const std::string& command = argv[1];
    const std::vector<std::string> rest(argv.begin() + 2, argv.end());
    if (command == "settings") return settings_command(settings, rest);
    if (command == "token") {
        if (rest.size() != 1) return usage_error("token needs one CODE");
        const uint64_t token = sessionToken(rest[0]);
        // A token of 0 is treated as a code that cannot be used, with status 1.
        if (token == 0) {
            std::fprintf(stderr, "%s\n", text("host_message_83").c_str());
            return 1;
        }
        std::printf("%llu\n", static_cast<unsigned long long>(token));
        return 0;
    }
    if (command == "audio-devices") {
        if (!rest.empty()) return usage_error("audio-devices takes no arguments");
        EngineSupervisor::Config config;
        config.installFolder = default_host_folders().install;
        config.engineFolder = default_host_folders().engine;
        // Empty choices are enough for this supervisor, which only lists the engine's audio
        // outputs. Each output is printed as its id, a tab, and its name.
        EngineSupervisor supervisor(config, [] { return EngineChoices{}; });
        const auto devices = supervisor.listEngineAudioDevices();
        if (devices.empty()) {
            std::fprintf(stderr, "zel-stream-host: the engine listed no audio outputs\n");
            return 1;
        }
        for (const auto& d : devices) std::printf("%s\t%s\n", d.id.c_str(), d.name.c_str());
        return 0;
    }
    if (command == "engine") return engine_command(settings, rest);
    if (command == "search") return search_command(settings, rest);
    if (command == "pair") return pair_command(settings, rest);
    if (command == "receivers") return receivers_command(settings, rest);
    if (command == "cast") return cast_command(settings, rest);
    if (command == "stop") return stop_command(settings, rest);
    if (command == "serve") return serve_command(settings, rest);
    if (command == "net-test") return net_test_command(settings, rest);
    if (command == "receiver-test") return receiver_test_command(settings, rest);
    if (command == "audio-analysis") return audio_analysis_command(settings, rest);
    if (command == "speaker-test") return speaker_test_command(settings, rest);
    // Unknown commands give status 2, like the other usage errors.
    return usage_error("unknown command '" + command + "'");
}

}  // namespace
}  // namespace zel

int main(int argc, char** argv) {
    // run gets the arguments as utf8_command_line returns them, and its result is the process exit
    // status.
    return zel::run(zel::utf8_command_line(argc, argv));
}
