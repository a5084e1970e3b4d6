// The generator's random source: xoshiro256++ with fixed rules for turning raw
// outputs into indices, ranges, bits and distinct-index samples. Seeded output
// must be identical on every platform, so every rule here is exact; no library
// distribution is used.
//
// Faults (internal invariant failures, never reached by the query generator)
// are thrown: std::logic_error for an empty inclusive range or more distinct
// indices than the length, std::runtime_error when the operating system's
// entropy source cannot be read. The binding layer turns them into its fault
// exception.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace tarvolin::generator {

// The four state words s0, s1, s2, s3, in that order.
using RandomState = std::array<std::uint64_t, 4>;

class Random {
 public:
  // The state of seed 0; also used when the entropy source yields all zeros.
  static constexpr RandomState kSeedZeroState = {0xe220a8397b1dcdafULL, 0x6e789e6aa1b965f4ULL,
                                                 0x06c45d188009454fULL, 0xf88bb8a8724c81ecULL};

  // The first four SplitMix64 outputs from `seed`.
  static Random from_seed(std::uint64_t seed);
  // 32 bytes from getrandom in one request; throws std::runtime_error on failure.
  static Random from_entropy();
  // The state an entropy read of these bytes gives: four little-endian words,
  // the seed-0 state when all are zero.
  static Random from_entropy_bytes(std::span<const std::uint8_t, 32> bytes);
  // A raw state, taken as is (an all-zero state becomes the seed-0 state, since
  // xoshiro never leaves zero).
  static Random from_state(const RandomState& state);

  const RandomState& state() const { return s_; }
  // Restores a state read with state(); lets a caller undo draws it must not keep.
  void set_state(const RandomState& state) { *this = from_state(state); }

  // One xoshiro256++ output.
  std::uint64_t next_u64() {
    const std::uint64_t result = rotl(s_[0] + s_[3], 23) + s_[0];
    const std::uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = rotl(s_[3], 45);
    return result;
  }

  // Uniform integer in [0, n), n >= 1: one output, plus one correction draw in
  // rare cases. Below 2^32 only the upper half of each output is used.
  std::uint64_t index_below(std::uint64_t n) {
    if (n < (std::uint64_t{1} << 32)) {
      const std::uint64_t m = (next_u64() >> 32) * n;
      std::uint64_t result = m >> 32;
      const std::uint64_t lo = m & 0xffffffffULL;
      if (lo > (std::uint64_t{1} << 32) - n) {
        const std::uint64_t carry_in = ((next_u64() >> 32) * n) >> 32;
        if (lo + carry_in >= (std::uint64_t{1} << 32)) ++result;
      }
      return result;
    }
    return wide_multiply_sample(n);
  }

  // Uniform integer in [lo, hi], always from all 64 bits of each output.
  std::int64_t range_inclusive(std::int64_t lo, std::int64_t hi);

  // The top bit of one output.
  bool top_bit() { return (next_u64() >> 63) != 0; }
  // The top two bits of one output: the same value and state change as
  // index_below(4), whose correction draw cannot happen.
  std::uint32_t top_two_bits() { return static_cast<std::uint32_t>(next_u64() >> 62); }

  // `amount` distinct integers below `length`, in sampling order, written to
  // `out` (replacing its contents; reusing one vector avoids allocating).
  // Throws std::logic_error when amount > length.
  void distinct_indices(std::uint64_t length, std::uint64_t amount, std::vector<std::uint64_t>& out);
  std::vector<std::uint64_t> distinct_indices(std::uint64_t length, std::uint64_t amount) {
    std::vector<std::uint64_t> out;
    distinct_indices(length, amount, out);
    return out;
  }

 private:
  explicit Random(const RandomState& state) : s_(state) {}

  static constexpr std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

  // index_below for n >= 2^32, and the body of range_inclusive: the 128-bit
  // product of a full output and `n`, with its correction draw.
  std::uint64_t wide_multiply_sample(std::uint64_t n);

  RandomState s_;
};

}  // namespace tarvolin::generator
