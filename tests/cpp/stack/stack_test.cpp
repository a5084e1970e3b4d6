// Calls run where their stack fits: inline on a thread with room, elsewhere
// on one without, with results and exceptions as if inline.
#include "bindings/stack.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mman.h>
#include <ucontext.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "parser/parser.h"
#include "validator/validator.h"

namespace tarvolin::bindings {
namespace {

constexpr std::size_t KiB = 1024;

struct ThreadCall {
  const std::function<void()>* body;
  std::uintptr_t entry = 0;  // the frame the body is called from
};

void* call_body(void* arg) {
  auto* call = static_cast<ThreadCall*>(arg);
  call->entry = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  (*call->body)();
  return nullptr;
}

// Runs body() on a new thread whose stack is `size` bytes, or the memory
// [stack, stack + size) when `stack` is given; returns the frame it ran from.
std::uintptr_t on_thread(std::size_t size, const std::function<void()>& body, void* stack = nullptr) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (stack != nullptr) {
    EXPECT_EQ(pthread_attr_setstack(&attr, stack, size), 0);
  } else {
    EXPECT_EQ(pthread_attr_setstacksize(&attr, size), 0);
  }
  ThreadCall call{&body};
  pthread_t thread;
  EXPECT_EQ(pthread_create(&thread, &attr, call_body, &call), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  return call.entry;
}

// The most stack body() takes below its caller's frame, found by painting a
// thread's stack and looking for the lowest byte it changed.
std::size_t high_water(const std::function<void()>& body) {
  constexpr std::size_t kSize = 16 * 1024 * KiB;
  constexpr unsigned char kPaint = 0xA5;
  void* memory = mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) throw std::bad_alloc();
  auto* bytes = static_cast<unsigned char*>(memory);
  std::memset(bytes, kPaint, kSize);
  const std::uintptr_t entry = on_thread(kSize, body, memory);
  std::size_t lowest = 0;
  while (lowest < kSize && bytes[lowest] == kPaint) ++lowest;
  munmap(memory, kSize);
  return entry - reinterpret_cast<std::uintptr_t>(bytes + lowest);
}

std::string repeat(const std::string& text, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += text;
  return out;
}

// One kind of nesting: prefix, `open` n times, `inner`, `close` n times, suffix.
struct NestKind {
  const char* label;
  const char* prefix;
  const char* open;
  const char* inner;
  const char* close;
  const char* suffix;

