/*
 * Exercises the Schema model of node labels and relationship types, along with its JSON writer and
 * reader. The model tests check byte-ordered listings, exact-byte lookups, collapsing of repeated
 * property names, replacement on a repeated set, deep copy, and merge. The writer tests pin down
 * the compact text and its escaping. The reader tests accept an object form with "nodes" and
 * "relationships" and a two-element array form. They skip unknown members, and expect malformed
 * text to be rejected with a message and a line and column. The last test parses very deep nesting
 * on a thread with the batch worker's stack size.
 */
#include "schema/schema.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <string>
#include <string_view>
#include <vector>

#include "bindings/work_stack.h"

namespace {

using tarvolin::schema::PropertySet;
using tarvolin::schema::RelType;
using tarvolin::schema::Schema;
using Names = std::vector<std::string_view>;

// serialize appends to its argument; starting from an empty string makes the result exactly the
// schema's text.
std::string to_json(const Schema& s) {
  std::string out;
  s.serialize(out);
  return out;
}

// Shared fixture: three labels, including "actor" with no properties, and two relationship types,
// one of which (KNOWS) links Person to itself.
Schema movies() {
  Schema s;
  s.set_node("Person", PropertySet{"name", "age"});
  s.set_node("Movie", PropertySet{"title", "released"});
  s.set_node("actor", PropertySet{});
  s.set_rel("ACTED_IN", RelType{"Person", "Movie", PropertySet{"roles"}});
  s.set_rel("KNOWS", RelType{"Person", "Person", PropertySet{}});
  return s;
}

// ---------------------------------------------------------------- model

TEST(SchemaModel, ListingsAreSortedByBytes) {
  // Order is by raw bytes. Upper-case ASCII sorts before lower case, and the multibyte lead byte
  // of "Étude" sorts after every ASCII letter, so it comes last.
  Schema s = movies();
  s.set_node("\xC3\x89tude", PropertySet{"z", "A", "\xC3\xA9", "a"});  // "Étude"
  s.set_node("z", PropertySet{});
  EXPECT_EQ(s.node_labels(), (Names{"Movie", "Person", "actor", "z", "\xC3\x89tude"}));
  // Property names follow the same rule: "A" before "a", and "é" after "z".
  EXPECT_EQ(s.node_properties("\xC3\x89tude"), (Names{"A", "a", "z", "\xC3\xA9"}));
  EXPECT_EQ(s.node_properties("Person"), (Names{"age", "name"}));
  EXPECT_EQ(s.rel_types(), (Names{"ACTED_IN", "KNOWS"}));
  EXPECT_EQ(s.rel_properties("ACTED_IN"), (Names{"roles"}));
}

TEST(SchemaModel, UnknownNamesGiveEmptyListsOrNothing) {
  Schema s = movies();
  // An unknown label and a known label without properties both give an empty list; only
  // has_node_label or find_node tells them apart.
  EXPECT_TRUE(s.node_properties("Nobody").empty());
  EXPECT_TRUE(s.node_properties("actor").empty());  // known, without properties
  EXPECT_TRUE(s.rel_properties("NOPE").empty());
  // Unknown names give an empty optional or a null pointer, never an error.
  EXPECT_FALSE(s.rel_src_tgt("NOPE").has_value());
  EXPECT_EQ(s.find_node("Nobody"), nullptr);
  EXPECT_EQ(s.find_rel("NOPE"), nullptr);
  auto ends = s.rel_src_tgt("ACTED_IN");
  ASSERT_TRUE(ends.has_value());
  EXPECT_EQ(ends->first, "Person");
  EXPECT_EQ(ends->second, "Movie");
  EXPECT_TRUE(Schema().node_labels().empty());
  EXPECT_TRUE(Schema().rel_types().empty());
}

TEST(SchemaModel, LookupsMatchExactBytes) {
  Schema s = movies();
  // The empty string is a valid label, and the empty string is a valid property name.
  s.set_node("", PropertySet{""});
  EXPECT_TRUE(s.has_node_label("Person"));
  EXPECT_FALSE(s.has_node_label("person"));
  EXPECT_FALSE(s.has_node_label("Person "));
  EXPECT_TRUE(s.has_node_label(""));  // any text is a name, the empty one too
  EXPECT_TRUE(s.find_node("")->contains(""));
  EXPECT_TRUE(s.has_rel_type("KNOWS"));
  EXPECT_FALSE(s.has_rel_type("knows"));
  ASSERT_NE(s.find_node("Person"), nullptr);
  EXPECT_TRUE(s.find_node("Person")->contains("age"));
  EXPECT_FALSE(s.find_node("Person")->contains("Age"));
  // Endpoints need not be node labels.
  s.set_rel("OWNS", RelType{"Ghost", "Thing", PropertySet{}});
  // rel_src_tgt returns "Ghost" even though no node carries that label.
  EXPECT_EQ(s.rel_src_tgt("OWNS")->first, "Ghost");
}

TEST(SchemaModel, RepeatedNamesCountOnceAndALaterEntryReplaces) {
  Schema s;
  // Duplicates inside one PropertySet collapse, so "x" is listed once.
  s.set_node("A", PropertySet(std::vector<std::string>{"x", "y", "x"}));
  EXPECT_EQ(s.node_properties("A"), (Names{"x", "y"}));
  // A second set_node replaces the whole property set rather than adding to it, leaving only "z".
  s.set_node("A", PropertySet{"z"});
  EXPECT_EQ(s.node_properties("A"), (Names{"z"}));
  s.set_rel("R", RelType{"A", "B", PropertySet{}});
  // The second set_rel replaces both endpoints and the properties.
  s.set_rel("R", RelType{"C", "D", PropertySet{"p"}});
  EXPECT_EQ(s.rel_src_tgt("R")->first, "C");
  EXPECT_EQ(s.rel_properties("R"), (Names{"p"}));
}

TEST(SchemaModel, CopyIsDeepAndWritesTheSame) {
  auto original = std::make_unique<Schema>(movies());
  Schema copy = *original;
  std::string before = to_json(*original);
  // Destroying the original before any read of the copy shows the copy does not depend on the
  // original's storage.
  original.reset();  // the copy owns its texts
  EXPECT_EQ(to_json(copy), before);
  EXPECT_EQ(copy.node_labels(), (Names{"Movie", "Person", "actor"}));
}

TEST(SchemaModel, MergeUnitesAndKeepsTheReceiversEndpoints) {
  Schema s1;
  s1.set_node("Person", PropertySet{"name"});
  s1.set_rel("KNOWS", RelType{"Person", "Person", PropertySet{"since"}});
  Schema s2;
  s2.set_node("Person", PropertySet{"age"});
  s2.set_node("Movie", PropertySet{"title"});
  s2.set_rel("KNOWS", RelType{"Person", "Movie", PropertySet{"role"}});
  s2.set_rel("ACTED_IN", RelType{"Person", "Movie", PropertySet{}});
  const std::string s1_before = to_json(s1);
  const std::string s2_before = to_json(s2);

  // Labels and property sets are unioned. For a relationship type present in both, the receiver's
  // endpoints win (Person to Person from s1) while its properties are united into role and since.
  Schema m = s1.merge(s2);
  EXPECT_EQ(m.node_labels(), (Names{"Movie", "Person"}));
  EXPECT_EQ(m.node_properties("Person"), (Names{"age", "name"}));
  EXPECT_EQ(m.node_properties("Movie"), (Names{"title"}));
  EXPECT_EQ(m.rel_src_tgt("KNOWS"), std::make_pair(std::string_view("Person"), std::string_view("Person")));
  EXPECT_EQ(m.rel_properties("KNOWS"), (Names{"role", "since"}));
  EXPECT_EQ(m.rel_src_tgt("ACTED_IN"), std::make_pair(std::string_view("Person"), std::string_view("Movie")));

  // Reversed, the receiver is now s2, so KNOWS keeps s2's target Movie; the properties are the
  // same union.
  Schema reverse = s2.merge(s1);
  EXPECT_EQ(reverse.rel_src_tgt("KNOWS")->second, "Movie");
  EXPECT_EQ(reverse.rel_properties("KNOWS"), (Names{"role", "since"}));

  // Merge leaves both operands unchanged, byte for byte in their JSON.
  EXPECT_EQ(to_json(s1), s1_before);
  EXPECT_EQ(to_json(s2), s2_before);
  // Merging a schema with itself gives an equal schema.
  EXPECT_EQ(s1.merge(s1), s1);
}

// ---------------------------------------------------------------- writing

TEST(SchemaJsonWrite, CompactFormSortedByBytes) {
  // An empty schema still writes both keys, each with an empty object.
  EXPECT_EQ(to_json(Schema()), R"({"nodes":{},"relationships":{}})");
  // No whitespace is written. Labels and their property arrays are byte-sorted, so "released"
  // comes before "title". A relationship is written as a triple of source, target and property
  // array.
  EXPECT_EQ(to_json(movies()),
            R"({"nodes":{"Movie":["released","title"],"Person":["age","name"],"actor":[]},)"
            R"("relationships":{"ACTED_IN":["Person","Movie",["roles"]],"KNOWS":["Person","Person",[]]}})");
}

TEST(SchemaJsonWrite, EscapesOnlyQuotesBackslashesAndControlBytes) {
  struct Case {
    std::string name;
    std::string written;
  };
  const std::vector<Case> cases = {
      {"a\"b\\c\td\x01", R"("a\"b\\c\td\u0001")"},
      {std::string("\x00\x08\x0A\x0C\x0D\x1B\x1F", 7), R"("\u0000\b\n\f\r\u001b\u001f")"},
      {"\xC3\xA9/\x7F", "\"\xC3\xA9/\x7F\""},  // é, '/' and DEL unchanged
      {"", R"("")"},
  };
  for (const Case& c : cases) {
    Schema s;
    s.set_node(c.name, PropertySet{});
    // The name is used as a label with no properties, so its written form appears alone in a fixed
    // frame.
    EXPECT_EQ(to_json(s), R"({"nodes":{)" + c.written + R"(:[]},"relationships":{}})") << c.written;
  }
}

TEST(SchemaJsonWrite, RoundTripOverAVariedSchema) {
  Schema s = movies();
  // The length 6 keeps the embedded NUL, which a plain literal would cut off.
  s.set_node("Odd \"label\"\\", PropertySet{"tab\there", "nl\nhere", std::string("nul\0in", 6)});
  s.set_node("\xE6\x98\xA0\xE7\x94\xBB", PropertySet{"\xF0\x9F\x98\x80", "\x7F", "/"});  // 映画, 😀
  s.set_node("", PropertySet{""});
  s.set_rel("\x1B", RelType{"", "\xE6\x98\xA0\xE7\x94\xBB", PropertySet{"a", "b", "c"}});
  s.set_rel("SELF", RelType{"Nowhere", "Nowhere", PropertySet{}});

  // A round trip must both give an equal schema and re-serialize to identical text.
  std::string first = to_json(s);
  auto read = Schema::deserialize(first);
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_EQ(read.value(), s);
  EXPECT_EQ(to_json(read.value()), first);
}

// ---------------------------------------------------------------- reading

TEST(SchemaJsonRead, AcceptedTexts) {
  Schema a_x;
  a_x.set_node("A", PropertySet{"x"});
  Schema unicode;
  // The NUL is appended as a separate one-character string because a literal would end at it.
  unicode.set_node("\xC3\xA9\xF0\x9F\x98\x80/\"\\\b\f\n\r\t" + std::string(1, '\0'), PropertySet{});
  Schema full = movies();
  Schema replaced;
  replaced.set_node("A", PropertySet{"y"});
  replaced.set_rel("R", RelType{"C", "D", PropertySet{}});

  struct Case {
    std::string text;
    Schema expected;
  };
  const std::vector<Case> cases = {
      {R"({"nodes":{},"relationships":{}})", Schema()},
      {"[{},{}]", Schema()},
      {" \t\r\n{ \"nodes\" : { } ,\n \"relationships\" :\t{ } } \n", Schema()},
      {"[ {} , {} ]", Schema()},
      // any member order, other members of any depth skipped, repeats once
      {R"({"relationships":{},"nodes":{"A":["x","x"]},"comment":[1,{"deep":[[]]}]})", a_x},
      {R"({"a":null,"b":true,"c":false,"d":-1.5e-3,"e":"\uDC00 \" \\","f":{},"g":[],)"
       R"("h":1e999,"nodes":{"A":["x"]},"relationships":{}})",
       a_x},
      // keys are compared after their escapes are decoded
      {R"({"n\u006fdes":{"\u0041":["\u0078"]},"relationships":{}})", a_x},
      {R"({"nodes":{"\u00e9\uD83D\uDE00\/\"\\\b\f\n\r\t\u0000":[]},"relationships":{}})", unicode},
      {"{\"nodes\":{\"\xC3\xA9\xF0\x9F\x98\x80/\\\"\\\\\\b\\f\\n\\r\\t\\u0000\":[]},\"relationships\":{}}",
       unicode},
      // a later member of the same label or type replaces the earlier one
      {R"({"nodes":{"A":["x"],"A":["y"]},"relationships":{"R":["A","B",["p"]],"R":["C","D",[]]}})",
       replaced},
      {to_json(full), full},
      {R"([{"Movie":["title","released"],"Person":["name","age"],"actor":[]},)"
       R"({"KNOWS":["Person","Person",[]],"ACTED_IN":["Person","Movie",["roles","roles"]]}])",
       full},
  };
  for (const Case& c : cases) {
    auto r = Schema::deserialize(c.text);
    // ASSERT stops this test at the first rejected case, so value() is never read from a failed
    // result.
    ASSERT_TRUE(r) << c.text << "\n" << r.error().to_string();
    EXPECT_EQ(r.value(), c.expected) << c.text;
  }
}

