"""Calls from threads with small stacks: the deepest queries the parser accepts
give the same results there as on a default thread, since the native work runs
on a stack of the module's own, on the calling thread, when the caller's stack
cannot hold it. Each case runs in a child process, so that an overflow fails
the test instead of ending the run."""

import json
import os
import resource
import subprocess
import sys
import textwrap

import pytest

# The deepest accepted query of each nesting kind, found on a thread with a
# large stack; `reference` holds what each gives there.
DEEPEST = """
    import os
    import threading
    from tarvolin import Schema, Tarvolin, parse_query

    validator = Tarvolin(Schema({"Person": ["name", "age"]}, {"KNOWS": ("Person", "Person", ["since"])}))
    kinds = {  # prefix, open, inner, close, suffix
        "parentheses": ("MATCH (p:Persn) WHERE ", "(", "p.nme = 1", ")", " RETURN p"),
        "lists": ("RETURN ", "[1, ", "1", "]", ""),
        "maps": ("RETURN ", "{a: ", "1", "}", ""),
        "function calls": ("RETURN ", "toString(", "1", ")", ""),
        "CASE": ("RETURN ", "CASE WHEN x THEN ", "1", " END", ""),
        "comprehensions": ("RETURN ", "[x IN ", "xs", " WHERE x > 1 | x.name]", ""),
        "quantifiers": ("RETURN ", "all(x IN ", "xs", " WHERE x)", ""),
        "pattern comprehensions": ("MATCH (a:Person) RETURN ", "[(a)-[:KNOWS]->(b {k: ", "1", "}) | b.nme]", ""),
        "EXISTS": ("MATCH (n:Persn) WHERE ", "EXISTS { (n {k: ", "1", "}) }", " RETURN n"),
        "COUNT": ("MATCH (n) WHERE ", "COUNT { MATCH (n:Person) WHERE ", "n.nme = 1", " RETURN n } > 0", " RETURN n"),
        "COLLECT": ("RETURN ", "COLLECT { RETURN ", "1", " }", ""),
        "CALL": ("MATCH (n:Persn) ", "CALL { WITH n ", "RETURN n.nme AS m", " } RETURN n.nme AS m", ""),
        "FOREACH": ("", "FOREACH (x IN [1] | ", "CREATE (:Persn {nme: x})", ")", ""),
    }

    def nest(kind, depth):
        prefix, open_, inner, close, suffix = kinds[kind]
        return prefix + open_ * depth + inner + close * depth + suffix

    def deepest(kind):
        low, high = 0, 1000
        while low < high:
            mid = (low + high + 1) // 2
            if parse_query(nest(kind, mid)).is_valid:
                low = mid
            else:
                high = mid - 1
        assert low > 40, (kind, low)
        return nest(kind, low)

    def results(query):
        info = parse_query(query)
        return (
            validator.validate(query).to_dict(),
            (info.is_valid, info.errors, info.labels_used, info.rel_types_used, info.properties_used),
            validator.validate_batch([query])[0].to_dict(),
        )

    def on_thread(stack_size, work):
        out = []
        threading.stack_size(stack_size)
        thread = threading.Thread(target=lambda: out.append(work()))
        thread.start()
        thread.join(240)
        assert not thread.is_alive(), "the thread did not finish"
        threading.stack_size(0)
        return out[0]

    def reference_results():
        queries = [deepest(kind) for kind in kinds]
        reference = [results(q) for q in queries]
        assert reference[0][0]["errors"], "a misspelt name gives diagnostics"
        return queries, reference
"""


