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

# The child sets the limit `room` bytes above the size it maps once the
# module is loaded and the queries' unlimited results are known, then runs
# the steps it is told. It prints each one's outcome and minor page faults,
# the pool's workers (the threads besides its own, once all of them wait
# idle), the worker-sized stacks mapped (a read-write region right above a
# one-page guard; glibc keeps a thread's after it ends, so these count every
# thread the pool started), how much more the process maps than when the
# limit was set, and the figures it chose the room from. `room` is an
# expression in these:
#   loop   what working out the unlimited results mapped: more than one loop
#          needs, as the first validations also made the allocators' pools
#   start  the room a worker's start asks for: its stack and twice the 64 MiB
#          glibc reserves for a new arena's heap, which it maps at first to
#          align the heap
#   share  what a worker that started keeps mapped: its stack, the stack's
#          guard page, and its arena's heap
#   arena_heap, page, MiB
CHILD = textwrap.dedent(
    """
    import json, os, resource, sys, threading, time
    from tarvolin import Schema, Tarvolin

    room, steps = sys.argv[1], sys.argv[2].split(",")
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

    def mapped():
        with open("/proc/self/statm") as statm:
            return int(statm.read().split()[0]) * resource.getpagesize()

    STACK, ARENA_HEAP, MiB, page = 2 << 20, 64 << 20, 1 << 20, resource.getpagesize()

    def stacks():
        regions = []
        with open("/proc/self/maps") as maps:
            for line in maps:
                fields = line.split()
                low, high = (int(x, 16) for x in fields[0].split("-"))
                regions.append((high - low, fields[1], fields[5] if len(fields) > 5 else ""))
        return sum(
            1
            for below, (length, perms, name) in zip(regions, regions[1:])
            if length == STACK and perms == "rw-p" and not name and below[:2] == (page, "---p")
        )

    def idle(tid):
        try:
            with open(f"/proc/self/task/{tid}/wchan") as wchan:
                return "futex" in wchan.read()
        except OSError:
            return False  # gone meanwhile

    def workers():
        # A thread that could not make its own state reports, and the pool
        # moves on while it is still leaving: count once every other thread
        # has waited on a futex, as an idle worker does, twice running. A
        # kernel that does not name the wait runs the bound out, by when a
        # leaving thread has long gone.
        seen = None
        for _ in range(2000):
            others = sorted(t for t in os.listdir("/proc/self/task") if int(t) != threading.get_native_id())
            now = others if all(idle(t) for t in others) else None
            if now is not None and now == seen:
                break
            seen = now
            time.sleep(0.001)
        return len(others)

    before = mapped()
    expected = [summary(validator.validate(q)) for q in queries]
    figures = {
        "loop": mapped() - before,
        "start": STACK + 2 * ARENA_HEAP,
        "share": STACK + page + ARENA_HEAP,
        "arena_heap": ARENA_HEAP,
        "page": page,
        "MiB": MiB,
    }
    figures["room"] = eval(room, {}, figures)
    base = mapped()
    resource.setrlimit(resource.RLIMIT_AS, (base + figures["room"],) * 2)
    runs = {
        "batch": lambda: [summary(r) for r in validator.validate_batch(queries)],
        "loop": lambda: [summary(validator.validate(q)) for q in queries],
    }
    out = []
    for step in steps:
        faults = resource.getrusage(resource.RUSAGE_SELF).ru_minflt
        try:
            outcome = "same" if runs[step]() == expected else "different"
        except MemoryError:
            outcome = "MemoryError"
        out.append((step, outcome, resource.getrusage(resource.RUSAGE_SELF).ru_minflt - faults))
    print(json.dumps({
        "steps": out, "workers": workers(), "stacks": stacks(), "grew": mapped() - base, "figures": figures
    }))
    """
)


