"""validate_batch: the same results as one call at a time, in input order, on
a process-wide worker pool whose settings come from the environment."""

import collections
import os
import threading

import pytest

from tarvolin import Schema, Tarvolin

QUERIES = [
    "MATCH (p:Person)-[:ACTED_IN]->(m:Movie) RETURN p.name, m.title",
    "MATCH (p:Person)\nWHERE p.age > 30\nRETURN p.name ORDER BY p.name LIMIT 5",
    "MATCH (n) RETURN n",
    "MATCH (a:Person), (b:Movie) RETURN a, b",
    "MATCH (p:Person)-[*]->(m:Movie) RETURN p",
    "MATCH (p:Persn) RETURN p.nme",
    "MATCH (m:Movie)-[:ACTED_IN]->(p:Person) RETURN p",
    "MATCH (n:Person) RETURN m",
    "MATCH (n:Person) RETURN n LIMIT 'x'",
    "MATCH (p:Person RETURN p",
    "",
    "RETURN",
    "CALL db.labels() YIELD label RETURN label",
    "MATCH (p:Person) WITH p, count(*) AS c RETURN p.name, c, foo(p)",
    "UNWIND [1, 2, 3] AS x RETURN x",
    "CREATE (p:Person {name: 'Ann', nme: 'x'}) RETURN p",
]


def mixed_corpus(size):
    """Queries that differ from their neighbours, so a result in the wrong
    slot shows."""
    out = []
    for i in range(size):
        out.append(QUERIES[i % len(QUERIES)])
        out.append(f"MATCH (p:Person{'x' * (i % 7)}) WHERE p.age > {i} RETURN p.name")
    return out


@pytest.fixture(scope="module")
def validator():
    return Tarvolin(
        Schema(
            {"Person": ["name", "age"], "Movie": ["title", "released"]},
            {"ACTED_IN": ("Person", "Movie", ["role"])},
        )
    )


def test_batch_equals_single_calls_in_input_order(validator):
    for size in [1, 2, 3, 40, 500]:
        corpus = mixed_corpus(size)[:size]
        batch = validator.validate_batch(corpus)
        assert type(batch) is list and len(batch) == size
        assert [r.to_dict() for r in batch] == [validator.validate(q).to_dict() for q in corpus]


def test_batch_inputs(validator):
    assert validator.validate_batch([]) == []
    assert validator.validate_batch(()) == []
    as_tuple = validator.validate_batch(tuple(QUERIES))
    assert [r.to_json() for r in as_tuple] == [validator.validate(q).to_json() for q in QUERIES]

    class Queries:
        """A sequence that is neither a list nor a tuple."""

        def __len__(self):
            return 2

        def __getitem__(self, i):
            if i >= 2:
                raise IndexError(i)
            return QUERIES[i]

    assert [r.to_dict() for r in validator.validate_batch(Queries())] == [
        validator.validate(q).to_dict() for q in QUERIES[:2]
    ]

    # Texts read in place: non-ASCII ones through their UTF-8 form, and str
    # subclasses, in a list and in another sequence.
    class Text(str):
        pass

    texts = ["MATCH (p:Persön) RETURN p.nämé", Text("MATCH (p:Person) RETURN p.nme"), "RETURN '\U0001f600'"]
    expected = [validator.validate(q).to_dict() for q in texts]
    assert [r.to_dict() for r in validator.validate_batch(texts)] == expected
    assert [r.to_dict() for r in validator.validate_batch(collections.UserList(texts))] == expected


@pytest.mark.parametrize("claimed", [2**40, 2**62])
def test_batch_of_a_sequence_with_a_false_length(validator, claimed):
    # The items are what counts: a length the caller's code claims is no
    # size to reserve (it ran out of memory or faulted before).
    class Claiming:
        def __len__(self):
            return claimed

        def __getitem__(self, i):
            if i >= 2:
                raise IndexError(i)
            return QUERIES[i]

    assert [r.to_dict() for r in validator.validate_batch(Claiming())] == [
        validator.validate(q).to_dict() for q in QUERIES[:2]
    ]


