/*
 * Turns the engine's JSON status text into what the host shows: a header, a detail line, whether
 * to update the display, and any receiver-test failure message. status_view branches on the
 * "state" field and reads the poll context for a running receiver test and for the start grace
 * period. The streaming state builds its detail line from the status figures through
 * streaming_detail. Empty input and unknown states return the default view, with update false.
 */
#include "host/core/status_view.h"

#include <cmath>

#include "base/text.h"
#include "host/core/json.h"
#include "host/core/platform.h"
#include "host/ui/localisation.h"

namespace zel {

namespace {

std::string rounded(double v) {
    return std::to_string(std::llround(v));
}

std::string one_decimal(double v) {
    // Rounds to tenths before splitting, so 18.44 gives 184 tenths, printed "18.4", and 20 gives
    // "20.0".
    const long long tenths = std::llround(v * 10);
    return std::to_string(tenths / 10) + "." + std::to_string(std::llabs(tenths % 10));
}

// Any other count, including the default of 2 used below, reads as stereo.
std::string channel_name(int channels) {
    if (channels == 6) return "5.1";
    if (channels == 8) return "7.1";
    return "stereo";
}

}  // namespace

std::string streaming_detail(std::string_view s) {
    const double receiverFps = jsonDouble(s, "receiverFps", 0);
    const int fps = jsonInt(s, "fps", 0);
    const int targetFps = jsonInt(s, "receiverTargetFps", 0);
    // The receiver's measured rate over its target, with the engine's fps used when the receiver
    // reports no target; for example, 59.6 over 60 gives "60/60".
    std::string line = rounded(receiverFps) + "/" + std::to_string(targetFps > 0 ? targetFps : fps);
    line += " FPS · Streaming ";
    line += std::to_string(jsonInt(s, "width", 0)) + "×" + std::to_string(jsonInt(s, "height", 0));
    line += " · target " + one_decimal(jsonDouble(s, "targetBitrateMbps", 0));
    line += " Mbps · ";
    line += one_decimal(jsonDouble(s, "mediaBitrateMbps", 0)) + " Mbps";
    const std::string backend = jsonString(s, "backend");
    const std::string codec = jsonString(s, "codec");
    // Backend and codec share one separator; a codec on its own follows that separator without a
    // leading space.
    if (!backend.empty() || !codec.empty()) {
        line += " · " + backend;
        if (!codec.empty()) line += (backend.empty() ? "" : " ") + codec;
    }
    const std::string device = jsonString(s, "audioDevice");
    line += " · audio ";
    line += device.empty() ? default_audio_output_name() : device;
    line += " " + channel_name(jsonInt(s, "audioChannels", 2));
    // These flags are compared with the text "true", so false, an absent value or anything else
    // adds nothing.
    if (jsonString(s, "audioMuted") == "true") line += text("host_message_163");
    if (jsonString(s, "cursorVisible") == "true") line += text("host_detail_22");
    const int queue = jsonInt(s, "receiverMaxDecoderQueue", 0);
    // A queue of zero or less, or no queue field, is left out of the line.
    if (queue > 0) line += text("host_detail_23") + std::to_string(queue);
    return line;
}

StatusView status_view(std::string_view s, const PollContext& context) {
    StatusView v;
    // No status text yet: the default view keeps update false.
    if (s.empty()) return v;
    v.state = jsonString(s, "state");
    const std::string message = jsonString(s, "message");
    if (v.state == "error") {
        // An engine error while a receiver test runs also marks that test as failed.
        if (context.receiverTestRunning) v.receiverTestFailure = text("host_message_164");
        v.update = true;
        v.header = "ENGINE ERROR";
        v.detail = message;
    } else if (v.state == "reconnecting") {
        v.update = true;
        v.header = text("host_message_166");
        v.detail = message.empty() ? text("host_message_167") : message;
    } else if (v.state == "ready") {
        if (context.receiverTestRunning) v.receiverTestFailure = text("host_message_168");
        // During the start grace period a ready state is not displayed, but the receiver-test
        // failure above is still set.
        if (!context.startGracePeriod) {
            v.update = true;
            v.header = text("host_message_153");
            v.detail = message.empty() ? text("host_message_169") : message;
        }
    } else if (v.state == "streaming") {
        v.update = true;
        v.streaming = true;
        v.header = text("host_message_161");
        v.detail = streaming_detail(s);
    }
    return v;
}

}  // namespace zel
