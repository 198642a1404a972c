#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "engine/protocol/packets.h"

namespace zel {

// The receiver's clock as the input age test reads it, from its clock pings:
// host time minus receiver time, known within bounds. A ping is read some
// time after it arrived (it waits in the socket while the session thread is
// busy), so each one says the offset is at most the value it shows and at
// least that value minus how long it may have waited, which the reader knows
// from when it last found the socket empty. The bounds of the last few pings
// together are the tightest; taking a ping that waited at face value would
// make every event sent after it look younger by the wait, and events sent
// at once would seem to come from the future and be refused until the next
// ping. Session thread only.
class ReceiverClock {
  public:
    // Now on the receiver's clock: somewhere from earliestUs to latestUs.
    struct Now {
        uint64_t earliestUs = 0;
        uint64_t latestUs = 0;
    };

    // A ping read at hostNowUs that carried receiverUs and had waited in the
    // socket for at most waitedUs. A receiver time of 0 means the receiver
    // offers no clock: everything known is forgotten.
    void onPing(uint64_t hostNowUs, uint64_t receiverUs, uint64_t waitedUs);
    bool valid() const { return count_ > 0; }
    // The offset at most, from the ping that waited least; 0 while not valid.
    int64_t offsetUs() const { return valid() ? highestUs_ : 0; }
    // Nothing while the clock is not known.
    std::optional<Now> receiverNow(uint64_t hostNowUs) const;

    // Eight pings are four seconds at the receivers' half-second pace: long
    // enough to hold one that was read promptly, short enough that the two
    // clocks cannot drift apart noticeably in between.
    static constexpr size_t kSamples = 8;

  private:
    struct Sample {
        int64_t offsetUs = 0;
        uint64_t waitedUs = 0;
    };
    void bound();

    std::array<Sample, kSamples> samples_{};
    size_t count_ = 0;
    size_t next_ = 0;
    int64_t highestUs_ = 0;  // the offset is at most this
    int64_t lowestUs_ = 0;   // and at least this
};

// Which of the receiver's input events the session performs: an event must
// be newer than the newest accepted one (sequence numbers wrap), and, once
// the receiver's clock is known, carry a timestamp and be sent no more than
// 250 ms before, nor 100 ms after, now on that clock. With the clock known
// within bounds, an event is refused only when it is out of that window
// wherever in its bounds the clock stands.
//
// Releases are the exception: a key or mouse button up, a touch contact
// lifted, a pad button released, a pad stick or trigger back at rest, a pad
// set neutral. The press was performed, so refusing its release because it
// came late or out of order would leave the control held until the session
// ends, and the OS repeats a held key. A release that fails either test is
// still performed when its control is held now, no newer event of that
// control was performed (else it ends an earlier press and would let go of
// what the user holds now), and its sequence lies near the newest accepted
// one, as a late or overtaken event's does. A release of something not held
// is refused: it could change nothing, and junk under the session's token
// must not reach the OS (a pad's neutral report plugs in a virtual pad).
// Such a release does not move the newest accepted sequence, so the events
// after it are judged as before. Session thread only.
class InputAdmission {
  public:
    // receiverNow: now on the receiver's clock, nothing while unknown.
    bool admit(const protocol::InputReport& input, std::optional<ReceiverClock::Now> receiverNow);

  private:
    bool inOrderAndInTime(const protocol::InputReport& input,
                          std::optional<ReceiverClock::Now> receiverNow) const;
    // A release that failed the tests may still be performed (see above).
    // False for everything that is no release.
    bool lateReleaseAllowed(const protocol::InputReport& input) const;
    bool held(size_t control) const;
    void remember(const protocol::InputReport& input);

    // How far from the newest accepted sequence a late release may lie,
    // either way: far more events than a receiver sends while one is late.
    static constexpr uint32_t kLateReleaseWindow = 65536;

    // Per control that can be held: the sequence of the newest performed
    // event on it (press or release), nothing until one was, and whether
    // that event left it held.
    struct ControlState {
        std::optional<uint32_t> newest;
        bool held = false;
    };
    static constexpr size_t kControls = 360;
    std::optional<uint32_t> newest_;
    std::array<ControlState, kControls> controls_{};
};

}  // namespace zel
