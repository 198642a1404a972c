/*
 * Turns a receiver's reported audio path and the engine's last status into the rows, summary and
 * numbered tips of the audio analysis, and runs the two audio workers. read_receiver_audio parses
 * the capabilities' "audio" object and read_delivery parses the engine status. analyse_audio joins
 * both with the channel count the setting asks for, and summary_text and tips_text pick text keys
 * from the same three inputs. run_audio_analysis fetches GET /v1/capabilities and analyses only
 * when the audio object is present. run_speaker_test posts a channel count and reports the layout
 * and speaker order from the receiver's answer.
 */
#include "host/net/audio_analysis.h"

#include <algorithm>

#include "host/core/json.h"
#include "host/net/http_client.h"
#include "host/ui/localisation.h"

namespace zel {

namespace {

// A capability flag counts only when jsonString yields exactly "true"; a missing key, "false" or
// any other value reads as false.
bool flag(std::string_view object, std::string_view key) {
    return jsonString(object, key) == "true";
}

// What the engine delivers, counted only while it streams.
struct Delivery {
    bool streaming = false;
    int channels = 0;
    int underruns = 0;
};

// When the state is "streaming", channels default to 2 and underruns to 0 if the status lacks
// them. For any other state, including an empty status, both stay 0, and the delivery rows then
// show their not-active text.
Delivery read_delivery(std::string_view status) {
    Delivery d;
    d.streaming = jsonString(status, "state") == "streaming";
    if (d.streaming) {
        d.channels = jsonInt(status, "audioChannels", 2);
        d.underruns = jsonInt(status, "audioUnderruns", 0);
    }
    return d;
}

// Picks the route wording first, then one of three sentences. The limited one is used when the PCM
// maximum is below the request or a streaming engine delivers fewer channels. Otherwise it
// describes what streams now, and otherwise what the receiver can take. Example: requested 8,
// pcmMaxChannels 6, streaming 2 channels gives deliveredLess true and smaller min(6, 2) = 2, so
// the stereo name is shown.
std::string summary_text(const ReceiverAudio& a, int requested, const Delivery& d) {
    std::string target;
    if (a.route == "speaker") {
        target = text("host_detail_35");
    } else if (!a.routeLabel.empty()) {
        target = text("host_detail_37") + a.routeLabel + text("host_detail_38");
    } else {
        target = text("host_detail_36");
    }
    // A delivered count of 0 never counts as less, so an idle engine alone cannot trigger the
    // limited sentence.
    const bool deliveredLess = d.streaming && d.channels > 0 && d.channels < requested;
    if (a.pcmMaxChannels < requested || deliveredLess) {
        // When only the receiver limits, the smaller count is its PCM maximum; when delivery is
        // short too, the lower of the two.
        const int smaller =
            deliveredLess ? std::min(a.pcmMaxChannels, d.channels) : a.pcmMaxChannels;
        return channel_layout_name(requested) + text("host_detail_39") + target +
               text("host_detail_40") + channel_layout_name(smaller) + text("host_message_124");
    }
    if (d.streaming) {
        return text("host_detail_41") + channel_layout_name(d.channels) + text("host_detail_42") +
               (a.routeLabel.empty() ? text("host_detail_43") : a.routeLabel) +
               text("host_detail_44");
    }
    return text("host_message_125") + channel_layout_name(a.pcmMaxChannels) +
           text("host_detail_42") +
           (a.routeLabel.empty() ? text("host_message_126") : a.routeLabel) +
           text("host_detail_45");
}

// Collects text keys in a fixed order from the route, whether the PCM maximum is below the
// request, and underruns, then numbers them from 1 with CRLF endings. Example: route "speaker",
// not streaming, yields only host_message_135 as "1. …\r\n". If no key applies, one fallback key
// is used, so the result is never empty.
std::string tips_text(const ReceiverAudio& a, int requested, const Delivery& d) {
    std::vector<const char*> keys;
    const bool limited = a.pcmMaxChannels < requested;
    if (a.route == "arc" && limited) {
        keys.insert(keys.end(), {"host_message_127", "host_message_128", "host_message_129",
                                 "host_message_130"});
    }
    if (a.route == "earc" && limited) {
        keys.insert(keys.end(), {"host_message_131", "host_message_132", "host_message_133"});
    }
    if (a.route == "bluetooth") keys.push_back("host_message_134");
    if (a.route == "speaker") {
        keys.push_back("host_message_135");
    } else {
        if (a.route == "unknown") keys.insert(keys.end(), {"host_message_136", "host_message_137"});
        if (!limited) keys.push_back("host_message_138");
    }
    if (d.streaming && d.underruns > 0) keys.push_back("host_message_139");
    if (keys.empty()) keys.push_back("host_message_140");
    std::string tips;
    for (size_t i = 0; i < keys.size(); ++i) {
        tips += std::to_string(i + 1) + ". " + text(keys[i]) + "\r\n";
    }
    return tips;
}

}  // namespace

// Without a non-empty "audio" object this returns defaults with reported false, and callers must
// check reported before using the rest.
ReceiverAudio read_receiver_audio(std::string_view capabilities) {
    ReceiverAudio a;
    const std::string o = jsonObject(capabilities, "audio");
    a.reported = !o.empty();
    if (!a.reported) return a;
    a.route = jsonString(o, "route");
    a.routeLabel = jsonString(o, "routeLabel");
    // A missing count defaults to 2 and any smaller value is raised to 2, so pcmMaxChannels is
    // always at least 2.
    a.pcmMaxChannels = std::max(jsonInt(o, "pcmMaxChannels", 2), 2);
    a.ac3 = flag(o, "ac3");
    a.eac3 = flag(o, "eac3");
    a.eac3Joc = flag(o, "eac3Joc");
    a.dts = flag(o, "dts");
    a.dtsHd = flag(o, "dtsHd");
    a.trueHd = flag(o, "trueHd");
    return a;
}

std::string audio_channel_setting(int selectorIndex) {
    switch (selectorIndex) {
        case 1:
            return "2";
        case 2:
            return "6";
        case 3:
            return "8";
        default:
            return "auto";
    }
}

// Any setting other than "2", "6" or "8", such as "auto" or an empty string, falls through to the
// receiver's PCM maximum.
int analysis_channels(const std::string& setting, int pcmMaxChannels) {
    if (setting == "8") return 8;
    if (setting == "6") return 6;
    if (setting == "2") return 2;
    return pcmMaxChannels;
}

// Passing 8 as the maximum makes "auto" test all eight channels whatever the receiver reports.
int speaker_test_channels(const std::string& setting) {
    return analysis_channels(setting, 8);
}

std::string channel_layout_name(int channels) {
    if (channels < 6) return "Stereo 2.0 (2 kanal)";
    if (channels < 8) return "Surround 5.1 (6 kanal)";
    return "Surround 7.1 (8 kanal)";
}

// Each flag the receiver set adds its name. With no flag the list is empty, and analyse_audio
// shows a fallback text for that case.
std::string compressed_format_list(const ReceiverAudio& a) {
    const std::pair<bool, const char*> formats[] = {
        {a.ac3, "Dolby Digital"},
        {a.eac3, "Dolby Digital Plus"},
        {a.eac3Joc, "Dolby Atmos (E-AC-3 JOC)"},
        {a.dts, "DTS"},
        {a.dtsHd, "DTS-HD"},
        {a.trueHd, "Dolby TrueHD"},
    };
    std::string list;
    for (const auto& [present, name] : formats) {
        if (!present) continue;
        if (!list.empty()) list += ", ";
        list += name;
    }
    return list;
}

// The thresholds match channel_layout_name, so a count of 7 gets the 5.1 order.
std::string speaker_order_text(int channels) {
    if (channels < 6) return "Kiri lalu Kanan.";
    if (channels < 8) return "Front Left, Front Right, Center, Subwoofer, lalu Surround.";
    return "Front Left, Front Right, Center, Subwoofer, Rear, lalu Surround.";
}

// Builds eight rows of label, value and verdict. automatic holds for exactly the settings that
// analysis_channels sends to the PCM maximum. Example: setting "auto", pcmMaxChannels 6, engine
// streaming 6 channels with 3 underruns gives requested 6. The receiver row meets the request,
// delivery reads "Optimal" since 6 is not below 6, and the underrun row shows "3" with its
// underrun verdict.
AudioAnalysis analyse_audio(const std::string& device, const ReceiverAudio& a,
                            const std::string& setting, std::string_view engineStatus) {
    const int requested = analysis_channels(setting, a.pcmMaxChannels);
    const bool automatic = setting != "2" && setting != "6" && setting != "8";
    const Delivery d = read_delivery(engineStatus);
    const std::string formats = compressed_format_list(a);
    const std::string notActive = text("host_message_121");

    AudioAnalysis out;
    out.rows = {
        {text("host_message_114"), device.empty() ? "Android" : device, text("host_detail_24")},
        {text("host_detail_25"), text("host_message_115"), text("host_message_116")},
        {text("host_detail_26"),
         automatic ? "Auto (mengikuti laporan receiver)" : channel_layout_name(requested),
         automatic ? text("automatic") : text("host_detail_27")},
        {text("host_detail_28"), a.routeLabel.empty() ? text("host_message_117") : a.routeLabel,
         a.route == "unknown" ? text("host_message_118") : text("host_message_119")},
        {text("host_detail_29"), channel_layout_name(a.pcmMaxChannels),
         a.pcmMaxChannels >= requested ? text("host_detail_30") : text("host_detail_31")},
        {text("host_detail_32"), formats.empty() ? text("host_message_112") : formats,
         formats.empty() ? text("host_message_117") : text("host_detail_24")},
        {text("host_message_120"),
         d.channels < 1 ? text("host_message_113") : channel_layout_name(d.channels),
         !d.streaming             ? notActive
         : d.channels < requested ? text("host_detail_33")
                                  : "Optimal"},
        {"Audio underrun", d.streaming ? std::to_string(d.underruns) : text("host_message_122"),
         !d.streaming      ? notActive
         : d.underruns > 0 ? text("host_message_123")
                           : text("host_detail_34")},
    };
    out.summary = summary_text(a, requested, d);
    out.tips = tips_text(a, requested, d);
    return out;
}

// Two exits leave ok false: the transport error of the capabilities request, or a fixed message
// when the receiver reports no audio object. The device name comes from the same capabilities
// body; analyse_audio shows "Android" when it is empty.
std::unique_ptr<WorkerResult> run_audio_analysis(const AudioAnalysisJob& job, HttpClient& http) {
    auto r = make_worker_result(WorkerKind::AudioAnalysis);
    r->address = job.address;
    const HttpResult caps =
        http.request({job.address, job.code, "GET", "/v1/capabilities", "", 5000});
    if (!caps.ok) {
        r->message = caps.error;
        return r;
    }
    const ReceiverAudio audio = read_receiver_audio(caps.body);
    if (!audio.reported) {
        r->message = text("host_message_111");
        return r;
    }
    r->receiverName = jsonString(caps.body, "device");
    AudioAnalysis a = analyse_audio(r->receiverName, audio, job.channelSetting, job.engineStatus);
    r->audioRows = std::move(a.rows);
    r->audioSummary = std::move(a.summary);
    r->audioTips = std::move(a.tips);
    r->message = text("host_message_141");
    r->ok = true;
    return r;
}

// The layout and speaker order come from the channel count in the receiver's answer (2 if absent),
// which can differ from the count that was asked for.
std::unique_ptr<WorkerResult> run_speaker_test(const SpeakerTestJob& job, HttpClient& http) {
    auto r = make_worker_result(WorkerKind::SpeakerTest);
    r->address = job.address;
    const HttpResult test =
        http.request({job.address, job.code, "POST", "/v1/audio-test",
                      "{\"channels\":" + std::to_string(job.channels) + "}", 5000});
    // 409 is checked before ok so this status gets its own message instead of the generic error
    // text.
    if (test.status == 409) {
        r->message = text("host_message_143");
        return r;
    }
    if (!test.ok) {
        r->message = test.error;
        return r;
    }
    const int channels = jsonInt(test.body, "channels", 2);
    r->message = text("host_detail_17") + channel_layout_name(channels) + text("host_detail_18") +
                 speaker_order_text(channels);
    r->ok = true;
    return r;
}

}  // namespace zel