def run_child(room, steps, repeat, **settings):
    env = {k: v for k, v in os.environ.items() if not k.startswith("TARVOLIN_")}
    # As many workers as a large machine would start, whatever this one has.
    env["TARVOLIN_NUM_THREADS"] = "8"
    env.update(settings)
    done = subprocess.run(
        [sys.executable, "-c", CHILD, room, ",".join(steps), str(repeat)],
        capture_output=True,
        text=True,
        timeout=300,
        env=env,
    )
    # Exit 127 is glibc's for thread-local data it could not allocate.
    assert done.returncode == 0, f"room {room}: exit {done.returncode}: {done.stderr[-2000:]}"
    return json.loads(done.stdout)


# The pool's size for TARVOLIN_NUM_THREADS=8: it starts at most four workers
# a processor.
POOL_SIZE = min(8, 4 * len(os.sched_getaffinity(0)))

# Threads with room to start but none for their arenas are not among these
# states: a worker starts only with room for its stack and its arena's
# reservation both, so such a thread is left only to the one page its
# stack's guard takes (the test after this one). Each row is the room, the
# outcome of the batch and then of the loop, and the workers started.
STATES = [
    # Too little even for the loop: the process can map nothing more, and
    # what is free in what it maps is far from enough for a loop's results.
    pytest.param("0", "MemoryError", 0, id="nothing"),
    # Room for the loop and a serial batch's buffers many times over, and far
    # from enough for a worker.
    pytest.param("4 * loop", "same", 0, id="loop"),
    # Half a worker's share more than n workers need (the shares of the
    # first n - 1 and the start of the last): n workers, some or all eight.
    pytest.param("start + share // 2", "same", 1, id="one worker"),
    pytest.param("start + 7 * share // 2", "same", 4, id="four workers"),
    pytest.param("start + 15 * share // 2", "same", 8, id="all workers"),
]


@pytest.mark.parametrize("room, outcome, workers", STATES)
def test_batch_and_loop_under_the_limit(room, outcome, workers):
    # The batch first: it starts the pool under the limit.
    out = run_child(room, ["batch", "loop"], 1000)
    assert [step_outcome for _, step_outcome, _ in out["steps"]] == [outcome, outcome], out
    # No thread started in vain: each stack mapped is a worker's.
    assert out["workers"] == out["stacks"] == min(workers, POOL_SIZE), out


def test_a_thread_a_page_short_of_its_arena_leaves_the_batch_to_the_caller():
    # With no more room than a worker's start asks for, the thread starts,
    # maps its stack's guard page besides the stack, and so misses the
    # arena's reservation by a page; it must exit and leave the batch to the
    # caller. Only where the 64 MiB glibc then tries alone comes aligned by
    # chance does it get its arena after all: about one time in 32 where the
    # kernel puts large mappings on 2 MiB boundaries. A page less starts no
    # thread. What the process maps between setting the limit and the pool's
    # check (nothing here) moves that page on, so the rooms are tried page
    # by page until a thread starts.
    short = run_child("start - page", ["batch"], 1)
    assert short["steps"][0][1] == "same" and short["workers"] == short["stacks"] == 0, short
    for pages in range(64):
        out = run_child(f"start + {pages} * page", ["batch"], 1)
        if out["stacks"]:
            break
    assert out["steps"][0][1] == "same" and out["stacks"] == 1, out
    # Gone, or a worker with its arena's heap mapped.
    assert out["workers"] == 0 or (out["workers"] == 1 and out["grew"] > out["figures"]["arena_heap"]), out


@pytest.mark.parametrize("extra_mib", [60, 200])
def test_a_batch_under_the_limit_costs_about_what_a_loop_costs(extra_mib):
    # A worker without an arena of its own maps and unmaps every block it
    # allocates, a page fault or more each time: hundreds per query here.
    # The first batch starts the pool; the second is measured, and allowed
    # a fault per query for the buffers a batch makes afresh.
    repeat = 500
    out = run_child(f"{extra_mib} * MiB", ["batch", "batch", "loop"], repeat)
    assert [outcome for _, outcome, _ in out["steps"]] == ["same"] * 3, out
    batch_faults, loop_faults = out["steps"][1][2], out["steps"][2][2]
    assert batch_faults <= 3 * loop_faults + 4 * repeat, out
    # At 200 MiB there is room for workers with arenas of their own, and
    # too little for all eight.
    if extra_mib == 200:
        assert 1 <= out["workers"] < 8, out


