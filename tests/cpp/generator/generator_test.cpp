/*
 * Drives CypherGenerator, whose generate(type) returns either a query string or a CypherError for
 * a schema and optional seed. One seeded random state is shared by all calls on a generator, so
 * each expected sequence depends on the order and type of every earlier call. random_state()
 * exposes that state, letting tests tell which calls draw random values and which do not, and
 * set_random_state replays a run. Further cases cover labels without properties, schemas without
 * relationship types or with nothing at all, batches against repeated single calls, and unknown
 * type names.
 */
#include "generator/generator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarvolin::generator {
namespace {

using schema::PropertySet;
using schema::RelType;
using schema::Schema;

// Two labels with two properties each, and one relationship type ACTED_IN from Person to Movie
// carrying role.
Schema movies_schema() {
  return Schema({{"Person", PropertySet{"name", "age"}}, {"Movie", PropertySet{"title", "released"}}},
                {{"ACTED_IN", RelType{"Person", "Movie", PropertySet{"role"}}}});
}

// A label without properties beside one with four, and no relationship types.
Schema mixed_schema() {
  return Schema({{"Tag", PropertySet{}}, {"User", PropertySet{"zip", "name", "id", "email"}}}, {});
}

// Returns the generated text. On an error it records a non-fatal failure and returns "", so the
// caller's comparison also fails but the test keeps running.
std::string query(CypherGenerator& gen, std::string_view type) {
  GenerateResult result = gen.generate(type);
  if (auto* error = std::get_if<error::CypherError>(&result)) {
    ADD_FAILURE() << type << ": " << error->display();
    return {};
  }
  return std::get<std::string>(std::move(result));
}

// One call per type in QUERY_TYPES order on one generator. Changing the order or inserting a call
// shifts every later expected line.
TEST(CypherGenerator, SeedFortyTwoOverEveryType) {
  CypherGenerator gen(movies_schema(), std::uint64_t{42});
  const std::string_view expected[] = {
      "MATCH (n:Person) RETURN n LIMIT 50",
      "MATCH (n:Person) WHERE n.name = \"Alice\" RETURN n.name",
      "CREATE (n:Movie {released: true, title: 55}) RETURN n",
      "MERGE (n:Movie {title: 17}) RETURN n",
      "MATCH (n:Person) RETURN count(n.name) AS result",
      "MATCH (a:Person)-[r:ACTED_IN]->(b:Movie) RETURN a, r, b",
      "MATCH (a:Person),(b:Movie) CREATE (a)-[r:ACTED_IN]->(b) RETURN r",
      "MATCH (n:Movie) SET n.title = \"Neo4j\" RETURN n",
      "MATCH (n:Movie) DETACH DELETE n",
      "MATCH (n:Person) WITH n.name AS val RETURN count(*)",
      "MATCH (n:Movie) RETURN DISTINCT n.title",
      "MATCH (n:Person) RETURN n ORDER BY n.age DESC",
      "MATCH (n:Person) UNWIND n.age AS item RETURN item",
  };
  // Stops if QUERY_TYPES gains or loses a type, since the table is matched by position.
  ASSERT_EQ(std::size(expected), QUERY_TYPES.size());
  for (std::size_t i = 0; i < QUERY_TYPES.size(); ++i) EXPECT_EQ(query(gen, QUERY_TYPES[i]), expected[i]) << i;
}

// Other tests index QUERY_TYPES by position, so this order is part of what they expect.
TEST(CypherGenerator, QueryTypesInOrder) {
  const std::vector<std::string_view> types(QUERY_TYPES.begin(), QUERY_TYPES.end());
  EXPECT_EQ(types, (std::vector<std::string_view>{"match_return", "match_where_return", "create", "merge",
                                                  "aggregation", "match_relationship", "create_relationship",
                                                  "match_set", "match_delete", "with_chain", "distinct_return",
                                                  "order_by", "unwind"}));
}

// Two rounds over every type: the label without properties takes each short
// template, the types fall back for lack of relationship types, and the
// draws made but not shown (order_by's direction, unwind's values) shift
// everything after them.
TEST(CypherGenerator, FallbacksForLabelsWithoutPropertiesAndNoRelationshipTypes) {
  // Twenty-six rows are two full rounds over the thirteen types, all on one generator.
  CypherGenerator gen(mixed_schema(), std::uint64_t{2024});
  const std::string_view expected[] = {
      "MATCH (n:User) RETURN n LIMIT 13",
      "MATCH (n:Tag) RETURN n",
      "CREATE (n:User {zip: false, email: true, id: 87}) RETURN n",
      "MERGE (n:Tag) RETURN n",
      "MATCH (n:Tag) RETURN count(n) AS result",
      "MATCH (n:User) RETURN n",
      "CREATE (n:User) RETURN n",
      "MATCH (n:User) SET n.id = \"Bob\" RETURN n",
      "MATCH (n:Tag) DETACH DELETE n",
      "MATCH (n:Tag) WITH n AS val RETURN count(*)",
      "MATCH (n:Tag) RETURN DISTINCT n",
      "MATCH (n:Tag) RETURN n ORDER BY n",
      "MATCH (n:User) UNWIND n.name AS item RETURN item",
      "MATCH (n:Tag) RETURN n LIMIT 39",
      "MATCH (n:User) WHERE n.email = \"Bob\" RETURN n.email",
      "CREATE (n:Tag) RETURN n",
      "MERGE (n:User {email: \"Neo4j\", zip: $name}) RETURN n",
      "MATCH (n:User) RETURN count(n.email) AS result",
      "MATCH (n:Tag) RETURN n",
      "CREATE (n:User) RETURN n",
      "MATCH (n:Tag) RETURN n",
      "MATCH (n:Tag) DETACH DELETE n",
      "MATCH (n:User) WITH n.name AS val RETURN count(*)",
      "MATCH (n:Tag) RETURN DISTINCT n",
      "MATCH (n:User) RETURN n ORDER BY n.email",
      "MATCH (n:User) UNWIND n.id AS item RETURN item",
  };
  // i % QUERY_TYPES.size() wraps back to the first type after index 12.
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(query(gen, QUERY_TYPES[i % QUERY_TYPES.size()]), expected[i]) << i;
  }
}

