// zel-receiver: a command-line reference receiver for the engine's stream.
#include <cxxopts.hpp>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <random>
#include <sstream>

#include "base/access_code.h"
#include "base/fs.h"
#include "base/net.h"
#include "engine/protocol/packets.h"
#include "tools/receiver/decoders.h"
#include "tools/receiver/peer.h"
#include "tools/receiver/peer_discovery.h"
#include "tools/receiver/receiver_client.h"

using namespace zel;
using namespace zel::receiver;

namespace {

// Appended after cxxopts' option list by --help; it is the only description of the script, fault
// and TV formats the user sees.
constexpr const char* kScriptHelp = R"(
Input script (--input-script): one event a line, '#' starts a comment:
  <ms> <kind> <action> <slot> <code> <x> <y> [replay] [age=<ms>] [token=<n>]
  ms      milliseconds after the first video frame arrived (non-decreasing)
  kind    1..255 or key, move, button, pad-button, pad-axis, pad-neutral, touch
  action  key/button: 1 press, 0 release; move: 2 absolute, 3 relative;
          touch: 1 down, 2 move, 0 up; pad-axis: 1
  slot    gamepad player 1..4 for pad kinds, else 0
  code    key code, button or axis number, touch contact id (-32768..65535)
  x y     signed 32-bit values
  replay  send it under the sequence number of the event before (not newer)
  age=ms  timestamp that many milliseconds in the past (negative: ahead)
  token=n send it with this session token instead
Kinds and their fields:
  key 1|0 0 <virtual-key code> 0 0           press, release
  move 2 0 0 <x> <y>                         absolute, 0..65535 across the primary display
  move 3 0 0 <dx> <dy>                       relative
  button 1|0 0 1|2|3 0 0                     left, right, middle press or release
  button 0 0 4 0 <delta>                     wheel, 120 a notch, positive up
  touch 1|2|0 0 <contact 1..10> <x> <y>      down, move, up
  pad-button 1|0 <player> <button 1..15> 0 0 A B X Y LB RB back start guide LS RS up down left right
  pad-axis 1 <player> 1..4 <-32767..32767> 0 left X, left Y, right X, right Y (down positive)
  pad-axis 1 <player> 5|6 <0..65535> 0       left, right trigger
  pad-neutral 0 <player> 0 0 0               everything on that pad released
Example:
  500  key   1 0 65 0 0
  520  key   0 0 65 0 0
  1000 move  2 0 0  32768 32768
  1500 touch 1 0 1  1000 2000

The JSON summary is printed on standard output at the end. Exit codes: 0 ok,
1 bad command line, 2 refused by the engine (SERR), 3 connection failed,
closed or timed out.

As a TV (--tv, Linux build): answers discovery probes on UDP 48201, serves
the receiver API on TCP 28000 (GET /v1/info, /v1/capabilities, /v1/status,
POST /v1/pair/automatic, /v1/zel-cast, /v1/stop, /v1/network-test,
/v1/audio-test; GET /debug/requests lists every request it was sent), shows
--access-code (random when empty) and takes it as the bearer token, and
after an accepted /v1/zel-cast connects to the engine the request names,
with the stream options above for every session. Each session's summary is
printed on standard output; a line on standard error tells when it serves.
It runs until interrupted, or until --sessions sessions ended. Exit code 4:
the host did not accept --request-cast.

Faults (--fault, repeatable): METHOD:PATH:STATUS[:ERROR[:TIMES]], e.g.
  POST:/v1/zel-cast:503            plain-text 503 for every cast request
  POST:/v1/zel-cast:503:-:2        the first two only, then the normal answer
  GET:/v1/status:409:receiver_busy JSON {"error":"receiver_busy"}
  GET:/v1/info:hang                read the request and never answer

Searches (--find-hosts, and a host's search for --tv) broadcast: run them
only inside a network namespace you created, or name a single address.
)";

// Set from the signal handler and passed to run_tv as its stop flag; an atomic bool is used so the
// handler only stores a value.
std::atomic<bool> g_stop{false};

void on_signal(int) {
    g_stop = true;
}

// Four characters from a 32-symbol alphabet without I, O, 0 or 1, so random() % 32 covers every
// symbol; this is used when --tv has no --access-code.
std::string random_access_code() {
    static constexpr char kAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::random_device random;
    std::string code;
    for (int i = 0; i < 4; ++i) code += kAlphabet[random() % 32];
    return code;
}

// "all", "none" or a comma-separated list of profile keys.
bool parse_profiles(const std::string& text, std::vector<std::string>& out, std::string& error) {
    // "all" copies every key, "none" and an empty string leave out empty, and a list is checked
    // key by key in order, keeping duplicates as given.
    const auto all = all_profile_keys();
    out.clear();
    if (text == "all") {
        out = all;
        return true;
    }
    if (text == "none") return true;
    std::stringstream list(text);
    std::string key;
    // The first unknown key stops the parse; out then holds the keys before it.
    while (std::getline(list, key, ',')) {
        if (std::find(all.begin(), all.end(), key) == all.end()) {
            error = "unknown profile key '" + key + "' (p720_30 .. p4k_144, all or none)";
            return false;
        }
        out.push_back(key);
    }
    return true;
}

// Every command-line error goes through here, so they all print one stderr line and give exit code
// 1.
int fail_usage(const std::string& message) {
    std::fprintf(stderr, "zel-receiver: %s\n", message.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    // The help text depends on whether this build can decode video, which is decided by the linked
    // decoder code.
    const std::string decodingNote =
        video_decoding_available()
            ? "Video is decoded with libavcodec (H.264, HEVC), audio with libopus."
            : "This Windows build has no libavcodec: video frames are received and counted but "
              "not decoded (--save-frame does nothing); audio is decoded with libopus.";
    cxxopts::Options options("zel-receiver",
                             "Reference receiver: connects to an engine, receives and decodes its "
                             "stream, reports back like a TV and prints a JSON summary.\n" +
                                 decodingNote);
    // clang-format off
    options.add_options()
        ("host", "engine IPv4 address", cxxopts::value<std::string>()->default_value("127.0.0.1"))
        ("port", "engine TCP port", cxxopts::value<uint16_t>()->default_value("48300"))
        ("protocol-version", "capability packet version (below 2 means version 1)",
         cxxopts::value<uint16_t>()->default_value("2"))
        ("flags", "raw capability flags byte, overrides the flag options below",
         cxxopts::value<int>()->default_value("-1"))
        ("no-audio", "do not ask for audio (flag bit 0 clear)")
        ("tcp", "do not ask for UDP: media over TCP (flag bit 1 clear)")
        ("shared-audio-port", "audio to the video port (flag bit 2 clear)")
        ("no-hevc", "cannot decode HEVC (flag bit 3 clear)")
        ("draws-pointer", "receiver draws the pointer itself (flag bit 4)")
        ("channels", "channels the receiver plays: 2, 6 (bit 5) or 8 (bit 6)",
         cxxopts::value<int>()->default_value("2"))
        ("requires-hevc", "cannot decode H.264 (flag bit 7, implies HEVC)")
        ("video-port", "local UDP video port, 0 = any free one",
         cxxopts::value<uint16_t>()->default_value("0"))
        ("audio-port", "local UDP audio port, 0 = any free one",
         cxxopts::value<uint16_t>()->default_value("0"))
        ("max-datagram", "largest datagram announced, 576..1400",
         cxxopts::value<uint16_t>()->default_value("1400"))
        ("token", "session token in decimal", cxxopts::value<uint64_t>()->default_value("0"))
        ("access-code", "4-character access code; the token is derived from it",
         cxxopts::value<std::string>()->default_value(""))
        ("duration", "seconds after the first frame, then end the session with SCTL",
         cxxopts::value<double>()->default_value("0"))
        ("frames", "frames to receive, then end the session with SCTL",
         cxxopts::value<uint64_t>()->default_value("0"))
        ("no-end-packet", "at the end just close the connection instead of sending SCTL")
        ("keyframe-every", "ask for a key frame every this many seconds (0 = never)",
         cxxopts::value<double>()->default_value("0"))
        ("no-keyframe-on-loss", "do not ask for a key frame when a frame was lost")
        ("input-script", "file of input events to send (format below)",
         cxxopts::value<std::string>()->default_value(""))
        ("hostile-input", "also send this many junk, replayed, aged, foreign-token and wrong-slot "
         "input datagrams a second from the video port (at most 1000000)",
         cxxopts::value<uint32_t>()->default_value("0"))
        ("hostile-seconds", "for this long (at most 60)", cxxopts::value<double>()->default_value("10"))
        ("hostile-after-ms", "starting this long after the first frame",
         cxxopts::value<uint32_t>()->default_value("500"))
        ("save-frame", "index (from 0) of the decoded picture to save as PNG",
         cxxopts::value<int64_t>()->default_value("-1"))
        ("png", "PNG file for --save-frame", cxxopts::value<std::string>()->default_value(""))
        ("wav", "WAV file for the decoded audio", cxxopts::value<std::string>()->default_value(""))
        ("json", "also write the JSON summary to this file",
         cxxopts::value<std::string>()->default_value(""))
        ("connect-timeout-ms", "TCP connect time-out", cxxopts::value<int>()->default_value("5000"))
        ("metadata-timeout-ms", "wait for stream metadata", cxxopts::value<int>()->default_value("20000"))
        ("idle-timeout-ms", "give up when no media arrives for this long",
         cxxopts::value<int>()->default_value("5000"))
        ("ping-interval-ms", "clock ping interval", cxxopts::value<int>()->default_value("500"))
        ("report-interval-ms", "transport and audio report interval",
         cxxopts::value<int>()->default_value("1000"))
        ("no-decode", "receive only, decode nothing")
        ("tv", "act as a TV: discovery, receiver API, stream when a host casts (below)")
        ("name", "TV: display name", cxxopts::value<std::string>()->default_value("ZEL reference receiver"))
        ("id", "TV: device id (may be empty)", cxxopts::value<std::string>()->default_value(""))
        ("listen", "TV: IPv4 address to serve on", cxxopts::value<std::string>()->default_value("0.0.0.0"))
        ("http-port", "TV: receiver API port", cxxopts::value<uint16_t>()->default_value("28000"))
        ("discovery-port", "TV: discovery port", cxxopts::value<uint16_t>()->default_value("48201"))
        ("stream-width", "TV: chosen stream width", cxxopts::value<int>()->default_value("1280"))
        ("stream-height", "TV: chosen stream height", cxxopts::value<int>()->default_value("720"))
        ("stream-fps", "TV: chosen frame rate", cxxopts::value<int>()->default_value("30"))
        ("stream-bitrate", "TV: chosen bitrate in Mbps", cxxopts::value<int>()->default_value("8"))
        ("stream-codec", "TV: chosen codec (auto, h264, hevc or any text)",
         cxxopts::value<std::string>()->default_value("auto"))
        ("automatic-bitrate", "TV: yes, no, or absent (member left out)",
         cxxopts::value<std::string>()->default_value("no"))
        ("h264", "TV: H.264 profiles it decodes: all, none or keys like p1080_60,p720_30",
         cxxopts::value<std::string>()->default_value("all"))
        ("hevc", "TV: HEVC profiles (default all, none with --no-hevc)",
         cxxopts::value<std::string>()->default_value(""))
        ("max-refresh-rate", "TV: display refresh rate reported, 0 = not reported",
         cxxopts::value<int>()->default_value("0"))
        ("advertised-version", "TV: raw protocolVersion of /v1/info and discovery answers",
         cxxopts::value<std::string>()->default_value("2"))
        ("auto-pair", "TV: /v1/pair/automatic hands out the code (else only for 30 s after --request-cast)")
        ("no-network-test", "TV: no /v1/network-test endpoint (404)")
        ("audio-route", "TV: audio path it plays through: speaker, arc, earc, bluetooth, unknown, "
         "another word, or none (no audio member: a receiver without audio analysis)",
         cxxopts::value<std::string>()->default_value("speaker"))
        ("audio-route-label", "TV: display text of that path (default by route: TV speaker, "
         "HDMI ARC, HDMI eARC, Bluetooth)", cxxopts::value<std::string>())
        ("pcm-channels", "TV: most PCM channels that path takes (default: --channels)",
         cxxopts::value<int>())
        ("compressed", "TV: compressed formats it reports, comma-separated: ac3, eac3, eac3Joc, "
         "dts, dtsHd, trueHd", cxxopts::value<std::string>()->default_value(""))
        ("network-transport", "TV: its link as it reports it (ethernet, wifi, ...)",
         cxxopts::value<std::string>()->default_value("ethernet"))
        ("downstream-kbps", "TV: the link rate it reports, 0 = not reported",
         cxxopts::value<int>()->default_value("0"))
        ("health", "poor health the receiver reports, repeatable: low-fps (half the measured "
         "rate), decoder-queue (8 frames), thermal (status 4), low-memory (64 MB)",
         cxxopts::value<std::vector<std::string>>())
        ("busy", "TV: another PC streams to it from the start")
        ("busy-host", "TV: that PC's name", cxxopts::value<std::string>()->default_value(""))
        ("busy-client-id", "TV: that PC's client id",
         cxxopts::value<std::string>()->default_value("{other-pc}"))
        ("busy-state", "TV: its state, streaming or starting",
         cxxopts::value<std::string>()->default_value("streaming"))
        ("takeover", "TV: answer to a takeover request: accept, deny or unavailable",
         cxxopts::value<std::string>()->default_value("accept"))
        ("fault", "TV: canned answer, repeatable (format below)",
         cxxopts::value<std::vector<std::string>>())
        ("sessions", "TV: end after this many streaming sessions (0 = until interrupted)",
         cxxopts::value<uint64_t>()->default_value("0"))
        ("request-cast", "TV: ask the host at this address to cast (its control port)",
         cxxopts::value<std::string>()->default_value(""))
        ("launch-mode", "TV: launch mode of --request-cast",
         cxxopts::value<std::string>()->default_value("desktop"))
        ("control-port", "host control port for --request-cast and --find-hosts",
         cxxopts::value<uint16_t>()->default_value("48301"))
        ("find-hosts", "ask this address for hosts every 0.5 s, print each host's reply, for 1.5 s",
         cxxopts::value<std::string>()->default_value(""))
        ("h,help", "show this help");
    // clang-format on

    ReceiverOptions o;
    // Everything from option parsing to the end of the run is inside this try, so a cxxopts error
    // at any point becomes a usage error.
    try {
        const auto args = options.parse(argc, argv);
        // Help prints and exits before any other option is checked, so it works even with
        // otherwise invalid arguments.
        if (args.count("help")) {
            std::cout << options.help() << kScriptHelp;
            return 0;
        }
        // Positional words that match no option are refused instead of being ignored.
        if (!args.unmatched().empty())
            return fail_usage("unexpected argument " + args.unmatched()[0]);
        if (!net::parse_ipv4(args["host"].as<std::string>(), o.engine.address)) {
            return fail_usage("--host must be an IPv4 address");
        }
        o.engine.port = args["port"].as<uint16_t>();
        o.version = args["protocol-version"].as<uint16_t>();
        const int channels = args["channels"].as<int>();
        if (channels != 2 && channels != 6 && channels != 8)
            return fail_usage("--channels: 2, 6 or 8");
        // The default of -1, or any negative value, builds the flags from the options below;
        // 0..0xFFFF is sent as given and those options are then ignored.
        const int rawFlags = args["flags"].as<int>();
        if (rawFlags > 0xFFFF) return fail_usage("--flags must fit 16 bits");
        if (rawFlags >= 0) {
            o.flags = uint16_t(rawFlags);
        } else {
            // The default asks for audio, UDP, a separate audio port and HEVC. For example,
            // --no-audio --tcp clears the first three and leaves only the HEVC flag.
            o.flags = protocol::kFlagWantsAudio | protocol::kFlagUdp |
                      protocol::kFlagSeparateAudioPort | protocol::kFlagHevcCapable;
            if (args.count("no-audio")) o.flags &= uint16_t(~protocol::kFlagWantsAudio);
            if (args.count("tcp")) {
                // --tcp also clears the separate-audio-port flag, so --shared-audio-port adds
                // nothing after it.
                o.flags &= uint16_t(~(protocol::kFlagUdp | protocol::kFlagSeparateAudioPort));
            }
            if (args.count("shared-audio-port")) {
                o.flags &= uint16_t(~protocol::kFlagSeparateAudioPort);
            }
            if (args.count("no-hevc")) o.flags &= uint16_t(~protocol::kFlagHevcCapable);
            if (args.count("draws-pointer")) o.flags |= protocol::kFlagDrawsPointer;
            if (channels == 6) o.flags |= protocol::kFlagSixChannels;
            if (channels == 8) o.flags |= protocol::kFlagEightChannels;
            // This comes after the --no-hevc check, so --requires-hevc sets the HEVC-capable flag
            // back even when both are given.
            if (args.count("requires-hevc")) {
                o.flags |= protocol::kFlagRequiresHevc | protocol::kFlagHevcCapable;
            }
        }
        o.videoPort = args["video-port"].as<uint16_t>();
        o.audioPort = args["audio-port"].as<uint16_t>();
        o.maxDatagram = args["max-datagram"].as<uint16_t>();
        o.token = args["token"].as<uint64_t>();
        // An access code overrides --token; sessionToken gives 0 for a code it refuses, and that 0
        // is reported as a usage error.
        const std::string code = args["access-code"].as<std::string>();
        if (!code.empty()) {
            o.token = sessionToken(code);
            if (o.token == 0) return fail_usage("--access-code must normalise to 4 characters");
        }
        o.durationSeconds = args["duration"].as<double>();
        o.maxFrames = args["frames"].as<uint64_t>();
        o.sendEnd = !args.count("no-end-packet");
        o.keyFrameEverySeconds = args["keyframe-every"].as<double>();
        o.keyFrameOnLoss = !args.count("no-keyframe-on-loss");
        // The script is read and parsed before any network work, so a bad script costs only a
        // usage error naming its line.
        const std::string script = args["input-script"].as<std::string>();
        if (!script.empty()) {
            std::string text, error;
            if (!read_whole_file(path_from_utf8(script), text)) {
                return fail_usage("cannot read input script " + script);
            }
            if (!parse_input_script(text, o.inputScript, error)) return fail_usage(error);
        }
        o.hostileRate = args["hostile-input"].as<uint32_t>();
        o.hostileSeconds = args["hostile-seconds"].as<double>();
        o.hostileAfterMs = args["hostile-after-ms"].as<uint32_t>();
        // Both hostile limits are checked whether or not hostile input is asked for.
        if (o.hostileRate > 1'000'000) return fail_usage("--hostile-input: at most 1000000");
        // Written as a negated range so that NaN, which fails every comparison, is also refused.
        if (!(o.hostileSeconds > 0 && o.hostileSeconds <= 60))
            return fail_usage("--hostile-seconds: more than 0, at most 60");
        o.saveFrame = args["save-frame"].as<int64_t>();
        o.pngPath = args["png"].as<std::string>();
        // Without --save-frame, --png is read and has no use.
        if (o.saveFrame >= 0 && o.pngPath.empty()) return fail_usage("--save-frame needs --png");
        o.wavPath = args["wav"].as<std::string>();
        o.connectTimeoutMs = args["connect-timeout-ms"].as<int>();
        o.metadataTimeoutMs = args["metadata-timeout-ms"].as<int>();
        o.idleTimeoutMs = args["idle-timeout-ms"].as<int>();
        o.pingIntervalMs = args["ping-interval-ms"].as<int>();
        o.reportIntervalMs = args["report-interval-ms"].as<int>();
        // --no-decode turns off both video and audio decoding; the two cannot be turned off one at
        // a time here.
        if (args.count("no-decode")) o.decodeVideo = o.decodeAudio = false;
        // Each --health word sets one field, so several can be combined and a repeated word just
        // sets the same value again.
        if (args.count("health")) {
            for (const std::string& h : args["health"].as<std::vector<std::string>>()) {
                if (h == "low-fps") {
                    o.health.fpsFactor = 0.5;
                } else if (h == "decoder-queue") {
                    o.health.maxDecoderQueue = 8;
                } else if (h == "thermal") {
                    o.health.thermalStatus = 4;
                } else if (h == "low-memory") {
                    o.health.availableMemoryMb = 64;
                } else {
                    return fail_usage("--health: low-fps, decoder-queue, thermal or low-memory");
                }
            }
        }

        // Socket support is started once here, before either the host search or any client or TV
        // run that opens sockets.
        net::startup();
        const std::string findHosts = args["find-hosts"].as<std::string>();
        // --find-hosts is handled first and returns, so it takes precedence over --tv and the
        // client run.
        if (!findHosts.empty()) {
            net::Ipv4Endpoint target{0, args["control-port"].as<uint16_t>()};
            if (!net::parse_ipv4(findHosts, target.address)) {
                return fail_usage("--find-hosts must be an IPv4 address");
            }
            // --listen picks the local address the probes go out from, with port 0 so the system
            // chooses one.
            uint32_t local = net::kAnyAddress;
            if (!net::parse_ipv4(args["listen"].as<std::string>(), local)) {
                return fail_usage("--listen must be an IPv4 address");
            }
            std::string error;
            // The search runs for 1500 ms; an error message, or no reply at all, both give exit
            // code 3.
            const auto replies = find_hosts(target, {local, 0}, 1500, error);
            if (!error.empty()) {
                std::fprintf(stderr, "zel-receiver: %s\n", error.c_str());
                return 3;
            }
            for (const auto& r : replies) std::cout << r.text << std::endl;
            return replies.empty() ? 3 : 0;
        }
        // TV mode reads its own options into TvOptions and its API settings, and passes o along as
        // the stream options for every session.
        if (args.count("tv")) {
            TvOptions tv;
            ApiOptions& api = tv.api;
            api.name = args["name"].as<std::string>();
            api.deviceId = args["id"].as<std::string>();
            // An empty --access-code gives a random code for the TV to show, while o.token keeps
            // --token; a given code is shown normalised and also sets o.token above.
            api.accessCode = code.empty() ? random_access_code() : normalise_access_code(code);
            if (!net::parse_ipv4(args["listen"].as<std::string>(), tv.listenAddress)) {
                return fail_usage("--listen must be an IPv4 address");
            }
            tv.httpPort = args["http-port"].as<uint16_t>();
            tv.discoveryPort = args["discovery-port"].as<uint16_t>();
            api.stream.width = args["stream-width"].as<int>();
            api.stream.height = args["stream-height"].as<int>();
            api.stream.fps = args["stream-fps"].as<int>();
            api.stream.bitrate = args["stream-bitrate"].as<int>();
            api.stream.codec = args["stream-codec"].as<std::string>();
            // "absent" leaves the optional empty so the member is left out, which is different
            // from an explicit false.
            const std::string automatic = args["automatic-bitrate"].as<std::string>();
            if (automatic == "absent") {
                api.stream.automaticBitrate.reset();
            } else if (automatic == "yes" || automatic == "no") {
                api.stream.automaticBitrate = automatic == "yes";
            } else {
                return fail_usage("--automatic-bitrate: yes, no or absent");
            }
            std::string error;
            std::string hevc = args["hevc"].as<std::string>();
            // Without --hevc, the HEVC profile list follows the final capability flags: all when
            // HEVC-capable, none after --no-hevc or a raw --flags value without that bit.
            if (hevc.empty()) hevc = (o.flags & protocol::kFlagHevcCapable) ? "all" : "none";
            if (!parse_profiles(args["h264"].as<std::string>(), api.h264Profiles, error) ||
                !parse_profiles(hevc, api.hevcProfiles, error)) {
                return fail_usage(error);
            }
            api.maxRefreshRate = args["max-refresh-rate"].as<int>();
            // Defaults to --channels, which is already limited to 2, 6 or 8; an explicit value may
            // be anything from 1 to 16.
            api.pcmMaxChannels =
                args.count("pcm-channels") ? args["pcm-channels"].as<int>() : channels;
            if (api.pcmMaxChannels < 1 || api.pcmMaxChannels > 16) {
                return fail_usage("--pcm-channels: 1..16");
            }
            api.audioRoute = args["audio-route"].as<std::string>();
            // "none" becomes an empty route, which leaves the audio member out of the answers.
            if (api.audioRoute == "none") api.audioRoute.clear();
            // An explicit label wins; otherwise the four known routes get their display text, and
            // any other route word gets an empty label.
            if (args.count("audio-route-label")) {
                api.audioRouteLabel = args["audio-route-label"].as<std::string>();
            } else {
                const std::pair<const char*, const char*> labels[] = {{"speaker", "TV speaker"},
                                                                      {"arc", "HDMI ARC"},
                                                                      {"earc", "HDMI eARC"},
                                                                      {"bluetooth", "Bluetooth"}};
                api.audioRouteLabel.clear();
                for (const auto& [route, label] : labels)
                    if (api.audioRoute == route) api.audioRouteLabel = label;
            }
            {
                // An empty list adds no formats; each comma-separated name must be one of the
                // known compressed formats, with the first unknown one refused by name.
                std::stringstream list(args["compressed"].as<std::string>());
                const auto& known = compressed_audio_formats();
                for (std::string format; std::getline(list, format, ',');) {
                    if (std::find(known.begin(), known.end(), format) == known.end()) {
                        return fail_usage(
                            "--compressed: ac3, eac3, eac3Joc, dts, dtsHd or trueHd, "
                            "not '" +
                            format + "'");
                    }
                    api.compressedFormats.push_back(format);
                }
            }
            api.networkTransport = args["network-transport"].as<std::string>();
            api.downstreamKbps = args["downstream-kbps"].as<int>();
            // TV events go to stderr and are flushed at once, keeping stdout for the JSON
            // summaries.
            api.onEvent = [](const std::string& event) {
                std::fprintf(stderr, "zel-receiver: %s\n", event.c_str());
                std::fflush(stderr);
            };
            api.protocolVersion = args["advertised-version"].as<std::string>();
            api.autoPair = args.count("auto-pair") > 0;
            api.networkTest = !args.count("no-network-test");
            api.busy = args.count("busy") > 0;
            api.busyHost = args["busy-host"].as<std::string>();
            api.busyClientId = args["busy-client-id"].as<std::string>();
            api.busyState = args["busy-state"].as<std::string>();
            api.takeover = args["takeover"].as<std::string>();
            // Only these three answers are accepted; --busy-state is passed on without a check.
            if (api.takeover != "accept" && api.takeover != "deny" &&
                api.takeover != "unavailable") {
                return fail_usage("--takeover: accept, deny or unavailable");
            }
            // Each --fault is parsed on its own, and the first bad one stops the program with the
            // parser's message.
            if (args.count("fault")) {
                for (const std::string& text : args["fault"].as<std::vector<std::string>>()) {
                    const auto fault = parse_fault(text, error);
                    if (!fault) return fail_usage(error);
                    api.faults.push_back(*fault);
                }
            }
            tv.sessions = args["sessions"].as<uint64_t>();
            const std::string castTo = args["request-cast"].as<std::string>();
            // --request-cast uses the same --control-port as --find-hosts.
            if (!castTo.empty()) {
                net::Ipv4Endpoint host{0, args["control-port"].as<uint16_t>()};
                if (!net::parse_ipv4(castTo, host.address)) {
                    return fail_usage("--request-cast must be an IPv4 address");
                }
                tv.requestCastTo = host;
            }
            tv.launchMode = args["launch-mode"].as<std::string>();
            tv.jsonPath = args["json"].as<std::string>();
            // The handlers are installed only for TV mode, which runs until interrupted; the
            // client run has its own end conditions.
            std::signal(SIGINT, on_signal);
            std::signal(SIGTERM, on_signal);
            // Socket support is released after run_tv returns, whatever exit code it gives.
            const int exitCode = run_tv(tv, o, g_stop);
            net::cleanup();
            return exitCode;
        }
        // Client mode: one session against --host:--port, with sockets released before the summary
        // is printed.
        const ReceiverSummary summary = ReceiverClient(o).run();
        net::cleanup();
        const std::string json = summary_json(summary);
        std::cout << json << std::endl;
        const std::string jsonPath = args["json"].as<std::string>();
        // The file gets the same JSON as stdout plus a newline and is replaced whole, so a reader
        // never sees a half-written summary.
        if (!jsonPath.empty()) atomic_replace_file(path_from_utf8(jsonPath), json + "\n");
        if (!summary.ok) std::fprintf(stderr, "zel-receiver: %s\n", summary.error.c_str());
        // The exit code comes from the summary, with the values listed in the help text.
        return ReceiverClient::exit_code(summary);
    } catch (const cxxopts::exceptions::exception& e) {
        // cxxopts throws for unknown options and for values it cannot convert to the option's
        // type; these also give exit code 1.
        return fail_usage(e.what());
    }
}
