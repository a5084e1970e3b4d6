"""Every allocation of a call failed in turn, on three kinds of thread.

A library loaded with LD_PRELOAD (failing_malloc.c) fails the n-th
allocation of the process once armed. For each n up to the number of
allocations the call makes, the call must give its usual result or raise
MemoryError, and the same call made right after, with nothing failing, its
usual result: never another exception, a signal or an abort. Each sweep runs
in a child process, so that a crash fails its own case and names the n; the
pool's start-up, which happens once, takes a process for each n.
"""

import collections
import concurrent.futures
import json
import os
import re
import subprocess
import sys

import pytest

# What both children share: the library's controls, the calls, and a way to
# run work on a fresh thread. argv[1] is the library.
COMMON = """
import ctypes, json, os, sys, threading, traceback
from tarvolin import Schema, Tarvolin, parse_query

failing = ctypes.CDLL(sys.argv[1])
arm = failing.failing_malloc_arm
arm.argtypes, arm.restype = [ctypes.c_size_t], None
disarm = failing.failing_malloc_disarm
disarm.argtypes, disarm.restype = [], ctypes.c_size_t
assert failing.failing_malloc_loader_found(), "the dynamic loader's code was not found"

NODES = {"Person": ["name", "age"], "City": ["name"]}
RELS = {"KNOWS": ("Person", "Person", ["since"]), "LIVES_IN": ("Person", "City", [])}
schema = Schema(NODES, RELS)
SCHEMA_JSON = schema.to_json()
validator = Tarvolin(schema)
QUERIES = [
    # A misspelt label, relationship property and node property, each with
    # its correction in the fixed query.
    "MATCH (p:Persn)-[:KNOWS {sinse: 1}]->(q:Person) RETURN q.nme",
    "MATCH (p:Person RETURN p",
    "MATCH (n:Person) CALL { WITH n MATCH (n)-[:KNOWS]->(m:Persn) "
    "WHERE EXISTS { (m)-[:KNOWS {sinse: 1}]->(:City {nme: 'x'}) } RETURN m.agee AS a } RETURN a",
    "MATCH (p:Person)-[:LIVES_IN]->(c:City) RETURN p.name, c.name",
]

def info(query):
    got = parse_query(query)
    return (got.is_valid, got.errors, got.labels_used, got.rel_types_used, got.properties_used)

# Each reads its results through, since they are made into Python objects as
# they are read.
calls = {
    "validate": lambda: [validator.validate(q).to_dict() for q in QUERIES],
    "validate one": lambda: validator.validate(QUERIES[0]).to_dict(),
    "parse_query": lambda: [info(q) for q in QUERIES],
    # More queries than the two workers, so that both run pieces.
    "validate_batch": lambda: [r.to_dict() for r in validator.validate_batch(QUERIES * 2)],
    "Schema": lambda: Schema(NODES, RELS).to_dict(),
    "Schema.from_json": lambda: Schema.from_json(SCHEMA_JSON).to_dict(),
}

# Counting is process-wide, so nothing but the armed thread may run Python
# code while it is armed, not even where its call lets the interpreter lock
# go (a batch's wait). A thread holding the lock gives it up only where it
# blocks, then: the main thread lets the new thread go and blocks at once,
# and the new thread runs only from there.
sys.setswitchinterval(3600)

def on_fresh_thread(work):
    go, finished = threading.Lock(), threading.Lock()
    go.acquire()
    finished.acquire()
    box = []

    def body():
        go.acquire()
        try:
            box.append(work())
        finally:
            finished.release()

    thread = threading.Thread(target=body)
    thread.start()
    go.release()
    ended = finished.acquire(timeout=60)
    thread.join(60)
    if not ended or thread.is_alive():
        return {"what": "still running after 60 s"}
    return box[0] if box else {"what": "the thread ended without an outcome"}

MEMORY_ERROR = object()

def attempt(call, expected, n):
    \"\"\"The call with its n-th allocation failing, then again unarmed: a
    dict with "what" went wrong, or whether it raised MemoryError and whether
    it reached its n-th allocation.\"\"\"
    # Nothing but the call between arming and disarming.
    arm(n)
    try:
        got = call()
    except MemoryError:
        got = MEMORY_ERROR
    except BaseException as error:
        got = error
    finally:
        seen = disarm()
    if isinstance(got, BaseException):
        return {"what": "raised " + "".join(traceback.format_exception(got))}
    if got is not MEMORY_ERROR and got != expected:
        return {"what": "a different result", "got": repr(got)}
    try:
        again = call()
    except BaseException as error:
        return {"what": "the next call raised " + "".join(traceback.format_exception(error))}
    if again != expected:
        return {"what": "the next call gave a different result", "got": repr(again)}
    return {"memory_error": got is MEMORY_ERROR, "reached": seen >= n}
"""

