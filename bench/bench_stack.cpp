// The cost of running a call where its stack fits: inline (the thread has
// room), and on a stack of the module's own by each way of switching, for an
// empty task and for validating a short query, so that the switch's own
// cost shows beside the work it carries.
#include <benchmark/benchmark.h>

#include <pthread.h>

#include <functional>
#include <string>

#include "bindings/stack.h"
#include "schema/schema.h"
#include "validator/validator.h"

namespace {

using tarvolin::bindings::OwnStacks;
using tarvolin::bindings::run_where_it_fits;
namespace detail = tarvolin::bindings::detail;

// How a benchmark's calls run: 0 inline, 1 by a call on the new stack, 2 by
// ucontext.
OwnStacks* stacks_for(int how) {
  static OwnStacks by_call(tarvolin::bindings::map_stack, detail::switch_by_call);
  static OwnStacks by_ucontext(tarvolin::bindings::map_stack, detail::switch_by_ucontext);
  if (how == 1) return detail::switch_by_call != nullptr ? &by_call : nullptr;
  return how == 2 ? &by_ucontext : nullptr;
}

// Runs the benchmark body on a new thread whose stack is too small to run it
// inline when it is to switch, and large enough otherwise: the same kind of
// thread either way, so that only the switch differs.
void on_fitting_thread(int how, const std::function<void()>& body) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, how == 0 ? 8 * 1024 * 1024 : 64 * 1024);
  pthread_t thread;
  pthread_create(
      &thread, &attr, [](void* arg) -> void* {
        (*static_cast<const std::function<void()>*>(arg))();
        return nullptr;
      },
      const_cast<std::function<void()>*>(&body));
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

const char* method_name(int how) {
  static const char* const names[] = {"inline", "call", "ucontext"};
  return names[how];
}

void BM_RunWhereItFitsEmpty(benchmark::State& state) {
  const int how = static_cast<int>(state.range(0));
  if (how == 1 && detail::switch_by_call == nullptr) {
    state.SkipWithError("no switch by call on this machine");
    return;
  }
  OwnStacks* stacks = stacks_for(how);
  state.SetLabel(method_name(how));
  on_fitting_thread(how, [&] {
    int n = 0;
    for (auto _ : state) {
      run_where_it_fits([&] { benchmark::DoNotOptimize(++n); }, stacks);
    }
  });
}
BENCHMARK(BM_RunWhereItFitsEmpty)->Arg(0)->Arg(1)->Arg(2);

void BM_RunWhereItFitsValidate(benchmark::State& state) {
  const int how = static_cast<int>(state.range(0));
  if (how == 1 && detail::switch_by_call == nullptr) {
    state.SkipWithError("no switch by call on this machine");
    return;
  }
  tarvolin::schema::Schema schema;
  schema.set_node("Person", tarvolin::schema::PropertySet{"name", "age"});
  const tarvolin::validator::Tarvolin validator(std::move(schema));
  const std::string query = "MATCH (p:Persn) WHERE p.age > 30 RETURN p.nme";
  OwnStacks* stacks = stacks_for(how);
  state.SetLabel(method_name(how));
  on_fitting_thread(how, [&] {
    for (auto _ : state) {
      benchmark::DoNotOptimize(run_where_it_fits([&] { return validator.validate(query); }, stacks));
    }
  });
}
BENCHMARK(BM_RunWhereItFitsValidate)->Arg(0)->Arg(1)->Arg(2);

}  // namespace