// Each type runs on a fresh generator with seed 1.
TEST(CypherGenerator, LabelWithoutPropertiesDrawsOnlyTheLabel) {
  // A single label still takes one output for its index below 1.
  const Schema schema({{"Tag", PropertySet{}}}, {});
  for (std::string_view type : {"create", "merge", "aggregation", "match_set", "with_chain", "match_delete",
                                "match_relationship", "create_relationship"}) {
    CypherGenerator gen(schema, std::uint64_t{1});
    // A Random with the same seed, advanced once, stands for exactly one draw.
    Random reference = Random::from_seed(1);
    reference.next_u64();
    const std::string text = query(gen, type);
    // No "{" in the text means no property map was written.
    EXPECT_EQ(text.find('{'), std::string::npos) << text;
    // Equal states show each of these types made exactly one draw, with nothing drawn for
    // properties.
    EXPECT_EQ(gen.random_state(), reference.state()) << type;
  }
  // Without relationship types, both relationship templates fall back to single-node forms.
  CypherGenerator gen(schema, std::uint64_t{1});
  EXPECT_EQ(query(gen, "create"), "CREATE (n:Tag) RETURN n");
  EXPECT_EQ(query(gen, "match_relationship"), "MATCH (n:Tag) RETURN n");
  EXPECT_EQ(query(gen, "create_relationship"), "CREATE (n:Tag) RETURN n");
}

// With no labels, each listed template uses the label Node and draws nothing at all.
TEST(CypherGenerator, EmptySchemaUsesNodeAndDrawsNoLabel) {
  struct Case {
    std::string_view type;
    std::string_view expected;
  };
  const Case undrawn[] = {
      {"create", "CREATE (n:Node) RETURN n"},
      {"merge", "MERGE (n:Node) RETURN n"},
      {"aggregation", "MATCH (n:Node) RETURN count(n) AS result"},
      {"match_relationship", "MATCH (n:Node) RETURN n"},
      {"create_relationship", "CREATE (n:Node) RETURN n"},
      {"match_set", "MATCH (n:Node) RETURN n"},
      {"match_delete", "MATCH (n:Node) DETACH DELETE n"},
      {"with_chain", "MATCH (n:Node) WITH n AS val RETURN count(*)"},
  };
  CypherGenerator gen(Schema{}, std::uint64_t{3});
  // Every undrawn type must leave this state untouched, checked after each call.
  const RandomState start = gen.random_state();
  for (const Case& c : undrawn) {
    EXPECT_EQ(query(gen, c.type), c.expected);
    EXPECT_EQ(gen.random_state(), start) << c.type;
  }

  // The types that draw: limits, order_by's unseen direction, unwind values.
  const Case drawn[] = {
      {"unwind", "UNWIND [false, $value] AS item RETURN item"},
      {"unwind", "UNWIND [\"Neo4j\", true] AS item RETURN item"},
      {"order_by", "MATCH (n:Node) RETURN n ORDER BY n LIMIT 18"},
      {"distinct_return", "MATCH (n:Node) RETURN DISTINCT n"},
      {"match_where_return", "MATCH (n:Node) RETURN n LIMIT 25"},
  };
  // These share the generator, so the two unwind calls produce different lists.
  for (const Case& c : drawn) EXPECT_EQ(query(gen, c.type), c.expected);

  // A separate seed gives a different LIMIT for the same template.
  CypherGenerator seven(Schema{}, std::uint64_t{7});
  EXPECT_EQ(query(seven, "match_return"), "MATCH (n:Node) RETURN n LIMIT 9");
}

