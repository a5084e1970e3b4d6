"""Calls from threads with small stacks, each measured in a child interpreter.

- per call: `validate` of a short and of a long query, on the main thread
  (inline) and on a thread started after `threading.stack_size(64 << 10)`,
  whose calls run on a stack of the module's own, the two measured in turn
  after a round that warms both up;
- a thread's first call: `validate("RETURN 1")` as the first and as the
  second call of each of 300 fresh threads, the median of each;
- beside a batch: a thread with a 256 KiB stack calls `validate("RETURN 1")`
  while another validates 40,000 queries of 200 AND-ed comparisons with
  `validate_batch` (TARVOLIN_NUM_THREADS=2); the slowest of those calls, and
  the longest gap a heartbeat thread (a 1 ms sleep in a loop) sees meanwhile;
- under an address-space limit 30 MiB above the process's size: 300 calls of
  a long query in a loop, and a batch of 3,000, from a 64 KiB thread and
  from the main thread: wall time and minor page faults.

    .venv/bin/python bench/bench_small_stack.py [--python PYTHON]
"""

import argparse
import json
import os
import subprocess
import sys
import textwrap

PER_CALL = r"""
import json, threading, time
from tarvolin import Schema, Tarvolin

validator = Tarvolin(Schema({"Person": ["name", "age"]}, {}))
queries = {
    "short": "MATCH (p:Persn) WHERE p.age > 30 RETURN p.nme",
    "long": "MATCH (n:Persn) RETURN " + ", ".join(["n.nme"] * 200),
}

def per_call(query, n):
    validator.validate(query)
    start = time.perf_counter()
    for _ in range(n):
        validator.validate(query)
    return (time.perf_counter() - start) / n * 1e6

def on_small_thread(work):
    box = []
    threading.stack_size(64 << 10)
    thread = threading.Thread(target=lambda: box.append(work()))
    thread.start()
    threading.stack_size(0)
    thread.join()
    return box[0]

out = {}
for name, query in queries.items():
    n = 20000 if name == "short" else 1000
    # In turn, so that neither side has the machine's warm-up to itself; the
    # first round, which warms both, is not counted.
    rounds = [(per_call(query, n), on_small_thread(lambda: per_call(query, n))) for _ in range(6)][1:]
    out[name] = {"main": min(main for main, _ in rounds), "64 KiB": min(small for _, small in rounds)}
print(json.dumps(out))
"""

FIRST_CALL = r"""
import json, statistics, threading, time
from tarvolin import Schema, Tarvolin

validator = Tarvolin(Schema({"Person": ["name", "age"]}, {}))
validator.validate("RETURN 1")
first, second = [], []

def calls():
    start = time.perf_counter()
    validator.validate("RETURN 1")
    middle = time.perf_counter()
    validator.validate("RETURN 1")
    first.append(middle - start)
    second.append(time.perf_counter() - middle)

for _ in range(300):
    thread = threading.Thread(target=calls)
    thread.start()
    thread.join()
print(json.dumps({"first": statistics.median(first) * 1e6, "second": statistics.median(second) * 1e6}))
"""

BESIDE_A_BATCH = r"""
import json, threading, time
from tarvolin import Schema, Tarvolin

validator = Tarvolin(Schema({"Person": ["name", "age"]}, {}))
heavy = "MATCH (p:Person) WHERE " + " AND ".join(["p.age > %d" % i for i in range(200)]) + " RETURN p"
batch = [heavy] * 40000
validator.validate_batch(batch[:8])
started, finished = threading.Event(), threading.Event()
out = {"calls": [], "gaps": []}

def run_batch():
    started.set()
    validator.validate_batch(batch)
    finished.set()

def small_calls():
    started.wait()
    time.sleep(0.2)
    while not finished.is_set():
        start = time.perf_counter()
        validator.validate("RETURN 1")
        out["calls"].append(time.perf_counter() - start)
        time.sleep(0.01)

def heartbeat():
    last = time.perf_counter()
    while not finished.is_set():
        time.sleep(0.001)
        now = time.perf_counter()
        out["gaps"].append(now - last)
        last = now

threads = [threading.Thread(target=heartbeat)]
threading.stack_size(256 << 10)
threads.append(threading.Thread(target=small_calls))
threads[-1].start()
threading.stack_size(0)
threads.append(threading.Thread(target=run_batch))
threads[0].start()
threads[-1].start()
for t in threads:
    t.join()
print(json.dumps({"calls": len(out["calls"]), "slowest call ms": max(out["calls"] or [0]) * 1e3,
                  "longest heartbeat gap ms": max(out["gaps"]) * 1e3}))
"""

UNDER_A_LIMIT = r"""
import json, resource, threading, time
from tarvolin import Schema, Tarvolin

validator = Tarvolin(Schema({"Person": ["name", "age"]}, {}))
query = "MATCH (n:Persn) RETURN " + ", ".join(["n.nme"] * 200)
validator.validate(query)

def mapped():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[0]) * resource.getpagesize()

def measure(work):
    faults = resource.getrusage(resource.RUSAGE_SELF).ru_minflt
    start = time.perf_counter()
    work()
    return [time.perf_counter() - start, resource.getrusage(resource.RUSAGE_SELF).ru_minflt - faults]

loop = lambda: [validator.validate(query) for _ in range(300)]
batch = lambda: validator.validate_batch([query] * 3000)
out = {}

def small():
    Schema({"Person": ["name"]}, {})  # the thread's malloc arena, before the limit
    limit = mapped() + (30 << 20)
    resource.setrlimit(resource.RLIMIT_AS, (limit, resource.RLIM_INFINITY))
    out["64 KiB loop"] = measure(loop)
    out["64 KiB batch"] = measure(batch)

threading.stack_size(64 << 10)
thread = threading.Thread(target=small)
thread.start()
thread.join()
out["main loop"] = measure(loop)
out["main batch"] = measure(batch)
print(json.dumps(out))
"""


def child(python, code, **settings):
    env = {k: v for k, v in os.environ.items() if not k.startswith("TARVOLIN_")}
    env.update(settings)
    done = subprocess.run([python, "-c", code], capture_output=True, text=True, env=env, timeout=600)
    if done.returncode != 0:
        return {"exit": done.returncode, "stderr": done.stderr[-300:]}
    return json.loads(done.stdout)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--python", default=sys.executable, help="the interpreter with tarvolin installed")
    args = parser.parse_args()

    per_call = child(args.python, PER_CALL)
    print("validate, microseconds per call (best of 5, in turn)")
    print(f"  {'query':<8}{'main thread':>14}{'64 KiB thread':>16}")
    for name, row in per_call.items():
        print(f"  {name:<8}{row['main']:>14.2f}{row['64 KiB']:>16.2f}")

    first = child(args.python, FIRST_CALL)
    print("\nvalidate('RETURN 1') on 300 fresh threads, median microseconds")
    print(f"  first call {first['first']:8.2f}   second call {first['second']:8.2f}")

    beside = child(args.python, BESIDE_A_BATCH, TARVOLIN_NUM_THREADS="2")
    print("\nvalidate('RETURN 1') from a 256 KiB thread beside a batch of 40,000 (2 workers)")
    print("  " + json.dumps(beside))

    limited = child(args.python, UNDER_A_LIMIT, TARVOLIN_NUM_THREADS="8")
    print("\nunder RLIMIT_AS +30 MiB: seconds, minor page faults")
    for name, figures in limited.items():
        print(f"  {name:<14}" + (f"{figures[0]:>8.3f} s {figures[1]:>9,} faults" if isinstance(figures, list) else str(figures)))


if __name__ == "__main__":
    main()