# argv[2:4]: the call, the kind of thread. Prints the number of allocations
# counted, of points swept, of those that raised MemoryError and of those
# that reached their n-th allocation (a call may allocate less than when it
# was counted), and the first point that went wrong, if any. Before each
# point it writes the point to stderr, so that a crash can be placed.
SWEEP_CHILD = COMMON + """
import faulthandler
faulthandler.enable()
# A hang shows every thread's stack and ends the child before the parent's
# timeout.
faulthandler.dump_traceback_later(150, exit=True)

call_name, thread_kind = sys.argv[2:4]
call = calls[call_name]
# Also warms the main thread and starts the pool for a batch, so that every
# point finds it running.
expected = call()
assert expected == call()

if thread_kind == "main":
    run = lambda work: work()
else:
    if thread_kind == "small stack":
        # Too small for the module's deep work, which then runs on a stack
        # of its own.
        threading.stack_size(64 << 10)
    run = on_fresh_thread
    assert run(call) == expected

def counted():
    arm(0)
    call()
    return disarm()

# Counts differ a little from call to call (the pool's workers take pieces
# as they come); the largest of a few.
total = max(run(counted) for _ in range(3))
points = memory_errors = reached = 0
failure = None
for n in range(1, total + 1):
    sys.stderr.write("point %d\\n" % n)
    sys.stderr.flush()
    outcome = run(lambda: attempt(call, expected, n))
    points += 1
    if "what" in outcome:
        failure = dict(outcome, n=n)
        break
    memory_errors += outcome["memory_error"]
    reached += outcome["reached"]
print(json.dumps({"allocations": total, "points": points, "memory_errors": memory_errors,
                  "reached": reached, "failure": failure}))
"""

# argv[2]: n, or 0 to count. A thread with a small stack makes the process's
# first batch, which starts the pool, with its n-th allocation failing; prints
# the outcome (as attempt() gives it), the allocations counted, and the
# workers the process has at the end.
START_CHILD = COMMON + """
import time

n = int(sys.argv[2])
# The batch's results, from calls that need no pool.
expected = calls["validate"]() * 2
call = calls["validate_batch"]
assert len(os.listdir("/proc/self/task")) == 1
threading.stack_size(64 << 10)
tid = []

def work():
    tid.append(threading.get_native_id())
    if n:
        return attempt(call, expected, n)
    arm(0)
    call()
    return {"allocations": disarm()}

outcome = on_fresh_thread(work)
# The joined thread may not quite have gone from the system yet.
deadline = time.monotonic() + 30
while str(tid[0]) in os.listdir("/proc/self/task") and time.monotonic() < deadline:
    time.sleep(0.001)
outcome["workers"] = len(os.listdir("/proc/self/task")) - 1
print(json.dumps(outcome))
"""

# Loads the image argv[2] (one block of thread-local data, which glibc
# allocates for each thread on first use), then records the allocations of a
# fresh thread's first call, followed by that thread's first use of the
# image, and of the pool's start (two workers), each a thread's first use of
# the C++ runtime. Prints, for each of those threads in the order they ran,
# the sizes the loader allocated and the sizes the module allocated before
# them.
RECORD_CHILD = COMMON + """
from tarvolin import _tarvolin

image = ctypes.CDLL(sys.argv[2])
image.tls_image_data.restype = ctypes.c_void_p

class Allocation(ctypes.Structure):
    _fields_ = [("thread", ctypes.c_size_t), ("size", ctypes.c_size_t), ("caller", ctypes.c_size_t),
                ("from_loader", ctypes.c_int)]

record = failing.failing_malloc_record
record.argtypes, record.restype = [ctypes.c_int], None
read = failing.failing_malloc_recorded
read.argtypes, read.restype = [ctypes.POINTER(Allocation), ctypes.c_size_t], ctypes.c_size_t

module = os.path.realpath(_tarvolin.__file__)
with open("/proc/self/maps") as maps:
    spans = [line.split()[0].split("-") for line in maps if line.rstrip().endswith(module)]
spans = [(int(low, 16), int(high, 16)) for low, high in spans]

main = threading.main_thread().native_id
record(1)
on_fresh_thread(lambda: (validator.validate(QUERIES[0]), image.tls_image_data()))
validator.validate_batch(QUERIES * 2)
record(0)
entries = (Allocation * 8192)()
count = read(entries, len(entries))
assert count <= len(entries), count
threads = {}
for entry in entries[:count]:
    if entry.thread == main:
        continue
    seen = threads.setdefault(entry.thread, {"module": [], "loader": []})
    if entry.from_loader:
        seen["loader"].append(entry.size)
    elif any(low <= entry.caller < high for low, high in spans) and not seen["loader"]:
        seen["module"].append(entry.size)
print(json.dumps(list(threads.values())))
"""


