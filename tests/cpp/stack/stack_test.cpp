// Calls run where their stack fits: inline on a thread with room, on a stack
// of the module's own on one without, on the same thread either way, with
// results and exceptions as if inline.
#include "bindings/stack.h"

#include <execinfo.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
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

// Both ways of switching where the machine has them: the build uses the
// first, and the second is what other machines use.
struct Method {
  const char* name;
  detail::SwitchStack how;
};

std::vector<Method> methods() {
  std::vector<Method> out;
  if (detail::switch_by_call != nullptr) out.push_back({"call", detail::switch_by_call});
  out.push_back({"ucontext", detail::switch_by_ucontext});
  return out;
}

// The deepest queries give the same results from a thread whose stack could
// not hold them as from one that can; the small ones run them on a stack of
// their own, on the same thread.
TEST(RunWhereItFits, SmallStacksRunTheDeepestQueriesOnAStackOfTheirOwn) {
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
      {kWorkStackSize * 4, true},
  };
  for (const Method& method : methods()) {
    OwnStacks stacks(map_stack, method.how);
    for (const NestKind& kind : kKinds) {
      const std::string query = kind.deepest();
      const validator::ValidationResult want = validator.validate(query);
      for (const Case& c : cases) {
        const std::string label =
            std::string(method.name) + ": " + kind.label + " on " + std::to_string(c.stack / KiB) + " KiB";
        const std::size_t before = stacks.calls();
        pthread_t caller{};
        pthread_t ran_on{};
        std::optional<validator::ValidationResult> got;
        on_thread(c.stack, [&] {
          caller = pthread_self();
          got = run_where_it_fits(
              [&] {
                ran_on = pthread_self();
                return validator.validate(query);
              },
              &stacks);
        });
        ASSERT_TRUE(got) << label;
        expect_same(*got, want, label);
        EXPECT_TRUE(pthread_equal(caller, ran_on)) << label;
        EXPECT_EQ(stacks.calls() - before, c.inline_ ? 0u : 1u) << label;
      }
    }
    // One stack served every call, one after the other.
    EXPECT_EQ(stacks.mapped(), 1u) << method.name;
  }
}

TEST(RunWhereItFits, TheMainThreadKnowsItsRoom) {
  // This runs on the main thread, whose bounds come from /proc and the
  // stack limit: the usual 8 MiB is plenty but for unoptimised sanitized
  // builds, whose calls then move.
  pthread_attr_t attr;
  ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
  void* address = nullptr;
  std::size_t size = 0;
  ASSERT_EQ(pthread_attr_getstack(&attr, &address, &size), 0);
  pthread_attr_destroy(&attr);
  const std::optional<std::size_t> room = stack_room();
  ASSERT_TRUE(room);
  EXPECT_LT(*room, size);
  EXPECT_GT(*room, size / 2);  // less this test's frames and those above it
  const std::size_t before = OwnStacks::instance().calls();
  EXPECT_EQ(run_where_it_fits([] { return 7; }), 7);
  EXPECT_EQ(OwnStacks::instance().calls() - before, *room >= kStackNeeded ? 0u : 1u);
}

// On one of the module's stacks the room is that stack's, so a nested call
// runs inline; once the call returns, the thread's own bounds are back.
TEST(RunWhereItFits, OnAStackOfItsOwnTheRoomIsThatStacks) {
  for (const Method& method : methods()) {
    OwnStacks stacks(map_stack, method.how);
    on_thread(64 * KiB, [&] {
      ASSERT_TRUE(stack_room()) << method.name;
      const detail::StackBounds own = detail::stack_bounds;
      std::optional<std::size_t> inside;
      std::size_t nested_calls = 0;
      run_where_it_fits(
          [&] {
            inside = stack_room();
            const std::size_t before = stacks.calls();
            run_where_it_fits([] {}, &stacks);
            nested_calls = stacks.calls() - before;
          },
          &stacks);
      ASSERT_TRUE(inside) << method.name;
      EXPECT_GT(*inside, kStackNeeded) << method.name;
      EXPECT_LE(*inside, kWorkStackSize) << method.name;
      EXPECT_EQ(nested_calls, 0u) << method.name;
      EXPECT_EQ(detail::stack_bounds.low, own.low) << method.name;
      EXPECT_EQ(detail::stack_bounds.high, own.high) << method.name;
    });
  }
}