def test_a_stack_the_limit_has_no_room_for_gives_way_to_the_default():
    # A 256 MiB stack does not fit 200 MiB; 2 MiB ones do, as under no limit.
    out = run_child("200 * MiB", ["batch"], 100, TARVOLIN_MIN_STACK=str(256 << 20))
    assert out["steps"][0][1] == "same", out
    assert out["workers"] >= 1, out


# The child fills every block malloc can still hand out once the limit stops
# the heap from growing, from the thread named, so that even the small block
# a thread's first C++ throw needs for the runtime's thread-local data is not
# there. It prints the call's outcome under the exhausted heap, the number
# of blocks held, and whether the same call matches its unlimited result once
# the blocks are freed. The threads: the main one and a Python thread, each
# warmed by a call before the heap is filled; a Python thread whose first call
# comes with the heap full; and a thread with a 64 KiB stack, whose deep work
# runs on a stack of the module's own, in a process held `argv[2]` MiB above
# its size from the start, so that its first batch starts the pool without
# workers.
EXHAUSTING_CHILD = textwrap.dedent(
    """
    import ctypes, json, resource, sys, threading
    from tarvolin import Schema, Tarvolin

    thread, margin = sys.argv[1], int(sys.argv[2])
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

    if margin:
        limit = mapped() + (margin << 20)
        resource.setrlimit(resource.RLIMIT_AS, (limit, resource.RLIM_INFINITY))
        validator.validate_batch([query, query])

    def run():
        if thread != "fresh":
            # The thread's first call into the module, and no throw in it.
            validator.validate("MATCH (p:Person) RETURN p.name")
        before = resource.getrlimit(resource.RLIMIT_AS)
        resource.setrlimit(resource.RLIMIT_AS, (mapped(), before[1]))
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
        resource.setrlimit(resource.RLIMIT_AS, before)
        out["blocks"] = count
        out["after"] = summary(validator.validate(query)) == expected

    if thread == "main":
        run()
    else:
        # Its own malloc arena, filled and then the main one as its fallback.
        if thread == "small":
            threading.stack_size(64 << 10)
        worker = threading.Thread(target=run)
        worker.start()
        worker.join(240)
        assert not worker.is_alive(), "the thread did not finish"
    print(json.dumps(out))
    """
)


@pytest.mark.parametrize(
    "thread, margin_mib",
    [("main", 0), ("python", 0), ("fresh", 0), ("small", 20), ("small", 60)],
)
def test_a_call_with_the_heap_exhausted_raises_memory_error_or_gives_its_result(thread, margin_mib):
    # glibc makes the C++ runtime's thread-local data on the thread's first
    # use, most often a throw (here a std::bad_alloc with no block left to
    # make it from), and exits with 127 when it cannot.
    env = {k: v for k, v in os.environ.items() if not k.startswith("TARVOLIN_")}
    env["PYTHONHASHSEED"] = "0"
    env["TARVOLIN_NUM_THREADS"] = "8"
    done = subprocess.run(
        [sys.executable, "-c", EXHAUSTING_CHILD, thread, str(margin_mib)],
        capture_output=True,
        text=True,
        timeout=300,
        env=env,
    )
    assert done.returncode == 0, f"exit {done.returncode}: {done.stderr[-2000:]}"
    out = json.loads(done.stdout)
    assert out["blocks"] > 0, out
    # A warmed thread runs into its throw; a fresh one may be refused before
    # anything runs, and a small stack's call may find the stack it needs
    # kept from its first call, so either outcome is sound there.
    if thread in ("main", "python"):
        assert out["outcome"] == "MemoryError", out
    else:
        assert out["outcome"] in ("MemoryError", "result"), out
    assert out["after"], out
