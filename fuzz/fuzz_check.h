#pragma once

// What every fuzz target includes: the entry point libFuzzer calls (and the
// corpus replay of the other presets), and a check that stops the run the
// way a sanitizer finding does, so a broken property is a finding too.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

#define ZEL_FUZZ_CHECK(condition)                                                                 \
    do {                                                                                          \
        if (!(condition)) {                                                                       \
            std::fprintf(stderr, "%s:%d: property broken: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                         \
        }                                                                                         \
    } while (false)

namespace zel::fuzz {

// Cuts the input into pieces, each preceded by a one-byte length, for
// targets that take a sequence (datagrams, TCP reads, file versions).
class Pieces {
  public:
    Pieces(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool next(std::span<const uint8_t>& piece) {
        if (at_ >= size_) return false;
        const size_t length = std::min<size_t>(data_[at_], size_ - at_ - 1);
        piece = {data_ + at_ + 1, length};
        at_ += 1 + length;
        return true;
    }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

}  // namespace zel::fuzz
