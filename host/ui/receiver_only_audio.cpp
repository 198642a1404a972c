#include "host/ui/receiver_only_audio.h"

namespace zel {

void ReceiverOnlyAudio::apply(bool streaming, bool receiverOnly, const std::string& deviceId) {
    const bool wanted = streaming && receiverOnly;
    // Another device was chosen while one is held: it gets its state back
    // before the new one is muted.
    if (held_ && (!wanted || held_->deviceId != deviceId)) restore();
    if (!wanted || held_) return;
    const std::optional<bool> now = endpoints_.muted(deviceId);
    if (!now) return;
    if (!*now && !endpoints_.setMuted(deviceId, true)) return;
    held_ = Held{deviceId, *now};
}

void ReceiverOnlyAudio::restore() {
    if (!held_) return;
    const Held held = *held_;
    held_.reset();
    const std::optional<bool> now = endpoints_.muted(held.deviceId);
    if (now && *now != held.wasMuted) endpoints_.setMuted(held.deviceId, held.wasMuted);
}

}  // namespace zel
