#include "engine/core/command_line.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/fs.h"
#include "base/text.h"

namespace zel {

namespace {

// strtoul with a 32-bit unsigned long, the same on every platform (Linux's is
// 64 bits wide and would wrap large values into range): leading blanks and
// one sign are taken, a magnitude above UINT32_MAX saturates (whatever the
// sign), a negative value in range is negated modulo 2^32, and text without
// digits reads as 0.
uint32_t read_u32(const std::string& v) {
    size_t i = 0;
    while (i < v.size() && (v[i] == ' ' || (v[i] >= '\t' && v[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < v.size() && (v[i] == '+' || v[i] == '-')) negative = v[i++] == '-';
    uint64_t magnitude = 0;
    for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i) {
        magnitude = magnitude * 10 + uint64_t(v[i] - '0');
        if (magnitude > UINT32_MAX) return UINT32_MAX;
    }
    const auto value = uint32_t(magnitude);
    return negative ? 0u - value : value;
}
uint64_t read_u64(const std::string& v) {
    return std::strtoull(v.c_str(), nullptr, 10);
}

float read_volume(const std::string& v) {
    const float f = float(std::strtod(v.c_str(), nullptr));
    if (std::isnan(f)) return 1.0f;  // no meaningful gain: keep the default
    return f < 0.0f ? 0.0f : (f > 1.0f ? 1.0f : f);
}

bool supported_size(uint32_t w, uint32_t h) {
    return (w == 1280 && h == 720) || (w == 1920 && h == 1080) || (w == 2560 && h == 1440) ||
           (w == 3840 && h == 2160);
}

CommandLineResult refuse(CommandLineResult r, int code, std::string message) {
    r.exitCode = code;
    r.error = std::move(message);
    return r;
}

// Switches that take no value; the member each one sets.
struct Switch {
    std::string_view name;
    bool EngineSettings::*member;
    bool value;
};
constexpr Switch kSwitches[] = {
    {"--list-displays", &EngineSettings::listDisplays, true},
    {"--list-audio-devices", &EngineSettings::listAudioDevices, true},
    {"--probe-color-converter", &EngineSettings::probeColorConverter, true},
    {"--probe-bitrate-reconfigure", &EngineSettings::probeBitrateReconfigure, true},
    {"--probe-software-encoder", &EngineSettings::probeSoftwareEncoder, true},
    {"--probe-hevc-encoder", &EngineSettings::probeHevcEncoder, true},
    {"--probe-window-capture", &EngineSettings::probeWindowCapture, true},
    {"--fixed-bitrate", &EngineSettings::adaptiveBitrate, false},
    {"--audio-muted", &EngineSettings::audioMuted, true},
    {"--show-cursor", &EngineSettings::showCursor, true},
};

// Values kept wide until validated, so that an out-of-range value is refused
// rather than wrapped into range.
struct WideValues {
    uint32_t audioChannels = 0;
    uint32_t visualProfile = 7;
};

// The first pass: the two file paths. A value is never looked at as a name,
// and the pass stops where fewer than two arguments follow.
void read_file_paths(const std::vector<std::string>& args, EngineSettings& s) {
    for (size_t i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == "--status-file") {
            s.statusFile = path_from_utf8(args[++i]);
        } else if (args[i] == "--control-file") {
            s.controlFile = path_from_utf8(args[++i]);
        }
    }
}

enum class ValueOption { Unknown, Read, RefusedCodec };

// One option of the second pass with the argument after it; Unknown when the
// name takes no value (the argument after it is then read as a name).
ValueOption read_value(std::string_view a, const std::string& v, EngineSettings& s,
                       WideValues& wide) {
    if (a == "--video-codec") {
        if (v != "auto" && v != "h264" && v != "hevc") return ValueOption::RefusedCodec;
        s.videoCodec = v;
    } else if (a == "--width") {
        s.width = read_u32(v);
    } else if (a == "--height") {
        s.height = read_u32(v);
    } else if (a == "--fps") {
        s.fps = read_u32(v);
    } else if (a == "--bitrate-mbps") {
        s.bitrate = std::clamp<uint32_t>(read_u32(v), 1, 100) * 1'000'000u;
    } else if (a == "--audio-device") {
        s.audioDevice = utf8_to_utf16(v);
    } else if (a == "--audio-volume") {
        s.audioVolume = read_volume(v);
    } else if (a == "--audio-channels") {
        wide.audioChannels = v == "auto" ? 0 : read_u32(v);
    } else if (a == "--test-drop-video-every") {
        s.testDropEvery = read_u32(v);
    } else if (a == "--test-drop-delay-seconds") {
        s.testDropDelaySeconds = read_u32(v);
    } else if (a == "--test-drop-duration-seconds") {
        s.testDropDurationSeconds = read_u32(v);
    } else if (a == "--visual-profile") {
        wide.visualProfile =
            (v.size() == 1 && v[0] >= 'A' && v[0] <= 'G') ? uint32_t(v[0] - 'A' + 1) : 0;
    } else if (a == "--session-token") {
        s.sessionToken = read_u64(v);
    } else if (a == "--capture-output") {
        s.captureOutput = utf8_to_utf16(v);
    } else if (a == "--capture-window") {
        s.captureWindow = read_u64(v);
    } else if (a == "--capture-process") {
        s.captureProcess = read_u32(v);
    } else if (a == "--capture-application") {
        s.captureApplication = utf8_to_utf16(v);
    } else if (a == "--capture-window-title") {
        s.captureWindowTitle = utf8_to_utf16(v);
    } else if (a == "--capture-x") {
        s.region.x = read_u32(v);
    } else if (a == "--capture-y") {
        s.region.y = read_u32(v);
    } else if (a == "--capture-width") {
        s.region.width = read_u32(v);
    } else if (a == "--capture-height") {
        s.region.height = read_u32(v);
    } else {
        return ValueOption::Unknown;
    }
    return ValueOption::Read;
}

// The refusals, in their order.
CommandLineResult validate(CommandLineResult result, const WideValues& wide) {
    EngineSettings& s = result.settings;
    if (wide.visualProfile == 0) {
        return refuse(result, 9, "Visual profile must be A, B, C, D, E, F, or G");
    }
    s.visualProfile = uint8_t(wide.visualProfile);
    const uint32_t channels = wide.audioChannels;
    if (channels != 0 && channels != 2 && channels != 6 && channels != 8) {
        return refuse(result, 10, "Audio channels must be auto, 2, 6, or 8");
    }
    s.audioChannels = uint8_t(channels);
    if (s.fps != 30 && s.fps != 60 && s.fps != 120 && s.fps != 144) {
        return refuse(result, 11, "FPS must be 30, 60, 120, or 144");
    }
    if (s.testDropEvery == 1 || s.testDropDelaySeconds < 1 || s.testDropDelaySeconds > 30 ||
        s.testDropDurationSeconds < 1 || s.testDropDurationSeconds > 60) {
        return refuse(result, 8,
                      "Test impairment requires interval >=2, delay 1..30, and duration 1..60 "
                      "seconds");
    }
    if ((s.width == 0) != (s.height == 0) || (s.width != 0 && !supported_size(s.width, s.height))) {
        return refuse(result, 6,
                      "Supported resolutions are native, 1280x720, 1920x1080, 2560x1440, or "
                      "3840x2160");
    }
    const uint32_t rw = s.region.width, rh = s.region.height;
    if ((rw == 0) != (rh == 0) ||
        (rw != 0 && (rw < 64 || rh < 64 || (rw % 2) != 0 || (rh % 2) != 0))) {
        return refuse(result, 16, "Capture region width and height must be even and at least 64");
    }
    return result;
}

}  // namespace

CommandLineResult parse_command_line(const std::vector<std::string>& args) {
    CommandLineResult result;
    EngineSettings& s = result.settings;
    read_file_paths(args, s);

    // The second pass: everything else, in order; a later option overrides
    // an earlier one, and an option that needs a value is ignored without one.
    WideValues wide;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string_view a = args[i];
        const auto sw = std::find_if(std::begin(kSwitches), std::end(kSwitches),
                                     [&](const Switch& k) { return k.name == a; });
        if (sw != std::end(kSwitches)) {
            s.*(sw->member) = sw->value;
        } else if (i + 1 < args.size()) {
            const ValueOption read = read_value(a, args[i + 1], s, wide);
            if (read == ValueOption::RefusedCodec) return refuse(result, 2, "");
            if (read == ValueOption::Read) ++i;
        }
    }
    return validate(result, wide);
}

}  // namespace zel
