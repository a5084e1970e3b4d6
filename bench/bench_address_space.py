"""Batch validation under an address-space limit, against a serial loop.

Each run is a child interpreter that sets RLIMIT_AS to its current size plus
a margin, then validates the same queries once with `validate_batch` (which
starts the pool under the limit) and once with a Python loop of `validate`,
and reports for each the wall time, the minor page faults and the outcome
(the results, or MemoryError). Two workloads: the corpus repeated to about
20,000 short queries, and 2,000 copies of a long query with 200 misspelt
property reads. TARVOLIN_NUM_THREADS is 8 in every child.

    .venv/bin/python bench/bench_address_space.py [--margins 20,60,120,200] [--corpus FILE] [--schema FILE]
"""

import argparse
import json
import os
import subprocess
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent

CHILD = r"""
import json, resource, sys, time
from pathlib import Path
from tarvolin import Schema, Tarvolin

margin, workload, corpus, schema_file = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
if workload == "corpus":
    lines = [l for l in Path(corpus).read_text(encoding="utf-8").splitlines() if l.strip()]
    queries = lines * max(1, round(20_000 / len(lines)))
    validator = Tarvolin(Schema.from_json(Path(schema_file).read_text(encoding="utf-8")))
else:
    queries = ["MATCH (n:Persn) RETURN " + ", ".join(["n.nme"] * 200)] * 2000
    validator = Tarvolin(Schema({"Person": ["name"]}, {}))

with open("/proc/self/statm") as statm:
    limit = int(statm.read().split()[0]) * resource.getpagesize() + (margin << 20)
resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

def measure(run):
    faults = resource.getrusage(resource.RUSAGE_SELF).ru_minflt
    start = time.perf_counter()
    try:
        run()
        outcome = "results"
    except MemoryError:
        outcome = "MemoryError"
    return [time.perf_counter() - start, resource.getrusage(resource.RUSAGE_SELF).ru_minflt - faults, outcome]

batch = measure(lambda: validator.validate_batch(queries))
import os
workers = len(os.listdir("/proc/self/task")) - 1
loop = measure(lambda: [validator.validate(q) for q in queries])
print(json.dumps({"queries": len(queries), "workers": workers, "batch": batch, "loop": loop}))
"""


def child(margin, workload, args):
    env = {k: v for k, v in os.environ.items() if not k.startswith("TARVOLIN_")}
    env["TARVOLIN_NUM_THREADS"] = "8"
    done = subprocess.run([sys.executable, "-c", CHILD, str(margin), workload, args.corpus, args.schema],
                          env=env, capture_output=True, text=True, timeout=600)
    if done.returncode != 0:
        return {"failed": f"exit {done.returncode}: {done.stderr.strip().splitlines()[-1] if done.stderr else ''}"}
    return json.loads(done.stdout)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--margins", default="20,60,120,200", help="MiB above the current size, comma-separated")
    parser.add_argument("--corpus", default=str(HERE / "corpus.cypher"))
    parser.add_argument("--schema", default=str(HERE / "schema.json"))
    args = parser.parse_args()

    print(f"logical processors: {len(os.sched_getaffinity(0))}; "
          f"load average before: {' '.join(f'{x:.2f}' for x in os.getloadavg())}")
    print(f"{'workload':9} {'limit':>9} {'workers':>7} {'batch s':>8} {'faults':>9} {'loop s':>7} {'faults':>7}  outcome")
    for workload in ("corpus", "long"):
        for margin in (int(m) for m in args.margins.split(",")):
            row = child(margin, workload, args)
            if "failed" in row:
                print(f"{workload:9} {'+' + str(margin) + ' MiB':>9}  {row['failed']}")
                continue
            (bs, bf, bo), (ls, lf, lo) = row["batch"], row["loop"]
            outcome = bo if bo == lo else f"batch {bo}, loop {lo}"
            print(f"{workload:9} {'+' + str(margin) + ' MiB':>9} {row['workers']:7} {bs:8.2f} {bf:9} {ls:7.2f} {lf:7}  "
                  f"{outcome}")
    print(f"load average after: {' '.join(f'{x:.2f}' for x in os.getloadavg())}")


if __name__ == "__main__":
    main()