// Endpoint labels come from each RelType's stored endpoints, not from a draw. The same generator
// yields plain MATCH and OPTIONAL MATCH forms.
TEST(CypherGenerator, RelationshipTemplatesUseStoredEndpoints) {
  const Schema schema({{"Tag", PropertySet{}}, {"User", PropertySet{"name"}}},
                      {{"KNOWS", RelType{"User", "User", {}}}, {"TAGGED", RelType{"User", "Tag", {"at"}}}});
  CypherGenerator gen(schema, std::uint64_t{5});
  const std::string_view expected[] = {
      "MATCH (a:User)-[r:KNOWS]->(b:User) RETURN a, r, b",
      "OPTIONAL MATCH (a:User)-[r:KNOWS]->(b:User) RETURN a, r, b",
      "MATCH (a:User)-[r:TAGGED]->(b:Tag) RETURN a, r, b",
      "OPTIONAL MATCH (a:User)-[r:KNOWS]->(b:User) RETURN a, r, b",
      "MATCH (a:User)-[r:TAGGED]->(b:Tag) RETURN a, r, b",
      "MATCH (a:User)-[r:TAGGED]->(b:Tag) RETURN a, r, b",
  };
  for (std::string_view e : expected) EXPECT_EQ(query(gen, "match_relationship"), e);
  EXPECT_EQ(query(gen, "create_relationship"), "MATCH (a:User),(b:Tag) CREATE (a)-[r:TAGGED]->(b) RETURN r");
  EXPECT_EQ(query(gen, "create_relationship"), "MATCH (a:User),(b:User) CREATE (a)-[r:KNOWS]->(b) RETURN r");
}

// Across these eight maps, no key repeats within a map and each map holds one to three of the five
// names.
TEST(CypherGenerator, PropertyMapsSampleDistinctNamesBeforeValues) {
  CypherGenerator gen(Schema({{"User", PropertySet{"a", "b", "c", "d", "e"}}}, {}), std::uint64_t{99});
  const std::string_view expected[] = {
      "CREATE (n:User {b: false, a: $value, d: $id}) RETURN n",
      "CREATE (n:User {b: 67}) RETURN n",
      "CREATE (n:User {a: false, b: true, e: 37}) RETURN n",
      "CREATE (n:User {b: 59, c: \"Carol\"}) RETURN n",
      "CREATE (n:User {a: $value, c: true}) RETURN n",
      "CREATE (n:User {b: $id}) RETURN n",
      "CREATE (n:User {a: $limit, d: $name}) RETURN n",
      "CREATE (n:User {d: $value, e: $id}) RETURN n",
  };
  for (std::string_view e : expected) EXPECT_EQ(query(gen, "create"), e);
}

// "hello" and "$limit" come only from scalar values; the string values of
// WHERE and SET choose among the first four strings and first three parameters.
TEST(CypherGenerator, ValueSamplesReachTheirSubsets) {
  // Two thousand rounds are enough for every listed value to appear.
  CypherGenerator gen(Schema({{"L", PropertySet{"p"}}}, {}), std::uint64_t{8});
  std::set<std::string> set_values;
  std::set<std::string> map_values;
  for (int i = 0; i < 2000; ++i) {
    const std::string set_query = query(gen, "match_set");  // MATCH (n:L) SET n.p = V RETURN n
    // "MATCH (n:L) SET n.p = " is 22 characters and " RETURN n" is 9, so the substring is the
    // value alone.
    set_values.insert(set_query.substr(22, set_query.size() - 22 - 9));
    const std::string create_query = query(gen, "create");  // CREATE (n:L {p: V}) RETURN n
    // "CREATE (n:L {p: " is 16 characters and "}) RETURN n" is 11.
    map_values.insert(create_query.substr(16, create_query.size() - 16 - 11));
  }
  // SET values come from exactly four strings and three parameters.
  EXPECT_EQ(set_values, (std::set<std::string>{"\"Alice\"", "\"Bob\"", "\"Carol\"", "\"Neo4j\"", "$name", "$id",
                                               "$value"}));
  for (std::string_view v : {"\"Alice\"", "\"hello\"", "$limit", "$name", "true", "false", "1", "100"}) {
    EXPECT_TRUE(map_values.count(std::string(v))) << v;
  }
  // Integers 1 and 100 occur but 0 and 101 never do.
  EXPECT_FALSE(map_values.count("0"));
  EXPECT_FALSE(map_values.count("101"));
}

