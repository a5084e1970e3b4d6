"""parse_query from Python over the benchmark corpus, in queries per second.

    .venv/bin/python bench/bench_parse_query.py [--corpus FILE] [--rounds N]
        [--cpp-bench build/bench/tarvolin_bench]

The corpus holds one query per line (blank lines are skipped). With
--cpp-bench the C++ benchmark is run with --benchmark_filter=Parse and its
figures are printed below the Python one, so the cost of the Python layer
(argument conversion, the QueryInfo object and its lists) can be read off as
the difference (both read the same corpus by default).
"""

import argparse
import json
import pathlib
import statistics
import subprocess
import sys
import time

from tarvolin import parse_query

HERE = pathlib.Path(__file__).resolve().parent


def load(path):
    queries = [line for line in path.read_text(encoding="utf-8").splitlines() if line.strip()]
    if not queries:
        sys.exit(f"{path}: no queries")
    return queries


def one_round(queries):
    start = time.perf_counter()
    for query in queries:
        parse_query(query)
    return time.perf_counter() - start


def python_figure(queries, rounds):
    one_round(queries)  # warm up: class object, allocator, caches
    times = [one_round(queries) for _ in range(rounds)]
    best = min(times)
    median = statistics.median(times)
    n = len(queries)
    valid = sum(1 for query in queries if parse_query(query).is_valid)
    print(f"corpus: {n} queries ({valid} parse), {rounds} rounds")
    print(
        f"parse_query (Python): {n / median:,.0f} queries/s median, {n / best:,.0f} best; "
        f"{median / n * 1e6:.2f} us/query median"
    )
    return median / n * 1e6


def cpp_figures(binary, python_us):
    run = subprocess.run(
        [binary, "--benchmark_filter=Parse", "--benchmark_format=json"],
        capture_output=True,
        text=True,
        check=True,
    )
    report = json.loads(run.stdout)
    for bench in report.get("benchmarks", []):
        line = f"C++ {bench['name']}: {bench['real_time']:,.1f} {bench.get('time_unit', 'ns')}/iteration"
        if bench.get("items_per_second"):
            cpp_us = 1e6 / bench["items_per_second"]
            line += f", {bench['items_per_second']:,.0f} queries/s, {cpp_us:.2f} us/query"
            line += f"; Python layer {python_us - cpp_us:+.2f} us/query"
        print(line)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--corpus", type=pathlib.Path, default=HERE / "corpus.cypher")
    parser.add_argument("--rounds", type=int, default=20)
    parser.add_argument("--cpp-bench", help="path of tarvolin_bench, to print the C++ parse figures beside")
    args = parser.parse_args()
    if not args.corpus.is_file():
        sys.exit(f"{args.corpus}: no such corpus (one query per line)")
    python_us = python_figure(load(args.corpus), max(1, args.rounds))
    if args.cpp_bench:
        cpp_figures(args.cpp_bench, python_us)


if __name__ == "__main__":
    main()
