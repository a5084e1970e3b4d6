"""Calls from threads with small stacks, each measured in a child interpreter.

- per call: `validate` of a short and of a long query, on the main thread
  (inline) and on a thread started after `threading.stack_size(64 << 10)`,
  whose calls run on a stack of the module's own;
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
    best = None
    for _ in range(5):
        start = time.perf_counter()
        for _ in range(n):
            validator.validate(query)
        took = (time.perf_counter() - start) / n
        best = took if best is None else min(best, took)
    return best * 1e6

out = {}
for name, query in queries.items():
    n = 20000 if name == "short" else 1000
    out[name] = {"main": per_call(query, n)}
    threading.stack_size(64 << 10)
    thread = threading.Thread(target=lambda: out[name].__setitem__("64 KiB", per_call(query, n)))
    thread.start()
    threading.stack_size(0)
    thread.join()
print(json.dumps(out))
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
    print("validate, microseconds per call (best of 5)")
    print(f"  {'query':<8}{'main thread':>14}{'64 KiB thread':>16}")
    for name, row in per_call.items():
        print(f"  {name:<8}{row['main']:>14.2f}{row['64 KiB']:>16.2f}")

    beside = child(args.python, BESIDE_A_BATCH, TARVOLIN_NUM_THREADS="2")
    print("\nvalidate('RETURN 1') from a 256 KiB thread beside a batch of 40,000 (2 workers)")
    print("  " + json.dumps(beside))

    limited = child(args.python, UNDER_A_LIMIT, TARVOLIN_NUM_THREADS="8")
    print("\nunder RLIMIT_AS +30 MiB: seconds, minor page faults")
    for name, figures in limited.items():
        print(f"  {name:<14}" + (f"{figures[0]:>8.3f} s {figures[1]:>9,} faults" if isinstance(figures, list) else str(figures)))


if __name__ == "__main__":
    main()
