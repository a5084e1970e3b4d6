/*
 * Pins the Random generator to exact values for seeding from an integer, from 32 entropy bytes or
 * from a raw four-word state, for the raw 64-bit outputs, and for the bounded draws built on those
 * outputs. Most checks compare one generator with a second one advanced by plain next_u64 calls.
 * They therefore fix both the value returned and how many outputs each method uses. A bounded draw
 * takes the high part of an output multiplied by the bound. Near the boundary it takes one extra
 * output, which can carry the result up by one.
 */
#include "generator/random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace tarvolin::generator {
namespace {

// State produced by seed 0. An all-zero state is also replaced by this state, as the entropy test
// shows.
constexpr RandomState kSeedZero = {0xe220a8397b1dcdafULL, 0x6e789e6aa1b965f4ULL, 0x06c45d188009454fULL,
                                   0xf88bb8a8724c81ecULL};

// from_seed spreads the single 64-bit seed over all four state words through SplitMix; the extreme
// seeds 0 and UINT64_MAX are covered too.
TEST(Random, SeedingThroughSplitMix) {
  EXPECT_EQ(Random::from_seed(0).state(), kSeedZero);
  EXPECT_EQ(Random::from_seed(1).state(), (RandomState{0x910a2dec89025cc1ULL, 0xbeeb8da1658eec67ULL,
                                                       0xf893a2eefb32555eULL, 0x71c18690ee42c90bULL}));
  EXPECT_EQ(Random::from_seed(UINT64_MAX).state(),
            (RandomState{0xe4d971771b652c20ULL, 0xe99ff867dbf682c9ULL, 0x382ff84cb27281e9ULL,
                         0x6d1db36ccba982d2ULL}));
}

// Raw outputs of seed 0; the expected values in the bounded-draw tests below are traced from these
// three words.
TEST(Random, FirstOutputsOfSeedZero) {
  Random rng = Random::from_seed(0);
  EXPECT_EQ(rng.next_u64(), 0x53175d61490b23dfULL);
  EXPECT_EQ(rng.next_u64(), 0x61da6f3dc380d507ULL);
  EXPECT_EQ(rng.next_u64(), 0x5c0fdf91ec9a7bfcULL);
}

TEST(Random, EntropyBytesAreLittleEndianWordsAndZeroFallsBackToSeedZero) {
  std::array<std::uint8_t, 32> zeros{};
  // Thirty-two zero bytes would give an all-zero state, so the generator falls back to seed 0 and
  // then yields the same outputs.
  Random from_zeros = Random::from_entropy_bytes(zeros);
  Random seeded = Random::from_seed(0);
  EXPECT_EQ(from_zeros.state(), seeded.state());
  for (int i = 0; i < 8; ++i) EXPECT_EQ(from_zeros.next_u64(), seeded.next_u64());

  std::array<std::uint8_t, 32> bytes{};
  // Bytes 1 to 32 are read as four little-endian words, so bytes 01 to 08 give the word
  // 0x0807060504030201.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i + 1);
  EXPECT_EQ(Random::from_entropy_bytes(bytes).state(),
            (RandomState{0x0807060504030201ULL, 0x100f0e0d0c0b0a09ULL, 0x1817161514131211ULL,
                         0x201f1e1d1c1b1a19ULL}));

  // from_state applies the same zero fallback as the byte path.
  EXPECT_EQ(Random::from_state(RandomState{}).state(), kSeedZero);
}

TEST(Random, UnseededGeneratorsDiffer) {
  // 256 bits of entropy: two equal states would mean the source was not read.
  EXPECT_NE(Random::from_entropy().state(), Random::from_entropy().state());
}

// For a bound below 2^32 the upper 32 bits of one output are multiplied by the bound, and the high
// half of that product is the result. No second output is taken while the low half stays at or
// below 2^32 minus the bound.
TEST(Random, IndexBelowSmallBoundUsesOneOutput) {
  Random rng = Random::from_seed(0);
  EXPECT_EQ(rng.index_below(3), 0u);  // 0x53175d61 * 3 stays below 2^32
  EXPECT_EQ(rng.state(), (RandomState{0x74d38efba8e829b7ULL, 0x8a9c6b4b5aaded14ULL, 0xd831b65330fc88e0ULL,
                                      0xbc8312de64d85a7eULL}));

  // A bound of 1 always gives 0 but still takes one output.
  Random one = Random::from_seed(0);
  // reference advances by plain next_u64 calls, so the state comparison shows exactly two outputs
  // were consumed.
  Random reference = Random::from_seed(0);
  EXPECT_EQ(one.index_below(1), 0u);
  EXPECT_EQ(one.index_below(1), 0u);
  reference.next_u64();
  reference.next_u64();
  EXPECT_EQ(one.state(), reference.state());
}

TEST(Random, IndexBelowTakesCorrectionDrawNearTheBoundary) {
  // With s0 = 0 the first output is rotl(s3, 23) = 0x5555555500000000; its
  // upper half times 3 is 0xffffffff, above 2^32 - 3, so a second output
  // decides whether the result carries to 1.
  struct Case {
    RandomState state;
    std::uint64_t expected;
    RandomState after;
  };
  // In the first case the second output carries the result to 1. In the second case it does not,
  // and the result stays 0.
  const Case cases[] = {
      {{0, 1, 0x1234, 0xaaaaaaaa00ULL},
       1,
       {0x554020aaaabfed61ULL, 0xaaaaa8aa00ULL, 0xaa8ec2b835ULL, 0xa8ec0aa804000002ULL}},
      {{0, 0xd76d4330f1446beaULL, 0, 0xaaaaaaaa00ULL},
       0,
       {0xd83d5a4702d9e17dULL, 0x8661e2227d7eaa00ULL, 0xd76d439a5beec1eaULL, 0xe412e1ea033bab26ULL}},
  };
  for (const Case& c : cases) {
    Random rng = Random::from_state(c.state);
    Random two_outputs = Random::from_state(c.state);
    two_outputs.next_u64();
    two_outputs.next_u64();
    EXPECT_EQ(rng.index_below(3), c.expected);
    EXPECT_EQ(rng.state(), c.after);
    // The correction draw costs exactly one extra output, whether or not it carries.
    EXPECT_EQ(rng.state(), two_outputs.state());
  }
}

// Bounds of 2^32 and above multiply the whole output in a 128-bit product.
TEST(Random, IndexBelowWideBoundUsesFullOutputs) {
  Random rng = Random::from_seed(0);
  // (2^32+1)·x/2^64 is about x/2^32 + x/2^64. For x = 0x53175d61490b23df the two fractions sum
  // below 1, which gives 0x53175d61 = 1394040161. For the next output they pass 1 and carry,
  // giving 0x61da6f3d + 1 = 1641705278.
  EXPECT_EQ(rng.index_below((std::uint64_t{1} << 32) + 1), 1394040161u);
  EXPECT_EQ(rng.index_below((std::uint64_t{1} << 32) + 1), 1641705278u);
  Random big = Random::from_seed(0);
  // With the bound 2^40 the result is the output shifted right by 24, so 0x53175d6149 =
  // 356874281289.
  EXPECT_EQ(big.index_below(std::uint64_t{1} << 40), 356874281289u);
  EXPECT_EQ(big.index_below(std::uint64_t{1} << 40), 420276551107u);

  // An output of 0xffffffff times 2^32 + 1 leaves a low half of 2^64 - 1: the
  // second output carries the result from 0 to 1.
  Random edge = Random::from_state({0, 7, 0x1234, 0xfffffe00000001ffULL});
  EXPECT_EQ(edge.index_below((std::uint64_t{1} << 32) + 1), 1u);
  EXPECT_EQ(edge.state(), (RandomState{0xffc0e1ffffc013cbULL, 0xfffffe00000e01ffULL, 0xfffffe00246813ccULL,
                                       0x02466007e3fffff8ULL}));
}

TEST(Random, InclusiveRangeUsesAllSixtyFourBits) {
  // The small-bound index rule would give different values from the same
  // outputs; these come from the 128-bit product of the whole output.
  Random hundred = Random::from_seed(0);
  // Traced: 1 + floor(100 · 0x53175d61490b23df / 2^64) = 1 + 32 = 33; the bound 50 gives 1 + 16 =
  // 17.
  for (std::int64_t v : {33, 39, 36, 2, 50}) EXPECT_EQ(hundred.range_inclusive(1, 100), v);
  Random fifty = Random::from_seed(0);
  for (std::int64_t v : {17, 20, 18, 1, 25}) EXPECT_EQ(fifty.range_inclusive(1, 50), v);

  Random full = Random::from_seed(0);
  // When the range spans all of int64, the bit pattern of the result equals the first raw output.
  EXPECT_EQ(static_cast<std::uint64_t>(full.range_inclusive(INT64_MIN, INT64_MAX)), 0x53175d61490b23dfULL);

  // An output of 0x5555555555555555 times 3 leaves a low half of 2^64 - 1,
  // which forces the correction draw.
  Random edge = Random::from_state({0, 7, 0x1234, 0xaaaaaaaaaaaaaaaaULL});
  // The high half of the product is 0, so the draw starts at 1 + 0, and the correction output
  // carries it to 2.
  EXPECT_EQ(edge.range_inclusive(1, 3), 2);
  EXPECT_EQ(edge.state(), (RandomState{0xffff1fffffffedcbULL, 0xaaaaaaaaaaa4aaaaULL, 0xaaaaaaaa8ec2b899ULL,
                                       0xa8eccaaab6aaaaaaULL}));

  Random single = Random::from_seed(0);
  // A one-value range returns that value; a minimum above the maximum throws std::logic_error.
  EXPECT_EQ(single.range_inclusive(-5, -5), -5);
  EXPECT_THROW(single.range_inclusive(2, 1), std::logic_error);
}

TEST(Random, TopBitsComeFromOneOutput) {
  Random bits = Random::from_seed(0);
  // top_bit reads the highest bit of one output, and top_two_bits reads its highest two bits, so
  // 0x61... gives 01.
  EXPECT_FALSE(bits.top_bit());                // 0x53...
  EXPECT_EQ(bits.top_two_bits(), 1u);          // 0x61...
  EXPECT_EQ(bits.top_two_bits(), 1u);          // 0x5c...
  Random as_index = Random::from_seed(0);
  Random as_bits = Random::from_seed(0);
  // index_below(4) matches top_two_bits in value and in state, so this power-of-two bound reads
  // exactly the top two bits of one output.
  for (int i = 0; i < 64; ++i) EXPECT_EQ(as_index.index_below(4), as_bits.top_two_bits());
  EXPECT_EQ(as_index.state(), as_bits.state());
}

TEST(Random, FloydSampling) {
  // Length 3, amount 3 draws below 1, 2 and 3 in this order.
  Random rng = Random::from_seed(0);
  Random manual = Random::from_seed(0);
  // manual repeats the three bounded draws to check that the sampler uses no other outputs.
  EXPECT_EQ(rng.distinct_indices(3, 3), (std::vector<std::uint64_t>{2, 0, 1}));
  EXPECT_EQ(manual.index_below(1), 0u);
  manual.index_below(2);
  manual.index_below(3);
  EXPECT_EQ(rng.state(), manual.state());

  Random ten = Random::from_seed(0);
  EXPECT_EQ(ten.distinct_indices(10, 3), (std::vector<std::uint64_t>{2, 9, 3}));
  Random eleven = Random::from_seed(0);
  EXPECT_EQ(eleven.distinct_indices(1000, 11),
            (std::vector<std::uint64_t>{321, 378, 356, 11, 492, 20, 853, 842, 294, 74, 314}));

  Random none = Random::from_seed(0);
  // Amount 0 returns an empty list and draws nothing, leaving the seed-0 state. An amount above
  // the length throws std::logic_error.
  EXPECT_TRUE(none.distinct_indices(5, 0).empty());
  EXPECT_EQ(none.state(), kSeedZero);
  EXPECT_THROW(none.distinct_indices(2, 3), std::logic_error);
}

TEST(Random, LargerSamplesAreDistinctAndInRange) {
  // Shuffle (small length), Floyd (amount 12..162, long list) and rejection.
  struct Case {
    std::uint64_t length;
    std::uint64_t amount;
  };
  // Only count, distinctness and range are checked, because the values depend on which strategy
  // runs.
  const Case cases[] = {{20, 12}, {20, 20}, {100000, 12}, {1000, 500}, {1000000, 200}, {std::uint64_t{1} << 40, 5}};
  Random rng = Random::from_seed(9);
  std::vector<std::uint64_t> out;
  for (const Case& c : cases) {
    // out is reused across cases; the size assertion shows that each call leaves exactly amount
    // entries rather than appending to the old ones.
    rng.distinct_indices(c.length, c.amount, out);
    ASSERT_EQ(out.size(), c.amount) << c.length;
    std::vector<std::uint64_t> sorted = out;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << c.length;
    EXPECT_LT(sorted.back(), c.length);
  }
}

TEST(Random, StateCanBeRestored) {
  Random rng = Random::from_seed(3);
  const RandomState saved = rng.state();
  const std::uint64_t first = rng.next_u64();
  rng.next_u64();
  // set_state rewinds to a saved state, so the output sequence repeats from that point.
  rng.set_state(saved);
  EXPECT_EQ(rng.next_u64(), first);
}

}  // namespace
}  // namespace tarvolin::generator