def run_child(code, stack_limit=8 << 20, **settings):
    """Runs `code` in a fresh interpreter whose main thread has a stack limit
    of `stack_limit` bytes; returns the finished process."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("TARVOLIN_")}
    env.update(settings)

    def limit_stack():
        hard = resource.getrlimit(resource.RLIMIT_STACK)[1]
        if hard != resource.RLIM_INFINITY:
            stack_limit_now = min(stack_limit, hard)
        else:
            stack_limit_now = stack_limit
        resource.setrlimit(resource.RLIMIT_STACK, (stack_limit_now, hard))

    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)],
        capture_output=True,
        text=True,
        timeout=300,
        env=env,
        preexec_fn=limit_stack,
    )


@pytest.mark.parametrize("stack_kib", [32, 64, 128])
def test_small_thread_stacks_give_the_same_results(stack_kib):
    code = DEEPEST + """
    queries, reference = on_thread(16 << 20, reference_results)
    got = on_thread(%d << 10, lambda: [results(q) for q in queries])
    for kind, want, have in zip(kinds, reference, got):
        assert have == want, kind
    print(len(got))
    """ % stack_kib
    done = run_child(code)
    assert done.returncode == 0, done.stderr[-2000:]
    assert done.stdout.split() == ["13"]


@pytest.mark.parametrize("stack_kib", [96, 128])
def test_a_small_main_thread_stack_gives_the_same_results(stack_kib):
    # The main thread's bounds come from /proc and the stack limit.
    code = DEEPEST + """
    import resource
    assert resource.getrlimit(resource.RLIMIT_STACK)[0] == %d << 10
    queries, reference = on_thread(16 << 20, reference_results)
    got = [results(q) for q in queries]
    for kind, want, have in zip(kinds, reference, got):
        assert have == want, kind
    print(len(got))
    """ % stack_kib
    done = run_child(code, stack_limit=stack_kib << 10)
    assert done.returncode == 0, done.stderr[-2000:]
    assert done.stdout.split() == ["13"]


# Reads the system's view of the child's threads: which there are, and how
# often each has blocked of its own accord. An idle worker that ran anything
# would have blocked again, one more voluntary switch.
THREAD_WATCH = """
    import time

    def threads():
        return set(os.listdir("/proc/self/task"))

    def switches(tids):
        counts = {}
        for tid in tids:
            with open("/proc/self/task/%s/status" % tid) as f:
                for line in f:
                    if line.startswith("voluntary_ctxt_switches:"):
                        counts[tid] = int(line.split()[1])
        return counts

    def idle(tids):
        # Settle until every worker is blocked and stays so.
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            before = switches(tids)
            states = []
            for tid in tids:
                with open("/proc/self/task/%s/stat" % tid) as f:
                    states.append(f.read().rsplit(")", 1)[1].split()[0])
            time.sleep(0.05)
            if all(s == "S" for s in states) and switches(tids) == before:
                return before
        raise AssertionError("the workers did not settle")
