"""Batches and loops under an address-space limit, each in a child process.

Under RLIMIT_AS a thread may find no memory for its thread-local data or for
a malloc arena of its own; either must end in the unlimited results or in
MemoryError, never in a signal or an abort, and a batch must not cost far
more than a serial loop under the same limit.
"""

import json
import os
import subprocess
import sys
import textwrap

import pytest

# The child sets the limit `extra` MiB above the size it maps once the module
# is loaded and the queries' unlimited results are known, then runs the steps
# it is told; it prints each one's outcome and minor page faults, and how
# many threads besides its own there are at the end (the pool's workers).
CHILD = textwrap.dedent(
    """
    import json, resource, sys
    from tarvolin import Schema, Tarvolin

    extra, steps = int(sys.argv[1]), sys.argv[2].split(",")
    schema = Schema({"Person": ["name", "age"]}, {"KNOWS": ("Person", "Person", ["since"])})
    validator = Tarvolin(schema)
    long_misspelt = "MATCH (n:Persn) RETURN " + ", ".join(["n.nme"] * 200)
    queries = [
        long_misspelt,
        "MATCH (p:Person)-[:KNOWS]->(q:Person) RETURN p.name, q.age",
        "MATCH (p:Person)-[:KNOWS {sinse: 1}]->(q) RETURN q",
        "MATCH (p:Person RETURN p",
    ] * int(sys.argv[3])

    def summary(result):
        return (result.is_valid, result.errors, result.warnings, result.fixed_query)

    expected = [summary(validator.validate(q)) for q in queries]

    def mapped():
        with open("/proc/self/statm") as statm:
            return int(statm.read().split()[0]) * resource.getpagesize()

    limit = mapped() + (extra << 20)
    resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    runs = {
        "batch": lambda: [summary(r) for r in validator.validate_batch(queries)],
        "loop": lambda: [summary(validator.validate(q)) for q in queries],
    }
    out = []
    for step in steps:
        before = resource.getrusage(resource.RUSAGE_SELF).ru_minflt
        try:
            outcome = "same" if runs[step]() == expected else "different"
        except MemoryError:
            outcome = "MemoryError"
        out.append((step, outcome, resource.getrusage(resource.RUSAGE_SELF).ru_minflt - before))
    threads = len(__import__("os").listdir("/proc/self/task"))
    print(json.dumps({"steps": out, "workers": threads - 1}))
    """
)


def run_child(extra_mib, steps, repeat, **settings):
    env = {k: v for k, v in os.environ.items() if not k.startswith("TARVOLIN_")}
    # As many workers as a large machine would start, whatever this one has.
    env["TARVOLIN_NUM_THREADS"] = "8"
    env.update(settings)
    done = subprocess.run(
        [sys.executable, "-c", CHILD, str(extra_mib), ",".join(steps), str(repeat)],
        capture_output=True,
        text=True,
        timeout=300,
        env=env,
    )
    # Exit 127 is glibc's for thread-local data it could not allocate.
    assert done.returncode == 0, f"+{extra_mib} MiB: exit {done.returncode}: {done.stderr[-2000:]}"
    return json.loads(done.stdout)


# From too little for anything, through room for some threads but not for
# their arenas, to room for a few workers with arenas.
STEPS_MIB = [2, 4, 8, 12, 16, 24, 32, 48, 64, 96, 128, 160, 200]


@pytest.mark.parametrize("extra_mib", STEPS_MIB)
def test_batch_and_loop_end_in_their_results_or_memory_error(extra_mib):
    # The batch first: it starts the pool under the limit.
    out = run_child(extra_mib, ["batch", "loop"], 100)
    assert [outcome in ("same", "MemoryError") for _, outcome, _ in out["steps"]] == [True, True], out


@pytest.mark.parametrize("extra_mib", [60, 200])
def test_a_batch_under_the_limit_costs_about_what_a_loop_costs(extra_mib):
    # A worker without an arena of its own maps and unmaps every block it
    # allocates, a page fault or more each time: hundreds per query here.
    # The first batch starts the pool; the second is measured, and allowed
    # a fault per query for the buffers a batch makes afresh.
    repeat = 500
    out = run_child(extra_mib, ["batch", "batch", "loop"], repeat)
    assert [outcome for _, outcome, _ in out["steps"]] == ["same"] * 3, out
    batch_faults, loop_faults = out["steps"][1][2], out["steps"][2][2]
    assert batch_faults <= 3 * loop_faults + 4 * repeat, out
    # At 200 MiB there is room for workers with arenas of their own, and
    # too little for all eight.
    if extra_mib == 200:
        assert 1 <= out["workers"] < 8, out


