/*
 * Puts media frames back together from their datagram fragments and counts datagram loss.
 * Reassembler::add checks each fragment against a chunk size taken from the datagram limit and
 * files it under its frame sequence in pending_. Once every index of a frame has arrived, it joins
 * the fragments in index order, gives up every older pending frame and treats later fragments of
 * older frames as late. All removals go through erase, so heldBytes_ always matches the bytes
 * still pending. LossCounter compares the span from the first to the newest datagram sequence with
 * the distinct numbers received, using a set of recent numbers to spot duplicates.
 */
#include "tools/receiver/reassembler.h"

#include <algorithm>
#include <iterator>

namespace zel::receiver {

// The wrapped difference must be nonzero and below half the 32-bit range. So 0x00000002 is newer
// than 0xFFFFFFFE (difference 4), and two numbers exactly half the range apart are newer in
// neither direction.
bool sequence_newer(uint32_t a, uint32_t b) {
    return a != b && uint32_t(a - b) < 0x80000000u;
}

// Three bytes a pixel is twice the raw 4:2:0 size; for 1920×1080 that gives 6,220,800 bytes. The
// clamp keeps the result between 1 MiB, so small pictures still allow a usable frame, and the 64
// MiB default.
size_t max_video_frame_bytes(uint16_t width, uint16_t height) {
    const size_t twiceRaw = size_t(width) * height * 3;
    return std::clamp<size_t>(twiceRaw, 1u << 20, Reassembler::kDefaultMaxFrameBytes);
}

// chunk_ is the payload one datagram carries after the media header. A limit at or below the
// header size gives 1 instead of wrapping the unsigned subtraction.
Reassembler::Reassembler(uint16_t maxDatagram, size_t maxFrameBytes)
    : chunk_(maxDatagram > protocol::kMediaHeaderSize ? maxDatagram - protocol::kMediaHeaderSize
                                                      : 1),
      maxFrameBytes_(maxFrameBytes) {}

// Every removal goes through here so heldBytes_ stays the sum of the bytes of the pending frames.
void Reassembler::erase(std::map<uint32_t, Pending>::iterator it) {
    heldBytes_ -= it->second.bytes;
    pending_.erase(it);
}

// The next iterator is taken before erase, because erasing invalidates it; each removed frame
// counts as superseded.
void Reassembler::dropOlderThan(uint32_t sequence) {
    for (auto it = pending_.begin(); it != pending_.end();) {
        auto next = std::next(it);
        if (sequence_newer(sequence, it->first)) {
            ++superseded_;
            erase(it);
        }
        it = next;
    }
}

// Finds the oldest frame in serial order, not map order, because the map's raw order breaks at
// wrap. With 0xFFFFFFF0 and 0x00000005 pending, the map puts 5 first, yet 0xFFFFFFF0 is the older
// one.
bool Reassembler::dropOldest(uint32_t keep) {
    auto oldest = pending_.end();
    for (auto p = pending_.begin(); p != pending_.end(); ++p) {
        if (p->first == keep) continue;
        if (oldest == pending_.end() || sequence_newer(oldest->first, p->first)) oldest = p;
    }
    if (oldest == pending_.end()) return false;
    erase(oldest);
    ++superseded_;
    return true;
}

std::optional<CompletedMedia> Reassembler::add(const protocol::MediaHeader& h,
                                               std::span<const uint8_t> payload) {
    // With a chunk of 1372 and 3 fragments, the smallest frame is 2 × 1372 + 1 = 2745 bytes; a
    // count whose smallest frame exceeds maxFrameBytes_ is rejected here, before anything is
    // allocated.
    const bool last = h.fragmentIndex + 1 == h.fragmentCount;
    // The smallest frame this many fragments can make: every one but the
    // last is a whole chunk.
    const size_t smallestFrame = size_t(h.fragmentCount - 1) * chunk_ + 1;
    // Every fragment carries a byte at least (the engine never sends an
    // empty frame); an empty one would reach the decoder as an empty packet,
    // which tells a decoder to drain and stop.
    if (payload.empty() || payload.size() != h.payloadLength || payload.size() > chunk_ ||
        (!last && payload.size() != chunk_) || h.fragmentIndex >= h.fragmentCount ||
        smallestFrame > maxFrameBytes_) {
        ++malformed_;
        return std::nullopt;
    }
    // Anything not newer than the newest completed frame is late, including the completed sequence
    // itself. A repeat of a completed frame's fragment is therefore counted as late, not as a
    // duplicate.
    if (newestCompleted_ && !sequence_newer(h.frameSequence, *newestCompleted_)) {
        ++late_;
        return std::nullopt;
    }
    auto it = pending_.find(h.frameSequence);
    if (it == pending_.end()) {
        // Give up the oldest frame to make room.
        if (pending_.size() >= kMaxPending) dropOldest(h.frameSequence);
        // The first fragment's header is kept; every later fragment must agree with its count,
        // timestamp, flags and samples.
        it = pending_.emplace(h.frameSequence, Pending{h, {}, 0}).first;
    } else {
        const auto& f = it->second.first;
        if (f.fragmentCount != h.fragmentCount || f.timestampUs != h.timestampUs ||
            f.mediaFlags != h.mediaFlags || f.samples != h.samples) {
            ++malformed_;
            return std::nullopt;
        }
    }
    if (it->second.fragments.count(h.fragmentIndex)) {
        ++duplicates_;
        return std::nullopt;
    }
    // Gives up other frames, oldest first, until this payload fits within twice maxFrameBytes_.
    // The frame being filled is never given up, so the loop ends once no other frame is left.
    while (heldBytes_ + payload.size() > 2 * maxFrameBytes_ && dropOldest(h.frameSequence)) {
    }
    Pending& frame = it->second;
    frame.fragments.emplace(h.fragmentIndex, std::vector<uint8_t>(payload.begin(), payload.end()));
    frame.bytes += payload.size();
    heldBytes_ += payload.size();
    // Indices are checked to be below fragmentCount and duplicates are refused, so the frame is
    // whole exactly when the number of distinct indices reaches the count.
    if (frame.fragments.size() < frame.first.fragmentCount) return std::nullopt;

    CompletedMedia done;
    done.mediaType = frame.first.mediaType;
    done.frameSequence = frame.first.frameSequence;
    done.timestampUs = frame.first.timestampUs;
    done.keyFrame = (frame.first.mediaFlags & protocol::kMediaKeyFrame) != 0;
    done.samples = frame.first.samples;
    size_t total = 0;
    // std::map iterates by fragment index, so the bytes join in order; the total is summed first
    // so the vector allocates once.
    for (const auto& [index, bytes] : frame.fragments) total += bytes.size();
    done.data.reserve(total);
    for (const auto& [index, bytes] : frame.fragments) {
        done.data.insert(done.data.end(), bytes.begin(), bytes.end());
    }
    erase(it);
    newestCompleted_ = done.frameSequence;
    // Completing a frame gives up every older incomplete one, and the newest-completed mark makes
    // their later fragments late.
    dropOlderThan(done.frameSequence);
    return done;
}

void LossCounter::add(uint32_t sequence) {
    // The first number seen starts the span at one datagram.
    if (!first_) {
        first_ = sequence;
        newest_ = sequence;
        span_ = 1;
        received_ = 1;
        recent_.insert(sequence);
        return;
    }
    // A newer number widens the span by the jump: with newest 10 and sequence 13 the span grows by
    // 3, and 11 and 12 count as lost until they arrive.
    if (sequence_newer(sequence, newest_)) {
        span_ += uint32_t(sequence - newest_);
        newest_ = sequence;
    } else if (uint32_t(newest_ - sequence) >= kWindow || sequence_newer(*first_, sequence)) {
        // Too old to tell apart from a duplicate, or from before the start.
        ++duplicates_;
        return;
    }
    // Within the window a number already in recent_ is a repeat.
    if (!recent_.insert(sequence).second) {
        ++duplicates_;
        return;
    }
    ++received_;
    // Keeps recent_ to the kWindow numbers behind newest, so the set holds at most about 8192
    // entries.
    while (!recent_.empty() && uint32_t(newest_ - *recent_.begin()) >= kWindow &&
           uint32_t(newest_ - *recent_.begin()) < 0x80000000u) {
        recent_.erase(recent_.begin());
    }
}

// Late arrivals inside the window raise received_ and so shrink the loss; the result is clamped at
// zero.
uint64_t LossCounter::lost() const {
    return span_ > received_ ? span_ - received_ : 0;
}

}  // namespace zel::receiver