"""


def test_calls_run_on_the_calling_thread():
    # On a default stack and on small ones alike, nothing runs on a worker and
    # no thread is started: a small stack's work moves to another stack, not
    # to another thread.
    code = DEEPEST + THREAD_WATCH + """
    def calls():
        return [results(q) for q in queries]

    # On the main thread, with its 8 MiB, before any other thread exists.
    queries, reference = reference_results()
    before = threads()
    workers = before - {str(os.getpid())}
    assert len(workers) == 2, before
    start = idle(workers)
    assert calls() == reference
    for stack_size in (0, 64 << 10, 256 << 10):
        assert on_thread(stack_size, calls) == reference, stack_size
    assert idle(workers) == start, "a worker ran a call"
    # The Python threads are joined before they have quite gone from the
    # system; a thread of the module's would stay or come and go.
    deadline = time.monotonic() + 30
    while threads() != before and time.monotonic() < deadline:
        time.sleep(0.01)
    assert threads() == before, "a thread was started"

    # The measure sees work on a worker: a batch of two.
    validator.validate_batch(queries[:2])
    assert idle(workers) != start
    print("ok")
    """
    done = run_child(code, TARVOLIN_NUM_THREADS="2")
    assert done.returncode == 0, done.stderr[-2000:]
    assert done.stdout.split() == ["ok"]


def test_a_small_stack_call_does_not_wait_for_a_batch():
    # With one worker, a batch holds it to the end: a call that needed a
    # worker would return only after the batch. Calls from a 256 KiB thread
    # return while it still runs, each with its result.
    code = """
    import threading, time
    from tarvolin import Schema, Tarvolin

    validator = Tarvolin(Schema({"Person": ["name", "age"]}, {}))
    heavy = "MATCH (p:Person) WHERE " + " AND ".join(["p.age > %d" % i for i in range(200)]) + " RETURN p"
    batch = [heavy] * 6000
    want = validator.validate(heavy).to_dict()
    small_want = validator.validate("RETURN 1").to_dict()
    started, finished = threading.Event(), threading.Event()
    out = {}

    def run_batch():
        started.set()
        results = validator.validate_batch(batch)
        finished.set()
        out["batch"] = results[0].to_dict() == want and results[-1].to_dict() == want

    def small_calls():
        started.wait(60)
        time.sleep(0.2)  # into the batch; the check below is of order, not time
        out["running before"] = not finished.is_set()
        out["same"] = all(validator.validate("RETURN 1").to_dict() == small_want for _ in range(50))
        out["running after"] = not finished.is_set()

    threading.stack_size(256 << 10)  # taken when a thread starts
    caller = threading.Thread(target=small_calls)
    caller.start()
    threading.stack_size(0)
    batcher = threading.Thread(target=run_batch)
    batcher.start()
    for thread in (caller, batcher):
        thread.join(240)
        assert not thread.is_alive(), "a thread did not finish"
    print(sorted(k for k, v in out.items() if v))
    """
    done = run_child(code, TARVOLIN_NUM_THREADS="1")
    assert done.returncode == 0, done.stderr[-2000:]
    assert done.stdout.strip() == "['batch', 'running after', 'running before', 'same']", done.stdout


def test_a_small_stack_under_an_address_space_limit_costs_what_the_main_thread_does():
    # Under a limit that leaves no room for a thread's malloc arena, work
    # that moved to another thread mapped and unmapped every block it
    # allocated, tens of page faults per query. On the calling thread it
    # costs what it costs on the main thread, but for the first touch of the
    # stack it runs on.
    code = """
    import json, os, resource, threading, time
    from tarvolin import Schema, Tarvolin

    validator = Tarvolin(Schema({"Person": ["name", "age"]}, {}))
    query = "MATCH (n:Persn) RETURN " + ", ".join(["n.nme"] * 200)
    want = validator.validate(query).to_dict()
    repeat = 300

    def mapped():
        with open("/proc/self/statm") as statm:
            return int(statm.read().split()[0]) * resource.getpagesize()

    def faults(work):
        before = resource.getrusage(resource.RUSAGE_SELF).ru_minflt
        assert work()
        return resource.getrusage(resource.RUSAGE_SELF).ru_minflt - before

    def loop():
        return all(validator.validate(query).to_dict() == want for _ in range(repeat))

    def batch():
        return all(r.to_dict() == want for r in validator.validate_batch([query] * repeat))

    out = {}

    def small():
        # The thread's arena is made before the limit (a thread that first
        # allocates under it gets none, and no module can help that), the
        # pool after it, which the limit leaves without workers.
        Schema({"Person": ["name"]}, {})
        limit = mapped() + (30 << 20)
        resource.setrlimit(resource.RLIMIT_AS, (limit, resource.RLIM_INFINITY))
        out["small loop"] = faults(loop)
        out["small batch"] = faults(batch)

    threading.stack_size(64 << 10)
    thread = threading.Thread(target=small)
    thread.start()
    thread.join(240)
    assert not thread.is_alive()
    out["main loop"] = faults(loop)
    out["main batch"] = faults(batch)
    deadline = time.monotonic() + 30
    while len(os.listdir("/proc/self/task")) > 1 and time.monotonic() < deadline:
        time.sleep(0.01)
    out["workers"] = len(os.listdir("/proc/self/task")) - 1
    print(json.dumps(out))
    """
    done = run_child(code, TARVOLIN_NUM_THREADS="8")
    assert done.returncode == 0, done.stderr[-2000:]
    out = json.loads(done.stdout)
    assert out["workers"] == 0, out  # the limit leaves no room for one
    repeat = 300
    assert out["small loop"] <= 2 * out["main loop"] + repeat, out
    assert out["small batch"] <= 2 * out["main batch"] + repeat, out


def test_a_stack_the_limit_leaves_no_room_for_is_memory_error_and_loses_nothing():
    # A fresh 64 KiB thread, with its malloc arena made, sets the address
    # space limit to what the process maps: the stack its deep work needs
    # cannot be mapped, and the call raises MemoryError. Without the limit it
    # is mapped and kept, so the same call under the limit again finds it.
    code = """
    import json, resource, threading
    from tarvolin import Schema, Tarvolin

    validator = Tarvolin(Schema({"Person": ["name", "age"]}, {}))
    query = "MATCH (n:Persn) RETURN " + ", ".join(["n.nme"] * 50)
    want = validator.validate(query).to_dict()
    outcomes = []

    def mapped():
        with open("/proc/self/statm") as statm:
            return int(statm.read().split()[0]) * resource.getpagesize()

    def attempt():
        try:
            outcomes.append("same" if validator.validate(query).to_dict() == want else "different")
        except MemoryError:
            outcomes.append("MemoryError")

    def small():
        # The thread's arena and its runtime data, by a call that needs no
        # deep stack: the first refusal below can only be the stack's.
        Schema({"Person": ["name"]}, {})
        unlimited = resource.getrlimit(resource.RLIMIT_AS)
        resource.setrlimit(resource.RLIMIT_AS, (mapped(), unlimited[1]))
        attempt()
        resource.setrlimit(resource.RLIMIT_AS, unlimited)
        attempt()
        resource.setrlimit(resource.RLIMIT_AS, (mapped(), unlimited[1]))
        attempt()
        resource.setrlimit(resource.RLIMIT_AS, unlimited)

    threading.stack_size(64 << 10)
    thread = threading.Thread(target=small)
    thread.start()
    thread.join(240)
    assert not thread.is_alive()
    print(json.dumps(outcomes))
    """
    done = run_child(code)
    assert done.returncode == 0, done.stderr[-2000:]
    assert json.loads(done.stdout) == ["MemoryError", "same", "same"], done.stdout