def test_concurrent_batches_share_the_pool(validator):
    corpus = mixed_corpus(300)
    expected = [r.to_dict() for r in validator.validate_batch(corpus)]
    got = [None] * 4

    def run(i):
        got[i] = [r.to_dict() for r in validator.validate_batch(corpus)]

    threads = [threading.Thread(target=run, args=(i,)) for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(120)
        assert not t.is_alive(), "a batch did not finish"
    assert got == [expected] * 4


# Child processes: a fresh interpreter reads the settings once, at its first
# batch. Worker threads are seen in /proc/self/task; their stacks in
# /proc/self/maps as a read-write region right above a guard page.
CHILD_PRELUDE = """
    import os
    from tarvolin import Schema, Tarvolin

    def threads():
        return len(os.listdir("/proc/self/task"))

    def stacks_of(size):
        regions = []
        with open("/proc/self/maps") as f:
            for line in f:
                fields = line.split()
                start, end = (int(x, 16) for x in fields[0].split("-"))
                regions.append((end - start, fields[1], fields[5] if len(fields) > 5 else ""))
        return sum(
            1
            for below, (length, perms, name) in zip(regions, regions[1:])
            if length == size and perms == "rw-p" and not name and below[1] == "---p"
        )

    validator = Tarvolin(Schema({"Person": ["name"]}, {}))
"""

PROCESSORS = len(os.sched_getaffinity(0))


def child_env(**settings):
    env = {k: v for k, v in os.environ.items() if not k.startswith("TARVOLIN_")}
    env.update(settings)
    return env


@pytest.mark.parametrize(
    "settings, workers",
    [
        ({}, PROCESSORS),
        ({"TARVOLIN_NUM_THREADS": "3"}, 3),
        ({"TARVOLIN_NUM_THREADS": "+2"}, 2),
        ({"TARVOLIN_NUM_THREADS": "0", "TARVOLIN_THREADS": "3"}, PROCESSORS),
        ({"TARVOLIN_NUM_THREADS": "many", "TARVOLIN_THREADS": "3"}, 3),
        ({"TARVOLIN_NUM_THREADS": "-1", "TARVOLIN_THREADS": "2"}, 2),
        ({"TARVOLIN_THREADS": "0"}, PROCESSORS),
        ({"TARVOLIN_THREADS": "x"}, PROCESSORS),
        # Capped: a count no process could start hung the first batch.
        ({"TARVOLIN_NUM_THREADS": "4611686018427387904"}, 4 * PROCESSORS),
        ({"TARVOLIN_THREADS": "18446744073709551615"}, 4 * PROCESSORS),
    ],
)
def test_pool_size_from_the_environment(run_python, settings, workers):
    code = CHILD_PRELUDE + """
    before = threads()
    validator.validate("MATCH (p:Person) RETURN p")
    assert threads() == before, "a single validate starts no threads"
    assert validator.validate_batch([]) == []
    started = threads() - before
    queries = ["MATCH (p:Person) RETURN p", "MATCH (p:Persn) RETURN p", "RETURN"] * 50
    results = validator.validate_batch(queries)
    assert [r.to_dict() for r in results] == [validator.validate(q).to_dict() for q in queries]
    assert threads() - before == started, "later batches reuse the pool"
    print(started)
    """
    done = run_python(code, env=child_env(**settings))
    assert done.returncode == 0, done.stderr
    assert int(done.stdout) == workers


@pytest.mark.parametrize(
    "settings, stack",
    [
        ({}, 2 * 1024 * 1024),
        ({"TARVOLIN_MIN_STACK": str(3 * 1024 * 1024 + 12 * 1024)}, 3 * 1024 * 1024 + 12 * 1024),
    ],
)
def test_worker_stack_size_from_the_environment(run_python, settings, stack):
    code = CHILD_PRELUDE + """
    before = stacks_of(%d)
    validator.validate_batch(["RETURN 1", "RETURN 2"])
    print(stacks_of(%d) - before)
    """ % (stack, stack)
    done = run_python(code, env=child_env(TARVOLIN_NUM_THREADS="3", **settings))
    assert done.returncode == 0, done.stderr
    assert int(done.stdout) == 3


def test_fork_after_a_batch(run_python):
    code = CHILD_PRELUDE + """
    import warnings
    warnings.simplefilter("ignore", DeprecationWarning)  # fork with threads running
    queries = ["MATCH (p:Person) RETURN p.name", "MATCH (p:Persn) RETURN p"] * 20
    expected = [r.to_dict() for r in validator.validate_batch(queries)]
    before = threads()
    pid = os.fork()
    if pid == 0:
        ok = threads() == 1
        ok = ok and [r.to_dict() for r in validator.validate_batch(queries)] == expected
        ok = ok and threads() == before
        os._exit(0 if ok else 1)
    _, status = os.waitpid(pid, 0)
    print(os.waitstatus_to_exitcode(status))
    """
    done = run_python(code, env=child_env(TARVOLIN_NUM_THREADS="2"))
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "0"


@pytest.mark.parametrize("container", ["list", "sequence"])
def test_queries_freed_during_the_batch(run_python, container):
    # The workers read the texts in place, so the batch must keep every item
    # alive while another thread empties the sequence and reuses the memory.
    # Run in a child: reading freed memory may crash.
    code = CHILD_PRELUDE + """
    import sys, threading
    sys.setswitchinterval(1000)  # the other thread runs once the batch lets go of the lock
    pad = " " * 300_000

    def make(i):
        return f"MATCH (p:Person) WHERE p.name = '{i}' RETURN p" + pad

    class Queries:
        def __init__(self, items):
            self.items = items

        def __len__(self):
            return len(self.items)

        def __getitem__(self, i):
            return self.items[i]

    items = [make(i) for i in range(48)]
    queries = items if "%s" == "list" else Queries(items)
    go = threading.Event()

    def empty_and_reuse():
        go.wait()
        items.clear()
        return ["MATCH (p:Persn) RETURN p.nme" + pad for _ in range(48)]

    other = threading.Thread(target=empty_and_reuse)
    other.start()
    go.set()
    results = validator.validate_batch(queries)
    other.join()
    assert items == []
    assert [r.to_dict() for r in results] == [validator.validate(make(i)).to_dict() for i in range(48)]
    """ % container
    done = run_python(code, env=child_env(TARVOLIN_NUM_THREADS="4"))
    assert done.returncode == 0, done.stderr[-2000:]


# Queries at the deepest nesting the parser accepts, one of each kind, found
# on the main thread, whose stack is not the workers'.
DEEPEST = """
    kinds = [
        lambda n: "RETURN " + "(" * n + "1" + ")" * n,
        lambda n: "RETURN " + "[" * n + "]" * n,
        lambda n: "RETURN " + "{a: " * n + "1" + "}" * n,
        lambda n: "RETURN " + "-(" * n + "1" + ")" * n,
        lambda n: "MATCH (p:Person) WHERE " + "(" * n + "p.nme = 'x'" + ")" * n + " RETURN p",
        lambda n: "CALL { " * n + "MATCH (p:Person) RETURN p" + " }" * n + " RETURN p",
    ]

    def deepest(make):
        low, high = 1, 5000
        while low < high:
            mid = (low + high + 1) // 2
            if validator.validate(make(mid)).syntax_errors:
                high = mid - 1
            else:
                low = mid
        return low

    depths = [deepest(make) for make in kinds]
    accepted = [make(n) for make, n in zip(kinds, depths)]
"""


def test_deep_nesting_in_a_batch_gives_a_diagnostic(run_python):
    # Run in a child so that an exhausted worker stack would show as a failed
    # process, not a lost test run. Workers have the default 2 MiB stacks.
    code = CHILD_PRELUDE + DEEPEST + """
    too_deep = [make(50_000) for make in kinds]
    flat = [
        "RETURN " + " + ".join(["1"] * 50_000),
        "MATCH (p:Person) WHERE " + " AND ".join(["p.name = 'x'"] * 50_000) + " RETURN p",
    ]
    results = validator.validate_batch(accepted + too_deep + flat)
    for query, r in zip(accepted, results):
        assert r.to_dict() == validator.validate(query).to_dict()
    for r in results[len(accepted) : len(accepted) + len(too_deep)]:
        assert not r.is_valid and r.diagnostics[0].code == "E101", r.errors
    for r in results[len(accepted) + len(too_deep) :]:
        assert r.is_valid, r.errors[:1]
    print(*depths)
    """
    done = run_python(code, env=child_env(TARVOLIN_NUM_THREADS="4"))
    assert done.returncode == 0, done.stderr[-2000:]
    assert all(int(depth) > 10 for depth in done.stdout.split()), done.stdout


@pytest.mark.parametrize("min_stack", ["0", "16384", "131072"])
def test_a_smaller_minimum_stack_gives_the_default(run_python, min_stack):
    # The setting is a floor: less than the default would not hold the
    # deepest queries (these killed the process with such a setting before).
    code = CHILD_PRELUDE + DEEPEST + """
    before = stacks_of(2 * 1024 * 1024)
    queries = accepted * 4
    results = validator.validate_batch(queries)
    assert [r.to_dict() for r in results] == [validator.validate(q).to_dict() for q in queries]
    print(stacks_of(2 * 1024 * 1024) - before)
    """
    done = run_python(code, env=child_env(TARVOLIN_NUM_THREADS="3", TARVOLIN_MIN_STACK=min_stack))
    assert done.returncode == 0, done.stderr[-2000:]
    assert int(done.stdout) == 3


@pytest.mark.parametrize(
    "min_stack, default_stacks",
    [
        # More than the memory allows: refused unless memory is overcommitted.
        (str(2**40), None),
        # More than any address space: always refused.
        (str(2**62), 3),
    ],
)
def test_a_refused_stack_size_falls_back_to_the_default(run_python, min_stack, default_stacks):
    code = CHILD_PRELUDE + """
    queries = ["MATCH (p:Person) RETURN p.name", "MATCH (p:Persn) RETURN p", "RETURN"] * 20
    before = threads(), stacks_of(2 * 1024 * 1024)
    results = validator.validate_batch(queries)
    assert [r.to_dict() for r in results] == [validator.validate(q).to_dict() for q in queries]
    print(threads() - before[0], stacks_of(2 * 1024 * 1024) - before[1])
    """
    done = run_python(code, env=child_env(TARVOLIN_NUM_THREADS="3", TARVOLIN_MIN_STACK=min_stack))
    assert done.returncode == 0, done.stderr[-2000:]
    started, stacks = map(int, done.stdout.split())
    assert started == 3
    if default_stacks is not None:
        assert stacks == default_stacks