  std::string at(int depth) const {
    return prefix + repeat(open, depth) + inner + repeat(close, depth) + suffix;
  }
  // The deepest nesting of this kind the parser accepts.
  std::string deepest() const {
    int low = 0;
    int high = 1000;
    while (low < high) {
      const int mid = (low + high + 1) / 2;
      if (std::holds_alternative<parser::ast::CypherQuery>(parser::parse(at(mid)))) {
        low = mid;
      } else {
        high = mid - 1;
      }
    }
    EXPECT_GT(low, 40) << label;
    return at(low);
  }
};

const NestKind kKinds[] = {
    {"parentheses", "MATCH (p:Persn) WHERE ", "(", "p.nme = 1", ")", " RETURN p"},
    {"lists", "RETURN ", "[1, ", "1", "]", ""},
    {"maps", "RETURN ", "{a: ", "1", "}", ""},
    {"function calls", "RETURN ", "toString(", "1", ")", ""},
    {"CASE", "RETURN ", "CASE WHEN x THEN ", "1", " END", ""},
    {"list comprehensions", "RETURN ", "[x IN ", "xs", " WHERE x > 1 | x.name]", ""},
    {"quantifiers", "RETURN ", "all(x IN ", "xs", " WHERE x)", ""},
    {"pattern comprehensions", "RETURN ", "[(a {k: ", "1", "}) | a]", ""},
    {"relationship properties", "RETURN ", "[(a)-[{k: ", "1", "}]->(b) | b]", ""},
    {"shortest paths", "RETURN ", "shortestPath((a {k: ", "1", "})-->(b))", ""},
    {"EXISTS", "MATCH (n:Persn) WHERE ", "EXISTS { (n {k: ", "1", "}) }", " RETURN n"},
    {"COUNT", "MATCH (n) WHERE ", "COUNT { MATCH (n) WHERE ", "n.k = 1", " RETURN n } > 0", " RETURN n"},
    {"COLLECT", "RETURN ", "COLLECT { RETURN ", "1", " }", ""},
    {"CALL", "MATCH (n:Persn) ", "CALL { WITH n ", "RETURN n.nme AS m", " } RETURN n.nme AS m", ""},
    {"FOREACH", "", "FOREACH (x IN [1] | ", "CREATE (:Persn {nme: x})", ")", ""},
};

validator::Tarvolin make_validator() {
  schema::Schema schema;
  schema.set_node("Person", schema::PropertySet{"name", "age"});
  return validator::Tarvolin(std::move(schema));
}

void expect_same(const validator::ValidationResult& got, const validator::ValidationResult& want,
                 const std::string& label) {
  EXPECT_EQ(got.errors, want.errors) << label;
  EXPECT_EQ(got.syntax_errors, want.syntax_errors) << label;
  EXPECT_EQ(got.semantic_errors, want.semantic_errors) << label;
  EXPECT_EQ(got.warnings, want.warnings) << label;
  EXPECT_EQ(got.diagnostics, want.diagnostics) << label;
  EXPECT_EQ(got.fixed_query, want.fixed_query) << label;
  EXPECT_EQ(got.is_valid, want.is_valid) << label;
}

// The threshold holds the deepest query of every kind, as validated (parse,
// tree, checks, corrected query) and as parsed: a parser whose frames grow
// shows here before any caller's stack overflows.
TEST(StackNeeded, CoversTheDeepestQueryOfEachKind) {
  const validator::Tarvolin validator = make_validator();
  std::size_t worst = 0;
  for (const NestKind& kind : kKinds) {
    const std::string query = kind.deepest();
    const std::size_t validating = high_water([&] { (void)validator.validate(query); });
    const std::size_t parsing = high_water([&] { (void)parser::parse(query); });
    EXPECT_LT(validating, kStackNeeded) << kind.label;
    EXPECT_LT(parsing, kStackNeeded) << kind.label;
    worst = std::max({worst, validating, parsing});
  }
  // The figure is not too generous either: what the kinds take at most is
  // at least half the threshold. The sanitizer's figure serves the tests
  // only, and holds for either compiler's frames, so it is checked for
  // safety alone.
  if (!kStackSanitized) {
    EXPECT_GT(worst, kStackNeeded / 2);
  }
}

// The deepest queries give the same results from a thread whose stack could
// not hold them as from one that can; the small ones run them elsewhere.
TEST(RunWhereItFits, SmallStacksRunTheDeepestQueriesElsewhere) {
  const validator::Tarvolin validator = make_validator();
  struct Case {
    std::size_t stack;
    bool inline_;
  };
  const Case cases[] = {
      {64 * KiB, false},
      {128 * KiB, false},
      {kStackNeeded, false},  // less the thread's own frames
      {kStackNeeded + 64 * KiB, true},
      {kDefaultWorkerStack * 4, true},
  };
  for (const NestKind& kind : kKinds) {
    const std::string query = kind.deepest();
    const validator::ValidationResult want = validator.validate(query);
    for (const Case& c : cases) {
      const std::string label = std::string(kind.label) + " on " + std::to_string(c.stack / KiB) + " KiB";
      const std::size_t before = calls_run_elsewhere();
      pthread_t caller{};
      pthread_t ran_on{};
      std::optional<validator::ValidationResult> got;
      on_thread(c.stack, [&] {
        caller = pthread_self();
        got = run_where_it_fits([&] {
          ran_on = pthread_self();
          return validator.validate(query);
        });
      });
      ASSERT_TRUE(got) << label;
      expect_same(*got, want, label);
      EXPECT_EQ(pthread_equal(caller, ran_on) != 0, c.inline_) << label;
      EXPECT_EQ(calls_run_elsewhere() - before, c.inline_ ? 0u : 1u) << label;
    }
  }
}

TEST(RunWhereItFits, TheMainThreadKnowsItsRoom) {
  // This runs on the main thread, whose bounds come from /proc and the
  // stack limit: the usual 8 MiB is plenty.
  const std::optional<std::size_t> room = stack_room();
  ASSERT_TRUE(room);
  EXPECT_GT(*room, kStackNeeded);
  const std::size_t before = calls_run_elsewhere();
  EXPECT_EQ(run_where_it_fits([] { return 7; }), 7);
  EXPECT_EQ(calls_run_elsewhere(), before);
}

// A frame outside the thread's own stack (a coroutine's here) leaves the
// room unknown, and the call runs elsewhere.
TEST(RunWhereItFits, AFrameOffTheThreadsStackRunsElsewhere) {
  static ucontext_t caller;
  static ucontext_t coroutine;
  static std::optional<std::size_t> room;
  static bool ran_inline;
  static std::size_t ran_elsewhere;
  ASSERT_TRUE(stack_room());  // the bounds of this thread are known and cached
  std::vector<char> stack(256 * KiB);
  ASSERT_EQ(getcontext(&coroutine), 0);
  coroutine.uc_stack.ss_sp = stack.data();
  coroutine.uc_stack.ss_size = stack.size();
  coroutine.uc_link = &caller;
  makecontext(&coroutine, [] {
    room = stack_room();
    const pthread_t self = pthread_self();
    const std::size_t before = calls_run_elsewhere();
    ran_inline = run_where_it_fits([&] { return pthread_equal(self, pthread_self()) != 0; });
    ran_elsewhere = calls_run_elsewhere() - before;
  }, 0);
  ASSERT_EQ(swapcontext(&caller, &coroutine), 0);
  EXPECT_FALSE(room);
  EXPECT_FALSE(ran_inline);
  EXPECT_EQ(ran_elsewhere, 1u);
}

struct Marker {
  int value;
};

// Whatever it throws comes out unchanged: inline, from a worker, from a
// one-off thread.
TEST(RunWhereItFits, ExceptionsPassThrough) {
  WorkerPool none(0, kDefaultWorkerStack);
  ASSERT_EQ(none.workers(), 0u);
  const std::function<void()> throw_marker = [] { throw Marker{42}; };
  const std::function<void()> throw_error = [] { throw std::out_of_range("index 9"); };
  const std::function<void()> throw_memory = [] { throw std::bad_alloc(); };

  for (std::size_t stack : {64 * KiB, kDefaultWorkerStack * 4}) {
    on_thread(stack, [&] {
      try {
        run_where_it_fits(throw_marker);
        ADD_FAILURE() << "nothing thrown";
      } catch (const Marker& m) {
        EXPECT_EQ(m.value, 42);
      }
      EXPECT_THROW(run_where_it_fits(throw_memory), std::bad_alloc);
    });
  }
  for (WorkerPool* pool : {&WorkerPool::instance(), &none}) {
    try {
      run_elsewhere(throw_error, *pool);
      ADD_FAILURE() << "nothing thrown";
    } catch (const std::out_of_range& e) {
      EXPECT_STREQ(e.what(), "index 9");
    }
    EXPECT_THROW(run_elsewhere(throw_marker, *pool), Marker);
  }
}

// A pool without workers leaves a one-off thread with the workers' stack,
// joined before the call returns; when no thread can start, the call fails
// with bad_alloc and the task does not run.
TEST(RunElsewhere, WithoutWorkersAOneOffThreadOrBadAlloc) {
  WorkerPool none(0, kDefaultWorkerStack);
  pthread_t ran_on{};
  std::optional<std::size_t> room;
  bool finished = false;
  run_elsewhere(
      [&] {
        ran_on = pthread_self();
        room = stack_room();
        finished = true;
      },
      none);
  EXPECT_TRUE(finished);
  EXPECT_FALSE(pthread_equal(ran_on, pthread_self()));
  ASSERT_TRUE(room);
  // At least that: the system may hand it a larger stack it kept.
  EXPECT_GT(*room, kDefaultWorkerStack - 64 * KiB);

  int starts = 0;
  static int* counter = nullptr;
  counter = &starts;
  const detail::StartJoinable refuse = [](std::size_t, void* (*)(void*), void*, pthread_t*) {
    ++*counter;
    return EAGAIN;
  };
  bool ran = false;
  EXPECT_THROW(run_elsewhere([&] { ran = true; }, none, refuse), std::bad_alloc);
  EXPECT_FALSE(ran);
  EXPECT_EQ(starts, 1);
}

}  // namespace
}  // namespace tarvolin::bindings
