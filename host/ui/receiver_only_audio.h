#pragma once

#include <optional>
#include <string>

namespace zel {

// The PC's playback devices' mute switch (the endpoint-volume interface on
// Windows; a fake in tests). deviceId empty: the default playback device.
class EndpointMute {
  public:
    virtual ~EndpointMute() = default;
    // nullopt when the device cannot be reached.
    virtual std::optional<bool> muted(const std::string& deviceId) = 0;
    virtual bool setMuted(const std::string& deviceId, bool muted) = 0;
};

// Receiver-only audio: while the engine streams and the audio location is
// not "PC + receiver", the chosen PC playback device is muted, once; its
// earlier state comes back when the location changes, the stream ends or
// the engine stops. A device that was muted already is left alone and is
// not unmuted later. Window thread only.
class ReceiverOnlyAudio {
  public:
    explicit ReceiverOnlyAudio(EndpointMute& endpoints) : endpoints_(endpoints) {}

    // Run on the audio commands and on every engine status refresh.
    void apply(bool streaming, bool receiverOnly, const std::string& deviceId);
    // The engine stops: a device muted here gets its earlier state back.
    void restore();
    bool holding() const { return held_.has_value(); }

  private:
    struct Held {
        std::string deviceId;
        bool wasMuted = false;
    };
    EndpointMute& endpoints_;
    std::optional<Held> held_;
};

}  // namespace zel