def test_a_stack_the_limit_has_no_room_for_gives_way_to_the_default():
    # A 256 MiB stack does not fit 200 MiB; 2 MiB ones do, as under no limit.
    out = run_child(200, ["batch"], 100, TARVOLIN_MIN_STACK=str(256 << 20))
    assert out["steps"][0][1] == "same", out
    assert out["workers"] >= 1, out


# The child fills every block malloc can still hand out once the limit stops
# the heap from growing, from the thread named, so that even the small block
# a thread's first C++ throw needs for the runtime's thread-local data is not
# there; the thread's earlier call, made before the limit, is what must have
# made that data. It prints the call's outcome under the exhausted heap, the
# number of blocks held, and whether the same call matches its unlimited
# result once the blocks are freed.
EXHAUSTING_CHILD = textwrap.dedent(
    """
    import ctypes, json, resource, sys, threading
    from tarvolin import Schema, Tarvolin

    schema = Schema({"Person": ["name", "age"]}, {"KNOWS": ("Person", "Person", ["since"])})
    validator = Tarvolin(schema)
    query = "MATCH (n:Persn) RETURN " + ", ".join(["n.nme"] * 200)

    def summary(result):
        return (result.is_valid, result.errors, result.warnings, result.fixed_query)

    expected = summary(validator.validate(query))
    libc = ctypes.CDLL(None)
    malloc, free = libc.malloc, libc.free
    malloc.restype, malloc.argtypes = ctypes.c_void_p, [ctypes.c_size_t]
    free.restype, free.argtypes = None, [ctypes.c_void_p]
    held = (ctypes.c_void_p * (1 << 20))()
    # Halving sizes take the large free chunks; then every small size class,
    # since a freed block kept for reuse by its own size serves no other.
    sizes = [1 << s for s in range(24, 10, -1)] + list(range(1032, 0, -16))
    out = {}

    def mapped():
        with open("/proc/self/statm") as statm:
            return int(statm.read().split()[0]) * resource.getpagesize()

    def run():
        # The thread's first call into the module, and no throw in it.
        validator.validate("MATCH (p:Person) RETURN p.name")
        unlimited = resource.getrlimit(resource.RLIMIT_AS)
        resource.setrlimit(resource.RLIMIT_AS, (mapped(), unlimited[1]))
        count = 0
        while True:
            got = count
            for size in sizes:
                while count < len(held):
                    block = malloc(size)
                    if not block:
                        break
                    held[count] = block
                    count += 1
            if count == got:
                break
        try:
            validator.validate(query)
            out["outcome"] = "result"
        except MemoryError:
            out["outcome"] = "MemoryError"
        for i in range(count):
            free(held[i])
        resource.setrlimit(resource.RLIMIT_AS, unlimited)
        out["blocks"] = count
        out["after"] = summary(validator.validate(query)) == expected

    if sys.argv[1] == "main":
        run()
    else:
        # Its own malloc arena, filled and then the main one as its fallback.
        worker = threading.Thread(target=run)
        worker.start()
        worker.join()
    print(json.dumps(out))
    """
)


@pytest.mark.parametrize("thread", ["main", "python"])
def test_a_threads_first_throw_with_the_heap_exhausted_raises_memory_error(thread):
    # glibc makes the C++ runtime's thread-local data on the thread's first
    # throw, here a std::bad_alloc with no block left to make it from, and
    # exits with 127 when it cannot.
    env = {k: v for k, v in os.environ.items() if not k.startswith("TARVOLIN_")}
    env["PYTHONHASHSEED"] = "0"
    done = subprocess.run(
        [sys.executable, "-c", EXHAUSTING_CHILD, thread],
        capture_output=True,
        text=True,
        timeout=300,
        env=env,
    )
    assert done.returncode == 0, f"exit {done.returncode}: {done.stderr[-2000:]}"
    out = json.loads(done.stdout)
    assert out["outcome"] == "MemoryError" and out["blocks"] > 0, out
    assert out["after"], out
