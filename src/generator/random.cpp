/*
 * Implements how Random seeds itself and samples. A seed is expanded into four state words by
 * SplitMix64, entropy bytes are read as little-endian words, and from_state replaces an all-zero
 * state. Bounded integers come from multiplying a raw output by the range size and keeping the
 * high word, with one extra draw when the low word lies close to the wrap. distinct_indices picks
 * one of three samplers from length and amount, and each sampler makes different draws, so the
 * choice rule is part of the seeded output.
 */
#include "generator/random.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <numeric>
#include <stdexcept>
#include <string>
#include <unordered_set>

namespace tarvolin::generator {

namespace {
// The 128-bit type holds the full product of an output and n in wide_multiply_sample.
__extension__ typedef unsigned __int128 u128;
}  // namespace

Random Random::from_seed(std::uint64_t seed) {
  RandomState s{};
  std::uint64_t z = seed;
  // z advances before each mix, so word k mixes seed plus k+1 increments, modulo 2^64.
  for (auto& word : s) {
    z += 0x9e3779b97f4a7c15ULL;
    std::uint64_t x = z;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    word = x ^ (x >> 31);
  }
  return Random(s);
}

Random Random::from_entropy() {
  std::array<std::uint8_t, 32> bytes{};
  ssize_t got;
  // A call interrupted by a signal is retried.
  do {
    got = ::getrandom(bytes.data(), bytes.size(), 0);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    throw std::runtime_error(std::string("seeding the random generator from the operating system failed: ") +
                             std::strerror(errno));
  }
  // A short read is rejected so that every state word comes from the source.
  if (static_cast<std::size_t>(got) != bytes.size()) {
    throw std::runtime_error(
        "seeding the random generator from the operating system failed: short read from the entropy source");
  }
  return from_entropy_bytes(bytes);
}

Random Random::from_entropy_bytes(std::span<const std::uint8_t, 32> bytes) {
  RandomState s{};
  for (std::size_t w = 0; w < 4; ++w) {
    std::uint64_t word = 0;
    // Byte w*8 is the least significant byte of word w, so a first byte of 01 with seven zero
    // bytes gives word 1.
    for (std::size_t b = 0; b < 8; ++b) word |= std::uint64_t{bytes[w * 8 + b]} << (8 * b);
    s[w] = word;
  }
  return from_state(s);
}

Random Random::from_state(const RandomState& state) {
  if (state[0] == 0 && state[1] == 0 && state[2] == 0 && state[3] == 0) return Random(kSeedZeroState);
  return Random(state);
}

// When lo > 2^64 - n, the high word of the next output times n may carry into lo. The result is
// then raised by one; otherwise the first high word stands.
std::uint64_t Random::wide_multiply_sample(std::uint64_t n) {
  const u128 m = static_cast<u128>(next_u64()) * n;
  std::uint64_t result = static_cast<std::uint64_t>(m >> 64);
  const std::uint64_t lo = static_cast<std::uint64_t>(m);
  // 0 - n is 2^64 - n modulo 2^64 (n is never 0 here).
  if (lo > 0 - n) {
    const std::uint64_t carry_in =
        static_cast<std::uint64_t>((static_cast<u128>(next_u64()) * n) >> 64);
    if (lo + carry_in < lo) ++result;  // the sum reached 2^64
  }
  return result;
}

std::int64_t Random::range_inclusive(std::int64_t lo, std::int64_t hi) {
  if (hi < lo) throw std::logic_error("cannot sample empty range");
  // Unsigned arithmetic keeps hi - lo exact. For lo = -2 and hi = 2, r = 5. The full int64 range
  // wraps r to 0, and then a raw output is returned.
  const std::uint64_t r = static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo) + 1;
  if (r == 0) return static_cast<std::int64_t>(next_u64());
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(lo) + wide_multiply_sample(r));
}

void Random::distinct_indices(std::uint64_t length, std::uint64_t amount, std::vector<std::uint64_t>& out) {
  if (amount > length) {
    throw std::logic_error("`amount` of samples must be less than or equal to `length`");
  }
  out.clear();
  constexpr std::uint64_t kSmallLimit = std::uint64_t{1} << 32;

  enum class Method { Floyd, Shuffle, Rejection } method;
  if (length >= kSmallLimit) {
    method = Method::Rejection;
  } else if (amount <= 11) {
    method = Method::Floyd;
  } else if (amount <= 162) {
    const bool small = length < 500000;
    const float c0 = small ? 1.6f : 8.0f / 45.0f;
    const float c1 = small ? 10.0f : 70.0f / 9.0f;
    const float famount = static_cast<float>(amount);
    method = static_cast<float>(length) < (c1 + c0 * famount) * famount ? Method::Shuffle : Method::Floyd;
  } else {
    const float c = length < 500000 ? 270.0f : 330.0f / 9.0f;
    method = static_cast<float>(length) < c * static_cast<float>(amount) ? Method::Shuffle : Method::Rejection;
  }

  switch (method) {
    case Method::Floyd: {
      out.reserve(amount);
      // Floyd: t is drawn from [0, j]. If t was already taken, that entry becomes j and t is
      // appended. For length 5 and amount 2, the draws 1 then 1 give [4, 1].
      for (std::uint64_t j = length - amount; j < length; ++j) {
        const std::uint64_t t = index_below(j + 1);
        const auto found = std::find(out.begin(), out.end(), t);
        if (found != out.end()) *found = j;
        out.push_back(t);
      }
      return;
    }
    case Method::Shuffle: {
      // Partial Fisher–Yates over all length indices; only the first amount are kept.
      out.resize(length);
      std::iota(out.begin(), out.end(), std::uint64_t{0});
      for (std::uint64_t i = 0; i < amount; ++i) {
        const std::uint64_t j = i + index_below(length - i);
        std::swap(out[i], out[j]);
      }
      out.resize(amount);
      return;
    }
    case Method::Rejection: {
      out.reserve(amount);
      std::unordered_set<std::uint64_t> seen;
      seen.reserve(amount);
      // Duplicates are drawn again, so the number of draws is not fixed.
      while (out.size() < amount) {
        const std::uint64_t t = index_below(length);
        if (seen.insert(t).second) out.push_back(t);
      }
      return;
    }
  }
}

}  // namespace tarvolin::generator
