#pragma once

#include "host/ui/receiver_only_audio.h"

namespace zel {

// The mute switch of a playback device through the Windows audio stack's
// device enumerator and endpoint-volume interface. The calling thread must
// have COM initialised (the window thread does).
class WindowsEndpointMute : public EndpointMute {
  public:
    std::optional<bool> muted(const std::string& deviceId) override;
    bool setMuted(const std::string& deviceId, bool muted) override;
};

}  // namespace zel