// A frame outside the thread's own stack (a coroutine's here) leaves the
// room unknown, and the call runs on a stack of the module's.
TEST(RunWhereItFits, AFrameOffTheThreadsStackRunsOnAStackOfItsOwn) {
  static ucontext_t caller;
  static ucontext_t coroutine;
  static std::optional<std::size_t> room;
  static bool ran_on_own_stack;
  static std::size_t calls;
  ASSERT_TRUE(stack_room());  // the bounds of this thread are known and cached
  std::vector<char> stack(256 * KiB);
  ASSERT_EQ(getcontext(&coroutine), 0);
  coroutine.uc_stack.ss_sp = stack.data();
  coroutine.uc_stack.ss_size = stack.size();
  coroutine.uc_link = &caller;
  makecontext(&coroutine, [] {
    room = stack_room();
    const std::size_t before = OwnStacks::instance().calls();
    ran_on_own_stack = run_where_it_fits([] { return stack_room().has_value(); });
    calls = OwnStacks::instance().calls() - before;
  }, 0);
  ASSERT_EQ(swapcontext(&caller, &coroutine), 0);
  EXPECT_FALSE(room);
  EXPECT_TRUE(ran_on_own_stack);
  EXPECT_EQ(calls, 1u);
}

struct Marker {
  int value;
};

// Whatever it throws comes out unchanged, inline and from a stack of the
// module's; caught there, it never unwinds across the switch.
TEST(RunWhereItFits, ExceptionsPassThrough) {
  const std::function<void()> throw_marker = [] { throw Marker{42}; };
  const std::function<void()> throw_error = [] { throw std::out_of_range("index 9"); };
  const std::function<void()> throw_memory = [] { throw std::bad_alloc(); };
  for (const Method& method : methods()) {
    OwnStacks stacks(map_stack, method.how);
    for (std::size_t stack : {64 * KiB, kWorkStackSize * 4}) {
      on_thread(stack, [&] {
        const std::string label = std::string(method.name) + " on " + std::to_string(stack / KiB) + " KiB";
        ASSERT_TRUE(stack_room()) << label;
        const detail::StackBounds bounds = detail::stack_bounds;
        try {
          run_where_it_fits(throw_marker, &stacks);
          ADD_FAILURE() << label << ": nothing thrown";
        } catch (const Marker& m) {
          EXPECT_EQ(m.value, 42) << label;
        }
        try {
          run_where_it_fits(throw_error, &stacks);
          ADD_FAILURE() << label << ": nothing thrown";
        } catch (const std::out_of_range& e) {
          EXPECT_STREQ(e.what(), "index 9") << label;
        }
        EXPECT_THROW(run_where_it_fits(throw_memory, &stacks), std::bad_alloc) << label;
        EXPECT_EQ(detail::stack_bounds.low, bounds.low) << label;
        EXPECT_EQ(detail::stack_bounds.high, bounds.high) << label;
      });
    }
  }
}

// Stacks are mapped only when none is free: one for each thread that holds
// one at the same time.
TEST(OwnStacks, MappedOnlyWhenNoneIsFree) {
  OwnStacks stacks;
  constexpr int kThreads = 4;
  struct Meeting {
    std::mutex mutex;
    std::condition_variable all_in;
    int inside = 0;
    int met = 0;  // how many saw all four inside
  } meeting;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      // All four hold a stack at once, then each makes 50 more calls.
      stacks.run(
          [](void* arg) {
            auto& m = *static_cast<Meeting*>(arg);
            std::unique_lock<std::mutex> lock(m.mutex);
            ++m.inside;
            m.all_in.notify_all();
            m.met += m.all_in.wait_for(lock, std::chrono::seconds(60), [&] { return m.inside == kThreads; });
          },
          &meeting);
      for (int i = 0; i < 50; ++i) stacks.run([](void*) {}, nullptr);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(meeting.met, kThreads);
  EXPECT_EQ(stacks.mapped(), static_cast<std::size_t>(kThreads));
  EXPECT_EQ(stacks.calls(), static_cast<std::size_t>(kThreads * 51));
}

// The page below a mapped stack is there and inaccessible, so an overflow
// faults instead of writing into whatever lies below.
TEST(OwnStacks, AGuardPageLiesBelowEachStack) {
  void* low = map_stack(kWorkStackSize);
  ASSERT_NE(low, nullptr);
  const auto at = reinterpret_cast<std::uintptr_t>(low);
  std::ifstream maps("/proc/self/maps");
  std::string line;
  std::string guard;
  std::string usable;
  while (std::getline(maps, line)) {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    char perms[5] = {};
    if (std::sscanf(line.c_str(), "%lx-%lx %4s", &start, &end, perms) != 3) continue;
    if (end == at) guard = perms;
    if (start == at) usable = perms;
    if (start < at && at < end) usable = "split " + std::string(perms);
  }
  EXPECT_EQ(guard, "---p");
  EXPECT_EQ(usable, "rw-p");
  unmap_stack(low, kWorkStackSize);
}

