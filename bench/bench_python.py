"""Validation speed seen from Python.

Measures `Tarvolin.validate` one query at a time, then `validate_batch` over
the corpus with 1, 2 and all workers. The pool reads its size once per
process, so every worker count runs in a child interpreter of its own with
TARVOLIN_NUM_THREADS set.

    .venv/bin/python bench/bench_python.py [--corpus FILE] [--schema FILE] [--rounds N]
"""

import argparse
import json
import os
import subprocess
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent


def load(corpus_path, schema_path):
    from tarvolin import Schema, Tarvolin

    queries = [line for line in Path(corpus_path).read_text(encoding="utf-8").splitlines() if line.strip()]
    schema = Schema.from_json(Path(schema_path).read_text(encoding="utf-8"))
    return Tarvolin(schema), queries


def best_rate(run, count, rounds):
    """Queries per second of the fastest of `rounds` runs of `run()`."""
    best = float("inf")
    for _ in range(rounds):
        start = time.perf_counter()
        run()
        best = min(best, time.perf_counter() - start)
    return count / best


def single(args):
    validator, queries = load(args.corpus, args.schema)
    repeat = max(1, 20_000 // len(queries))
    work = queries * repeat

    def run():
        validate = validator.validate
        for q in work:
            validate(q)

    run()  # warm up
    return best_rate(run, len(work), args.rounds), len(queries), sum(map(len, queries))


def batch(args):
    validator, queries = load(args.corpus, args.schema)
    work = queries * max(1, 50_000 // len(queries))
    validator.validate_batch(work[:1000])  # start the pool, warm up
    workers = len(os.listdir("/proc/self/task")) - 1
    return best_rate(lambda: validator.validate_batch(work), len(work), args.rounds), workers


def child(args, workers):
    env = {k: v for k, v in os.environ.items() if not k.startswith("TARVOLIN_")}
    env["TARVOLIN_NUM_THREADS"] = str(workers)
    command = [sys.executable, __file__, "--child", "--corpus", args.corpus, "--schema", args.schema,
               "--rounds", str(args.rounds)]
    done = subprocess.run(command, env=env, capture_output=True, text=True, check=True)
    rate, started = json.loads(done.stdout)
    return rate, started


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--corpus", default=str(HERE / "corpus.cypher"))
    parser.add_argument("--schema", default=str(HERE / "schema.json"))
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--child", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()

    if args.child:
        print(json.dumps(batch(args)))
        return

    rate, count, size = single(args)
    print(f"corpus: {count} queries, {size} bytes, mean {size / count:.0f} bytes per query")
    print(f"validate, one query at a time: {rate:12,.0f} queries/s  ({rate * size / count / 1e6:.1f} MB/s)")

    processors = len(os.sched_getaffinity(0))
    counts = sorted({1, 2, processors})
    rates = {}
    for workers in counts:
        rates[workers], started = child(args, workers)
        print(f"validate_batch, {started:2d} worker(s): {rates[workers]:12,.0f} queries/s"
              f"  scaling {rates[workers] / rates[1]:.2f}x over 1 worker")
    print(f"batch with 1 worker vs one at a time: {rates[1] / rate:.2f}x")


if __name__ == "__main__":
    main()