TEST(SchemaJsonRead, RejectedTextsWithMessageAndPosition) {
  struct Case {
    std::string text;
    std::string error;
  };
  const std::vector<Case> cases = {
      // the whole text
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {R"("abc")", R"(invalid type: string "abc", expected struct Schema at line 1 column 5)"},
      {"5", "invalid type: integer `5`, expected struct Schema at line 1 column 1"},
      {"x", "expected value at line 1 column 1"},
      {R"({"nodes":{},"relationships":{}} x)", "trailing characters at line 1 column 33"},
      {"[{},{}] []", "trailing characters at line 1 column 9"},
      // fields of the object form
      {"{}", "missing field `nodes` at line 1 column 2"},
      {R"({"relationships":{}})", "missing field `nodes` at line 1 column 20"},
      {R"({"nodes":{}})", "missing field `relationships` at line 1 column 12"},
      {R"({"nodes":{},"nodes":{}})", "duplicate field `nodes` at line 1 column 19"},
      {R"({"relationships":{},"relationships":x})", "duplicate field `relationships` at line 1 column 35"},
      {"{\"nodes\":{},\n\"relationships\":{},\n  \"nodes\":1}",
       "duplicate field `nodes` at line 3 column 9"},
      // the array form
      {"[]", "invalid length 0, expected struct Schema with 2 elements at line 1 column 2"},
      {"[{}]", "invalid length 1, expected struct Schema with 2 elements at line 1 column 4"},
      {"[{},{},{}]", "trailing characters at line 1 column 8"},
      {"[{},{},]", "trailing comma at line 1 column 8"},
      {"[{},{}", "EOF while parsing a list at line 1 column 6"},
      {"[{} {}]", "expected `,` or `]` at line 1 column 5"},
      {"[1]", "invalid type: integer `1`, expected a map at line 1 column 2"},
      // label map and property arrays
      {R"({"nodes":[],"relationships":{}})", "invalid type: sequence, expected a map at line 1 column 9"},
      {R"({"nodes":{"A":"name"},"relationships":{}})",
       R"(invalid type: string "name", expected a sequence at line 1 column 20)"},
      {R"({"nodes":{"A":[1]},"relationships":{}})",
       "invalid type: integer `1`, expected a string at line 1 column 16"},
      {R"({"nodes":{"A":["x",]},"relationships":{}})", "trailing comma at line 1 column 20"},
      {R"({"nodes":{"A":["x" "y"]}})", "expected `,` or `]` at line 1 column 20"},
      {R"({"nodes":{"A":["x"],}})", "trailing comma at line 1 column 21"},
      {R"({"nodes":{"A":["x"]} "relationships":{}})", "expected `,` or `}` at line 1 column 22"},
      // relationship triples
      {R"({"nodes":{},"relationships":{"R":["A","B"]}})",
       "invalid length 2, expected a tuple of size 3 at line 1 column 42"},
      {R"({"nodes":{},"relationships":{"R":[]}})",
       "invalid length 0, expected a tuple of size 3 at line 1 column 35"},
      {R"({"nodes":{},"relationships":{"R":["A","B",[],1]}})",
       "trailing characters at line 1 column 46"},
      {R"({"nodes":{},"relationships":{"R":["A","B",[],]}})", "trailing comma at line 1 column 46"},
      {R"({"nodes":{},"relationships":{"R":{}}})",
       "invalid type: map, expected a tuple of size 3 at line 1 column 33"},
      {R"({"nodes":{},"relationships":{"R":["A",2,[]]}})",
       "invalid type: integer `2`, expected a string at line 1 column 39"},
      {R"({"nodes":{},"relationships":{"R":["A","B","p"]}})",
       R"(invalid type: string "p", expected a sequence at line 1 column 45)"},
      // what a value of the wrong kind is called
      {R"({"nodes":null})", "invalid type: null, expected a map at line 1 column 13"},
      {R"({"nodes":true})", "invalid type: boolean `true`, expected a map at line 1 column 13"},
      {R"({"nodes":false})", "invalid type: boolean `false`, expected a map at line 1 column 14"},
      {R"({"nodes":-5})", "invalid type: integer `-5`, expected a map at line 1 column 11"},
      {R"({"nodes":18446744073709551615})",
       "invalid type: integer `18446744073709551615`, expected a map at line 1 column 29"},
      {R"({"nodes":-9223372036854775808})",
       "invalid type: integer `-9223372036854775808`, expected a map at line 1 column 29"},
      {R"({"nodes":-9223372036854775809})",
       "invalid type: floating point `-9.223372036854776e18`, expected a map at line 1 column 29"},
      {R"({"nodes":123456789012345678901234567890})",
       "invalid type: floating point `1.2345678901234568e29`, expected a map at line 1 column 39"},
      {R"({"nodes":-0})", "invalid type: floating point `-0.0`, expected a map at line 1 column 11"},
      {R"({"nodes":1.5})", "invalid type: floating point `1.5`, expected a map at line 1 column 12"},
      {R"({"nodes":1E2})", "invalid type: floating point `100.0`, expected a map at line 1 column 12"},
      {R"({"nodes":0.0001})", "invalid type: floating point `0.0001`, expected a map at line 1 column 15"},
      {R"({"nodes":1e-7})", "invalid type: floating point `1e-7`, expected a map at line 1 column 13"},
      {R"({"nodes":1e-400})", "invalid type: floating point `0.0`, expected a map at line 1 column 15"},
      {R"({"nodes":"a\"b\\c\td\n\u0001\u0000"})",
       R"(invalid type: string "a\"b\\c\td\n\u{1}\0", expected a map at line 1 column 35)"},
      // malformed values
      {R"({"nodes":1e400})", "number out of range at line 1 column 14"},
      {R"({"nodes":01})", "invalid number at line 1 column 11"},
      {R"({"nodes":1.})", "invalid number at line 1 column 12"},
      {R"({"nodes":1e})", "invalid number at line 1 column 12"},
      {R"({"nodes":-x})", "invalid number at line 1 column 11"},
      {R"({"nodes":+1})", "expected value at line 1 column 10"},
      {R"({"nodes":1.)", "EOF while parsing a value at line 1 column 11"},
      {R"({"nodes":tru})", "expected ident at line 1 column 13"},
      {R"({"nodes":nul)", "EOF while parsing a value at line 1 column 12"},
      {R"({"nodes":x})", "expected value at line 1 column 10"},
      {R"({"nodes":'a'})", "expected value at line 1 column 10"},
      {R"({"nodes":)", "EOF while parsing a value at line 1 column 9"},
      // object syntax
      {"{", "EOF while parsing an object at line 1 column 1"},
      {R"({"nodes")", "EOF while parsing an object at line 1 column 8"},
      {R"({"nodes" {}})", "expected `:` at line 1 column 10"},
      {R"({"nodes":{},})", "trailing comma at line 1 column 13"},
      {R"({"nodes":{},)", "EOF while parsing a value at line 1 column 12"},
      {R"({"nodes":{} "x":1})", "expected `,` or `}` at line 1 column 13"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{nodes:{}}", "key must be a string at line 1 column 2"},
      {R"({"nodes":{}, 1:2})", "key must be a string at line 1 column 14"},
      {R"({"nodes":{"A":[]} // c)", "expected `,` or `}` at line 1 column 19"},
      // strings
      {R"({"nodes":{"A":["abc)", "EOF while parsing a string at line 1 column 19"},
      {R"({"nodes":{"A":["a\qb"]}})", "invalid escape at line 1 column 19"},
      {R"({"nodes":{"A":["\u12G4"]}})", "invalid escape at line 1 column 22"},
      {R"({"nodes":{"A":["\u12)", "EOF while parsing a string at line 1 column 20"},
      {R"({"nodes":{"A":["\uD800"]}})", "unexpected end of hex escape at line 1 column 23"},
      {R"({"nodes":{"A":["\uD800\n"]}})", "unexpected end of hex escape at line 1 column 24"},
      {R"({"nodes":{"A":["\uDC00"]}})", "lone leading surrogate in hex escape at line 1 column 22"},
      {R"({"nodes":{"A":["\uD800\u0041"]}})",
       "lone leading surrogate in hex escape at line 1 column 28"},
      {"{\"nodes\":{\"A\":[\"a\tb\"]}}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 18"},
      {"{\"nodes\":{\"A\":[\"a\nb\"]}}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"{\"nodes\":{\"A\xFF\":[]}}", "invalid unicode code point at line 1 column 14"},
      // a skipped member must still be valid JSON
      {R"({"x":[1,]})", "expected value at line 1 column 9"},
      {R"({"x":{"a":1,}})", "key must be a string at line 1 column 13"},
      {R"({"x":[1 2]})", "expected `,` or `]` at line 1 column 9"},
      {R"({"x":{"a" 1}})", "expected `:` at line 1 column 11"},
      {R"({"x":{"a":1 "b":2}})", "expected `,` or `}` at line 1 column 13"},
      {R"({"x":-})", "invalid number at line 1 column 7"},
      {R"({"x":01})", "invalid number at line 1 column 7"},
      {R"({"x":[[{)", "EOF while parsing an object at line 1 column 8"},
      {R"({"x":[[)", "EOF while parsing a list at line 1 column 7"},
      {R"({"x":"\x"})", "invalid escape at line 1 column 8"},
      {R"({"x":nulx})", "expected ident at line 1 column 9"},
      // the first error in text order wins over later ones
      {R"({"nodes":{},"nodes":{},"relationships":5})", "duplicate field `nodes` at line 1 column 19"},
      {R"({"nodes":{"A":[1]},"relationships":5})",
       "invalid type: integer `1`, expected a string at line 1 column 16"},
      {R"({"x":[1,],"nodes":5})", "expected value at line 1 column 9"},
  };
  // Both the message and the position must match exactly, so a change in wording or column
  // counting fails here.
  for (const Case& c : cases) {
    auto r = Schema::deserialize(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().to_string(), c.error) << c.text;
  }
}

