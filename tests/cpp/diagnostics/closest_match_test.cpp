#include "validator/semantic/closest_match.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using tarvolin::diagnostics::Suggestion;
using namespace tarvolin::validator::semantic;

TEST(ClosestMatch, Table) {
  struct Case {
    std::string name;
    std::vector<std::string_view> candidates;
    std::optional<std::string_view> match;
  };
  const std::vector<Case> cases = {
      {"Persn", {}, std::nullopt},
      {"Persn", {"Movie", "Person"}, "Person"},
      // letter case does not count; the candidate comes back as written
      {"person", {"Movie", "Person"}, "Person"},
      {"PERSON", {"person"}, "person"},
      // ties go to the earlier candidate; only a strictly closer one replaces it
      {"Persn", {"Perso", "Person"}, "Perso"},
      {"Persn", {"Parson", "Person", "Persen"}, "Person"},
      {"abc", {"abd", "abc"}, "abc"},
      // distance limit: 3 matches, 4 does not
      {"abc", {"xyz"}, "xyz"},
      {"abcd", {"wxyz"}, std::nullopt},
      {"Person", {"Pe"}, std::nullopt},    // length gap of 4
      {"Person", {"Per"}, "Per"},          // length gap of 3
      {"ab", {"abcdef", "abcde"}, "abcde"},
      {"", {"abcd", "abc"}, "abc"},
      // distances count bytes of the lower-cased UTF-8 text
      {"Cafe", {"Caf\xC3\xA9"}, "Caf\xC3\xA9"},          // é for e costs 2
      {"Cafeeee", {"Caf\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"}, std::nullopt},  // 4 gap bytes
      {"x\xC3\xA9\xC3\xA9", {"xee"}, std::nullopt},     // two é for e: 4
      {"\xC3\x89tude", {"\xC3\xA9tude"}, "\xC3\xA9tude"},  // É lower-cases to é
      // full lower-casing with the final-sigma rule: ΟΔΟΣ becomes οδος
      {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3",
       {"\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x83", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},
       "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},
  };
  for (const Case& c : cases) {
    auto got = closest_match(c.name, c.candidates);
    EXPECT_EQ(got, c.match) << c.name;
    if (got) {  // a view of the candidate itself
      bool inside = false;
      for (std::string_view cand : c.candidates) inside |= cand.data() == got->data();
      EXPECT_TRUE(inside) << c.name;
    }
  }
  const std::vector<std::string> owned = {"Movie", "Person"};
  EXPECT_EQ(closest_match("persn", owned), "Person");
}

TEST(ClosestMatch, SuggestionsAndHints) {
  const std::vector<std::string_view> labels = {"Movie", "Person"};
  const std::vector<std::string> props = {"age", "name"};

  EXPECT_EQ(label_suggestion("Persn", labels),
            (Suggestion{":Persn", ":Person", "Replace :Persn with :Person"}));
  EXPECT_EQ(label_hint("Persn", labels), ", did you mean :Person?");
  EXPECT_EQ(property_suggestion("nme", props),
            (Suggestion{"nme", "name", "Replace property 'nme' with 'name'"}));
  EXPECT_EQ(property_hint("nme", props), ", did you mean .name?");

  EXPECT_EQ(label_suggestion("Zzzzzz", labels), std::nullopt);
  EXPECT_EQ(label_hint("Zzzzzz", labels), "");
  EXPECT_EQ(property_suggestion("nme", std::vector<std::string>{}), std::nullopt);
  EXPECT_EQ(property_hint("nme", std::vector<std::string_view>{}), "");
}

// Plain full-matrix edit distance over bytes, to check the matcher against.
std::size_t full_distance(std::string_view a, std::string_view b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
    }
  }
  return d[a.size()][b.size()];
}

TEST(ClosestMatch, AgreesWithTheFullDistanceOnManyPairs) {
  // Short texts over three letters reach every distance from 0 to past the
  // limit, with matches and mismatches on and off the diagonal.
  std::uint64_t x = 12345;
  auto next = [&x] {
    x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::size_t>(x >> 33);
  };
  auto text = [&] {
    std::string t(next() % 11, 'a');
    for (char& c : t) c = static_cast<char>('a' + next() % 3);
    return t;
  };
  for (int round = 0; round < 20000; ++round) {
    const std::string name = text();
    const std::vector<std::string> candidates = {text(), text(), text()};
    std::optional<std::string_view> expected;
    std::size_t best = 4;
    for (const std::string& c : candidates) {
      const std::size_t d = full_distance(name, c);
      if (d < best) {
        best = d;
        expected = c;
      }
    }
    const auto got = closest_match(name, candidates);
    ASSERT_EQ(got, expected) << name << " / " << candidates[0] << " " << candidates[1] << " "
                             << candidates[2];
    if (got) {
      EXPECT_EQ(full_distance(name, *got), best);
    }
  }
}

TEST(ClosestMatch, LongNamesThatNearlyMatch) {
  // Names of a few hundred thousand bytes within the length gap: the matcher
  // must still decide them, at distance 3 and at 4.
  std::string base(300000, 'x');
  for (std::size_t i = 0; i < base.size(); ++i) base[i] = static_cast<char>('a' + (i * 7 + i / 13) % 26);
  std::string three = base;
  three[10] = '#';
  three[150000] = '#';
  three.erase(three.size() - 5, 1);
  std::string four = three;
  four[200000] = '#';
  std::string shifted(1, 'Q');  // an insertion and a deletion: 2
  shifted.append(base, 0, base.size() - 1);

  EXPECT_EQ(closest_match(base, std::vector<std::string_view>{four, three}), three);
  EXPECT_EQ(closest_match(base, std::vector<std::string_view>{four}), std::nullopt);
  EXPECT_EQ(closest_match(base, std::vector<std::string_view>{three, shifted}), shifted);
}

}  // namespace
