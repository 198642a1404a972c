#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "base/net.h"
#include "engine/protocol/receiver_connection.h"

namespace zel {

// The accept loop's door: new connections whose capability packet is still
// on its way. The engine serves one receiver at a time, but it waits for the
// capability packets of all new connections at once, so a peer that sends
// nothing, or a byte now and then, cannot keep a real receiver (which sends
// its packet at once) waiting behind it. Each connection has the handshake's
// time limit from the moment it was accepted, and once its packet has begun,
// the quiet limit from each byte to the next; the time the caller spends
// between two calls of next() (serving a session, or reporting a failed
// handshake) does not count against the connections still waiting, as it
// did not for connections waiting in the listen backlog.
//
// Session thread only. The listener must be non-blocking.
class HandshakeGate {
  public:
    struct Arrival {
        net::Socket socket;
        CapabilityBytes capability;
    };

    explicit HandshakeGate(net::Socket& listener, int limitMs = kHandshakeLimitMs,
                           size_t maxWaiting = kMaxWaiting, int quietMs = kHandshakeQuietLimitMs);

    // Blocks until a connection is ready for its handshake: its capability
    // packet is complete (or its first bytes broke the rules), it closed,
    // or its time ran out. Complete packets go first, each group in the
    // order of arrival. Nothing when accept failed.
    std::optional<Arrival> next();

    // Keeps a connection that was refused open for lingerMs, then closes it
    // in a later call of next() (or at the gate's end): the wait holds up
    // no one, where a pause on the session thread would hold every
    // connection behind it.
    void closeLater(net::Socket socket, int lingerMs = kRefusalLingerMs);

    size_t waiting() const { return waiting_.size(); }
    size_t lingering() const { return lingering_.size(); }
    // Connections closed unheard because too many were waiting.
    uint64_t evicted() const { return evicted_; }

    // Enough for any burst of real receivers; beyond it the oldest
    // unfinished connection makes room (it had the longest time already).
    static constexpr size_t kMaxWaiting = 256;

  private:
    struct Waiting {
        net::Socket socket;
        CapabilityBytes capability;
        uint64_t deadlineNs = 0;    // the whole handshake's
        uint64_t nextByteByNs = 0;  // the quiet limit's, once a byte came
        bool done = false;
        uint64_t dueNs() const {
            return nextByteByNs ? std::min(deadlineNs, nextByteByNs) : deadlineNs;
        }
    };

    struct Lingering {
        net::Socket socket;
        uint64_t closeAtNs = 0;
    };

    std::optional<Arrival> takeDone(uint64_t nowNs);
    void closeLingering(uint64_t nowNs);
    // Moves the deadlines of the waiting connections past the time the
    // caller was away.
    void resumeClocks(uint64_t nowNs);
    // False when accept failed.
    bool acceptWaiting(uint64_t nowNs);
    void read(Waiting& w);
    int waitMs(uint64_t nowNs) const;

    net::Socket& listener_;
    const uint64_t limitNs_;
    const size_t maxWaiting_;
    const uint64_t quietNs_;
    std::deque<Waiting> waiting_;         // in the order they were accepted
    std::vector<Lingering> lingering_;    // a few at a time, each for a moment
    std::optional<uint64_t> returnedNs_;  // when next() last returned
    uint64_t evicted_ = 0;
};

}  // namespace zel