def run_child(code, library, *args):
    env = {k: v for k, v in os.environ.items() if not k.startswith("TARVOLIN_")}
    env["TARVOLIN_NUM_THREADS"] = "2"
    env["PYTHONHASHSEED"] = "0"
    # Python's objects from malloc as well, the module's among them, so that
    # their failures are swept too rather than served from Python's own
    # arenas.
    env["PYTHONMALLOC"] = "malloc"
    # In the child's environment only: the compiler and pytest run without it.
    env["LD_PRELOAD"] = str(library)
    done = subprocess.run(
        [sys.executable, "-c", code, str(library), *map(str, args)],
        capture_output=True,
        text=True,
        timeout=240,
        env=env,
    )
    points = re.findall(r"^point (\d+)$", done.stderr, re.MULTILINE)
    rest = "\n".join(line for line in done.stderr.splitlines() if not line.startswith("point "))
    assert done.returncode == 0, (
        f"{args}: exit {done.returncode} at point {points[-1] if points else None}: {rest[-3000:]}"
    )
    return json.loads(done.stdout)


@pytest.mark.parametrize("thread", ["main", "fresh", "small stack"])
@pytest.mark.parametrize("call", ["validate", "parse_query", "validate_batch", "Schema", "Schema.from_json"])
def test_every_allocation_failure_gives_the_result_or_memory_error(failing_malloc, call, thread):
    out = run_child(SWEEP_CHILD, failing_malloc, call, thread)
    assert out["failure"] is None, out
    assert out["points"] == out["allocations"] > 0, out
    # The failures reached code that reports them.
    assert out["memory_errors"] > 0, out


def test_the_pool_starting_with_an_allocation_failing(failing_malloc):
    # A fresh process for each n, since the pool starts once. A failure while
    # a worker starts leaves the pool with the workers it has, none at worst,
    # and the batch must then run on the calling thread.
    counted = run_child(START_CHILD, failing_malloc, 0)
    assert counted["workers"] == 2, counted
    with concurrent.futures.ThreadPoolExecutor(max_workers=min(4, os.cpu_count() or 1)) as runners:
        points = range(1, counted["allocations"] + 1)
        outcomes = list(runners.map(lambda n: run_child(START_CHILD, failing_malloc, n), points))
    failures = [(n, out) for n, out in enumerate(outcomes, 1) if "what" in out]
    assert not failures, failures
    assert any(out["memory_error"] for out in outcomes), outcomes
    # Some points reached the workers' start-up.
    assert min(out["workers"] for out in outcomes) < 2, outcomes


def test_the_module_asks_for_the_sizes_the_loader_then_allocates(failing_malloc, tls_image):
    # Before a thread first uses the C++ runtime, the module allocates and
    # frees a block for each image whose thread-local data the thread lacks,
    # of the size the loader will ask for it, so that the thread's cache
    # holds one for each. A size of its own would leave the loader to
    # allocate anew, which ends the process when memory has run out.
    threads = run_child(RECORD_CHILD, failing_malloc, tls_image)
    loaded = [seen for seen in threads if seen["loader"]]
    # The fresh thread and both workers made the C++ runtime's data.
    assert len(loaded) == 3, threads
    fresh, *workers = loaded
    # The fresh thread used both images whose data it did not have, the C++
    # runtime and the test's image: the module asked for their sizes and
    # for no other (the child loads no other image with data of that kind).
    assert collections.Counter(fresh["module"]) == collections.Counter(fresh["loader"]), fresh
    assert len(fresh["loader"]) == 2, fresh
    for seen in workers:
        assert not collections.Counter(seen["loader"]) - collections.Counter(seen["module"]), seen
