#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/net/worker_result.h"

namespace zel {

class HttpClient;

// The receiver's audio path, from the "audio" object of its capabilities.
struct ReceiverAudio {
    bool reported = false;  // the object is there at all
    std::string route;      // "speaker", "arc", "earc", "bluetooth", "unknown" or another word
    std::string routeLabel;
    int pcmMaxChannels = 2;  // below 3 counts as 2
    bool ac3 = false, eac3 = false, eac3Joc = false, dts = false, dtsHd = false, trueHd = false;
};
ReceiverAudio read_receiver_audio(std::string_view capabilities);

// The audio-channel selector: index 1 "2", 2 "6", 3 "8", anything else "auto".
std::string audio_channel_setting(int selectorIndex);
// What the analysis asks for: the setting's count, or for "auto" the
// receiver's PCM maximum.
int analysis_channels(const std::string& setting, int pcmMaxChannels);
// What the speaker test asks for: the setting's count, or 8 for "auto".
int speaker_test_channels(const std::string& setting);
// "Stereo 2.0 (2 kanal)" below 6, "Surround 5.1 (6 kanal)" for 6 and 7,
// "Surround 7.1 (8 kanal)" from 8.
std::string channel_layout_name(int channels);
// The compressed formats the receiver reports, in a fixed order, joined by ", ".
std::string compressed_format_list(const ReceiverAudio& audio);
// The order in which the speaker test plays its channels.
std::string speaker_order_text(int channels);

// The analysis over the receiver's answers and the engine's last status.
struct AudioAnalysis {
    std::vector<AudioCheckRow> rows;
    std::string summary;
    std::string tips;  // "1. ...\r\n2. ...\r\n"
};
AudioAnalysis analyse_audio(const std::string& device, const ReceiverAudio& audio,
                            const std::string& channelSetting, std::string_view engineStatus);

// Copied on the window thread.
struct AudioAnalysisJob {
    std::string address;
    std::string code;            // the four code boxes
    std::string channelSetting;  // "auto", "2", "6" or "8"
    std::string engineStatus;    // the last status text the window read; may be empty
};
// The analysis worker (result kind 9).
std::unique_ptr<WorkerResult> run_audio_analysis(const AudioAnalysisJob& job, HttpClient& http);

struct SpeakerTestJob {
    std::string address;
    std::string code;
    int channels = 8;
};
// The speaker test worker (result kind 10): POST /v1/audio-test.
std::unique_ptr<WorkerResult> run_speaker_test(const SpeakerTestJob& job, HttpClient& http);

}  // namespace zel
