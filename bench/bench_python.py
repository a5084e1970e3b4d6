"""Validation speed seen from Python.

Times a Python loop of `Tarvolin.validate` over the corpus repeated to about
60,000 queries, then `validate_batch` over the same queries with 1, 2, 4 and
8 workers, and prints a table. The pool reads its size once per process, so
every worker count runs in a child interpreter of its own with
TARVOLIN_NUM_THREADS set. Each figure is the median of several runs in one
process; a run includes releasing the results, as the loop releases each
result when the next one comes. For a batch it also gives the processor time
of the calling thread, the serial part that bounds the scaling.

    .venv/bin/python bench/bench_python.py [--corpus FILE] [--schema FILE] [--rounds N] [--queries N]
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
WORKERS = [1, 2, 4, 8]


def load(args):
    from tarvolin import Schema, Tarvolin

    queries = [line for line in Path(args.corpus).read_text(encoding="utf-8").splitlines() if line.strip()]
    schema = Schema.from_json(Path(args.schema).read_text(encoding="utf-8"))
    work = queries * max(1, round(args.queries / len(queries)))
    return Tarvolin(schema), queries, work


def median_seconds(run, rounds):
    """The medians of the wall time of `run()` and of the calling thread's
    processor time in it."""
    times, own = [], []
    for _ in range(rounds):
        start, start_own = time.perf_counter(), time.thread_time()
        run()
        times.append(time.perf_counter() - start)
        own.append(time.thread_time() - start_own)
    return statistics.median(times), statistics.median(own)


def loop(args):
    validator, _, work = load(args)

    def run():
        validate = validator.validate
        for q in work:
            validate(q)

    run()  # warm up
    return median_seconds(run, args.rounds)[0]


def batch(args):
    validator, _, work = load(args)
    validator.validate_batch(work)  # start the pool, warm up
    workers = len(os.listdir("/proc/self/task")) - 1
    return *median_seconds(lambda: validator.validate_batch(work), args.rounds), workers


def child(args, workers):
    env = {k: v for k, v in os.environ.items() if not k.startswith("TARVOLIN_")}
    env["TARVOLIN_NUM_THREADS"] = str(workers)
    command = [sys.executable, __file__, "--child", "--corpus", args.corpus, "--schema", args.schema,
               "--rounds", str(args.rounds), "--queries", str(args.queries)]
    done = subprocess.run(command, env=env, capture_output=True, text=True, check=True)
    return json.loads(done.stdout)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--corpus", default=str(HERE / "corpus.cypher"))
    parser.add_argument("--schema", default=str(HERE / "schema.json"))
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--queries", type=int, default=60_000)
    parser.add_argument("--child", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()

    if args.child:
        print(json.dumps(batch(args)))
        return

    _, queries, work = load(args)
    size = sum(map(len, queries))
    print(f"corpus: {len(queries)} queries, {size} bytes, mean {size / len(queries):.0f} bytes per query; "
          f"run over {len(work)} queries, median of {args.rounds} runs")
    print(f"logical processors: {len(os.sched_getaffinity(0))}; "
          f"load average before: {' '.join(f'{x:.2f}' for x in os.getloadavg())}")

    rows = [("Python loop of validate", None, loop(args), None)]
    for workers in WORKERS:
        seconds, own, started = child(args, workers)
        rows.append((f"validate_batch, {started} worker{'s' if started != 1 else ''}", workers, seconds, own))

    loop_seconds = rows[0][2]
    one_worker = rows[1][2]
    per_query = 1e6 / len(work)
    print()
    print(f"{'':28} {'queries/s':>12} {'us/query':>9} {'vs loop':>8} {'vs 1 worker':>12} {'caller us/query':>16}")
    for name, workers, seconds, own in rows:
        scaling = f"{one_worker / seconds:.2f}x" if workers is not None else ""
        caller = f"{own * per_query:.3f}" if own is not None else ""
        print(f"{name:28} {len(work) / seconds:12,.0f} {seconds * per_query:9.2f} {loop_seconds / seconds:7.2f}x "
              f"{scaling:>12} {caller:>16}")
    print()
    print("caller: the processor time of the calling thread in a batch (reading the queries, making the "
          "results, releasing them)")
    print(f"load average after: {' '.join(f'{x:.2f}' for x in os.getloadavg())}")


if __name__ == "__main__":
    main()