// A stack that cannot be mapped is bad_alloc before anything runs or changes;
// the next call, with memory again, runs.
TEST(OwnStacks, AStackThatCannotBeMappedIsBadAlloc) {
  static bool refuse = true;
  OwnStacks stacks([](std::size_t bytes) noexcept -> void* { return refuse ? nullptr : map_stack(bytes); });
  on_thread(64 * KiB, [&] {
    ASSERT_TRUE(stack_room());
    const detail::StackBounds bounds = detail::stack_bounds;
    bool ran = false;
    EXPECT_THROW(run_where_it_fits([&] { ran = true; }, &stacks), std::bad_alloc);
    EXPECT_FALSE(ran);
    EXPECT_EQ(detail::stack_bounds.low, bounds.low);
    EXPECT_EQ(detail::stack_bounds.high, bounds.high);
    EXPECT_EQ(stacks.mapped(), 0u);
    refuse = false;
    run_where_it_fits([&] { ran = true; }, &stacks);
    EXPECT_TRUE(ran);
    EXPECT_EQ(stacks.mapped(), 1u);
  });
}

// A backtrace taken on a stack of the module's (a fault report does so) ends
// cleanly, and where the switch is a call it runs on into the caller's frames.
[[gnu::noinline]] std::vector<void*> backtrace_on_own_stack(OwnStacks& stacks, void** return_address) {
  *return_address = __builtin_return_address(0);
  std::vector<void*> frames(256);
  int depth = 0;
  run_where_it_fits([&] { depth = backtrace(frames.data(), static_cast<int>(frames.size())); }, &stacks);
  frames.resize(static_cast<std::size_t>(depth));
  return frames;
}

TEST(OwnStacks, BacktracesEndCleanly) {
  for (const Method& method : methods()) {
    OwnStacks stacks(map_stack, method.how);
    on_thread(64 * KiB, [&] {
      void* return_address = nullptr;
      const std::vector<void*> frames = backtrace_on_own_stack(stacks, &return_address);
      EXPECT_GT(frames.size(), 2u) << method.name;
      const bool reaches_caller = std::find(frames.begin(), frames.end(), return_address) != frames.end();
      if (method.how == detail::switch_by_call) {
        EXPECT_TRUE(reaches_caller) << method.name;
      }
    });
  }
}

// Whether the child exits with status 0 within `patience`; one still running
// then is killed.
bool exits_cleanly(pid_t child, std::chrono::seconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  int status = 0;
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The process's stacks are held across fork: a child forked while other
// threads take and give back stacks finds their list whole, not locked by a
// thread it does not have, and its calls from a small stack run and end.
TEST(OwnStacks, AChildForkedWhileOthersUseThemCallsAndExits) {
  OwnStacks& stacks = OwnStacks::instance();
  std::atomic<bool> stop{false};
  std::vector<std::thread> busy;
  for (int t = 0; t < 4; ++t) {
    busy.emplace_back([&] {
      while (!stop.load(std::memory_order_relaxed)) stacks.run([](void*) {}, nullptr);
    });
  }
  for (int i = 0; i < 50; ++i) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int ran = 0;
      on_thread(64 * KiB, [&] {
        for (int k = 0; k < 3; ++k) ran += run_where_it_fits([] { return 1; });
      });
      _exit(ran == 3 && stacks.calls() > 0 ? 0 : 1);
    }
    if (!exits_cleanly(child, std::chrono::seconds(20))) {
      ADD_FAILURE() << "child " << i << " did not exit cleanly";
      break;
    }
  }
  stop = true;
  for (auto& t : busy) t.join();
}

// A lookup the system cannot answer is asked once; one that failed for want
// of memory is asked again.
TEST(StackBounds, AFailedLookupIsCachedUnlessMemoryWasShort) {
  static int asked = 0;
  static int error = 0;
  const detail::GetAttr failing = [](pthread_t, pthread_attr_t*) {
    ++asked;
    return error;
  };
  struct Case {
    int error;
    bool cached;
  };
  for (const Case c : {Case{ENOENT, true}, Case{EACCES, true}, Case{ENOMEM, false}, Case{EMFILE, false}}) {
    on_thread(256 * KiB, [&] {
      asked = 0;
      error = c.error;
      detail::stack_bounds = {};
      detail::find_stack_bounds(failing);
      EXPECT_EQ(asked, 1) << c.error;
      if (c.cached) {
        EXPECT_EQ(detail::stack_bounds.high, detail::kUnknownStack.high) << c.error;
        EXPECT_FALSE(stack_room()) << c.error;  // no lookup again: unknown
      } else {
        EXPECT_EQ(detail::stack_bounds.high, 0u) << c.error;
        EXPECT_TRUE(stack_room()) << c.error;  // looked up again, and found
      }
    });
  }
}

}  // namespace
}  // namespace tarvolin::bindings
