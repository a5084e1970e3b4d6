#include "validator/semantic/closest_match.h"

#include <gtest/gtest.h>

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

}  // namespace