TEST(CypherGenerator, NamesAreInsertedAsStored) {
  // Labels and property names go into the text verbatim, without quoting or escaping, even with a
  // space or backtick.
  CypherGenerator gen(Schema({{"my label", PropertySet{"odd`key"}}}, {}), std::uint64_t{0});
  EXPECT_EQ(query(gen, "aggregation"), "MATCH (n:my label) RETURN count(n.odd`key) AS result");
}

// Type names must match exactly. Different case, a trailing space, the empty string and an
// embedded NUL are all rejected.
TEST(CypherGenerator, UnknownTypesFailWithoutDrawing) {
  CypherGenerator gen(movies_schema(), std::uint64_t{42});
  const RandomState start = gen.random_state();
  using namespace std::string_view_literals;
  // The sv suffix keeps the trailing NUL inside the view's length.
  for (std::string_view type : {"Match_Return"sv, "match_return "sv, ""sv, "unknown_kind"sv, "match_return\0"sv}) {
    GenerateResult result = gen.generate(type);
    const auto* error = std::get_if<error::CypherError>(&result);
    ASSERT_NE(error, nullptr) << type;
    EXPECT_EQ(error->kind(), error::CypherError::Generator);
    EXPECT_EQ(error->message(), "Unknown query type: " + std::string(type));
    // A rejected type leaves the random state unchanged.
    EXPECT_EQ(gen.random_state(), start);
  }
  // This equals the first seed-42 output, which confirms the failures drew nothing.
  EXPECT_EQ(query(gen, "match_return"), "MATCH (n:Person) RETURN n LIMIT 50");

  GenerateBatchResult batch = gen.generate_batch("unknown_kind", 3);
  const auto* error = std::get_if<error::CypherError>(&batch);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->display(), "Generator error: Unknown query type: unknown_kind");
  // A count of 0 returns an empty vector even for an unknown type.
  batch = gen.generate_batch("unknown_kind", 0);
  ASSERT_TRUE(std::holds_alternative<std::vector<std::string>>(batch));
  EXPECT_TRUE(std::get<std::vector<std::string>>(batch).empty());
  // The second seed-42 output follows, so neither batch call drew anything.
  EXPECT_EQ(query(gen, "match_where_return"), "MATCH (n:Person) WHERE n.name = \"Alice\" RETURN n.name");
}

// A batch of 9 gives the same texts as 9 single calls and leaves the same state.
TEST(CypherGenerator, BatchEqualsSingleCalls) {
  CypherGenerator batched(mixed_schema(), std::uint64_t{77});
  CypherGenerator single(mixed_schema(), std::uint64_t{77});
  for (std::string_view type : QUERY_TYPES) {
    GenerateBatchResult batch = batched.generate_batch(type, 9);
    ASSERT_TRUE(std::holds_alternative<std::vector<std::string>>(batch)) << type;
    const auto& texts = std::get<std::vector<std::string>>(batch);
    ASSERT_EQ(texts.size(), 9u);
    for (const std::string& text : texts) EXPECT_EQ(text, query(single, type));
    EXPECT_EQ(batched.random_state(), single.random_state());
  }
}

TEST(CypherGenerator, UnreservableBatchDrawsNothing) {
  CypherGenerator gen(movies_schema(), std::uint64_t{42});
  const RandomState start = gen.random_state();
  // The oversized request throws std::bad_alloc, and the unchanged state shows no draw happened
  // before it.
  EXPECT_THROW(gen.generate_batch("match_return", SIZE_MAX), std::bad_alloc);
  EXPECT_EQ(gen.random_state(), start);
}

TEST(CypherGenerator, StateCanBeSavedAndRestored) {
  CypherGenerator gen(movies_schema(), std::uint64_t{42});
  const RandomState saved = gen.random_state();
  const std::string first = query(gen, "create");
  // Restoring the saved state replays the same query.
  gen.set_random_state(saved);
  EXPECT_EQ(query(gen, "create"), first);
}

TEST(CypherGenerator, UnseededGeneratorsStartApart) {
  // With no seed, two generators start from different states.
  CypherGenerator a(movies_schema(), std::nullopt);
  CypherGenerator b(movies_schema(), std::nullopt);
  EXPECT_NE(a.random_state(), b.random_state());
}

}  // namespace
}  // namespace tarvolin::generator