TEST(SchemaJsonRead, ErrorKeepsMessageAndPositionApart) {
  auto r = Schema::deserialize("{\n  \"nodes\": {}\n}");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "missing field `relationships`");
  EXPECT_EQ(r.error().line, 3u);
  EXPECT_EQ(r.error().column, 1u);
}

// Runs `body` on a thread with the stack of a batch worker.
void on_small_stack(void (*body)()) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // Sets the same stack size a batch worker gets, so deep input is parsed within the stack it
  // would have in production.
  pthread_attr_setstacksize(&attr, tarvolin::bindings::kWorkStackSize);
  pthread_t thread;
  // A capture-free lambda converts to the plain function pointer pthread_create needs; body
  // travels through the void* argument and is cast back inside. ASSERT_EQ returns from this
  // function if creation fails, skipping the join.
  ASSERT_EQ(pthread_create(
                &thread, &attr,
                [](void* arg) -> void* {
                  reinterpret_cast<void (*)()>(arg)();
                  return nullptr;
                },
                reinterpret_cast<void*>(body)),
            0);
  // Joining first means body finishes, and records its expectations, before the attribute is
  // destroyed and the test moves on.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

TEST(SchemaJsonRead, DeepNestingOnASmallStack) {
  on_small_stack([] {
    // 100000 levels of nesting, which the reader must handle within the worker's stack.
    constexpr std::size_t kDepth = 100000;
    const std::string open(kDepth, '['), close(kDepth, ']');

    auto top = Schema::deserialize(open + close);
    ASSERT_FALSE(top);
    EXPECT_EQ(top.error().to_string(), "invalid type: sequence, expected a map at line 1 column 1");

    // A skipped member may nest as deeply as it likes.
    auto skipped = Schema::deserialize(R"({"x":)" + open + close + R"(,"nodes":{},"relationships":{}})");
    ASSERT_TRUE(skipped) << skipped.error().to_string();

    std::string objects;
    // 100000 nested objects, each with one member "a", with a 1 at the bottom and all braces
    // closed.
    for (std::size_t i = 0; i < kDepth; ++i) objects += R"({"a":)";
    objects += "1" + std::string(kDepth, '}');
    EXPECT_TRUE(Schema::deserialize(R"({"x":)" + objects + R"(,"nodes":{},"relationships":{}})"));

    // Unclosed deep nesting must end in an end-of-input error rather than exhausting the stack;
    // only the message is compared.
    auto unclosed = Schema::deserialize(R"({"x":)" + open);
    ASSERT_FALSE(unclosed);
    EXPECT_EQ(unclosed.error().message, "EOF while parsing a list");
  });
}

}  // namespace
