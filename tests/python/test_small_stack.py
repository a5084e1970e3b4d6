"""Calls from threads with small stacks: the deepest queries the parser accepts
give the same results there as on a default thread, since the native work runs
on a worker when the caller's stack cannot hold it. Each case runs in a child
process, so that an overflow fails the test instead of ending the run."""

import os
import resource
import subprocess
import sys
import textwrap

import pytest

# The deepest accepted query of each nesting kind, found on a thread with a
# large stack; `reference` holds what each gives there.
DEEPEST = """
    import os
    import threading
    from tarvolin import Schema, Tarvolin, parse_query

    validator = Tarvolin(Schema({"Person": ["name", "age"]}, {"KNOWS": ("Person", "Person", ["since"])}))
    kinds = {  # prefix, open, inner, close, suffix
        "parentheses": ("MATCH (p:Persn) WHERE ", "(", "p.nme = 1", ")", " RETURN p"),
        "lists": ("RETURN ", "[1, ", "1", "]", ""),
        "maps": ("RETURN ", "{a: ", "1", "}", ""),
        "function calls": ("RETURN ", "toString(", "1", ")", ""),
        "CASE": ("RETURN ", "CASE WHEN x THEN ", "1", " END", ""),
        "comprehensions": ("RETURN ", "[x IN ", "xs", " WHERE x > 1 | x.name]", ""),
        "quantifiers": ("RETURN ", "all(x IN ", "xs", " WHERE x)", ""),
        "pattern comprehensions": ("MATCH (a:Person) RETURN ", "[(a)-[:KNOWS]->(b {k: ", "1", "}) | b.nme]", ""),
        "EXISTS": ("MATCH (n:Persn) WHERE ", "EXISTS { (n {k: ", "1", "}) }", " RETURN n"),
        "COUNT": ("MATCH (n) WHERE ", "COUNT { MATCH (n:Person) WHERE ", "n.nme = 1", " RETURN n } > 0", " RETURN n"),
        "COLLECT": ("RETURN ", "COLLECT { RETURN ", "1", " }", ""),
        "CALL": ("MATCH (n:Persn) ", "CALL { WITH n ", "RETURN n.nme AS m", " } RETURN n.nme AS m", ""),
        "FOREACH": ("", "FOREACH (x IN [1] | ", "CREATE (:Persn {nme: x})", ")", ""),
    }

    def nest(kind, depth):
        prefix, open_, inner, close, suffix = kinds[kind]
        return prefix + open_ * depth + inner + close * depth + suffix

    def deepest(kind):
        low, high = 0, 1000
        while low < high:
            mid = (low + high + 1) // 2
            if parse_query(nest(kind, mid)).is_valid:
                low = mid
            else:
                high = mid - 1
        assert low > 40, (kind, low)
        return nest(kind, low)

    def results(query):
        info = parse_query(query)
        return (
            validator.validate(query).to_dict(),
            (info.is_valid, info.errors, info.labels_used, info.rel_types_used, info.properties_used),
            validator.validate_batch([query])[0].to_dict(),
        )

    def on_thread(stack_size, work):
        out = []
        threading.stack_size(stack_size)
        thread = threading.Thread(target=lambda: out.append(work()))
        thread.start()
        thread.join()
        threading.stack_size(0)
        return out[0]

    def reference_results():
        queries = [deepest(kind) for kind in kinds]
        reference = [results(q) for q in queries]
        assert reference[0][0]["errors"], "a misspelt name gives diagnostics"
        return queries, reference
"""


def run_child(code, stack_limit=8 << 20, **settings):
    """Runs `code` in a fresh interpreter whose main thread has a stack limit
    of `stack_limit` bytes; returns the finished process."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("TARVOLIN_")}
    env.update(settings)

    def limit_stack():
        hard = resource.getrlimit(resource.RLIMIT_STACK)[1]
        if hard != resource.RLIM_INFINITY:
            stack_limit_now = min(stack_limit, hard)
        else:
            stack_limit_now = stack_limit
        resource.setrlimit(resource.RLIMIT_STACK, (stack_limit_now, hard))

    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)],
        capture_output=True,
        text=True,
        timeout=300,
        env=env,
        preexec_fn=limit_stack,
    )


@pytest.mark.parametrize("stack_kib", [64, 128])
def test_small_thread_stacks_give_the_same_results(stack_kib):
    code = DEEPEST + """
    queries, reference = on_thread(16 << 20, reference_results)
    got = on_thread(%d << 10, lambda: [results(q) for q in queries])
    for kind, want, have in zip(kinds, reference, got):
        assert have == want, kind
    print(len(got))
    """ % stack_kib
    done = run_child(code)
    assert done.returncode == 0, done.stderr[-2000:]
    assert done.stdout.split() == ["13"]


@pytest.mark.parametrize("stack_kib", [96, 128])
def test_a_small_main_thread_stack_gives_the_same_results(stack_kib):
    # The main thread's bounds come from /proc and the stack limit.
    code = DEEPEST + """
    import resource
    assert resource.getrlimit(resource.RLIMIT_STACK)[0] == %d << 10
    queries, reference = on_thread(16 << 20, reference_results)
    got = [results(q) for q in queries]
    for kind, want, have in zip(kinds, reference, got):
        assert have == want, kind
    print(len(got))
    """ % stack_kib
    done = run_child(code, stack_limit=stack_kib << 10)
    assert done.returncode == 0, done.stderr[-2000:]
    assert done.stdout.split() == ["13"]


def test_default_stacks_run_inline():
    # On a default stack nothing runs on a worker: an idle worker that ran
    # anything would have blocked again, one more voluntary switch; nor is
    # any thread started.
    code = DEEPEST + """
    import time

    def threads():
        return set(os.listdir("/proc/self/task"))

    def switches(tids):
        counts = {}
        for tid in tids:
            with open("/proc/self/task/%s/status" % tid) as f:
                for line in f:
                    if line.startswith("voluntary_ctxt_switches:"):
                        counts[tid] = int(line.split()[1])
        return counts

    def idle(tids):
        # Settle until every worker is blocked and stays so.
        while True:
            before = switches(tids)
            states = []
            for tid in tids:
                with open("/proc/self/task/%s/stat" % tid) as f:
                    states.append(f.read().rsplit(")", 1)[1].split()[0])
            time.sleep(0.05)
            if all(s == "S" for s in states) and switches(tids) == before:
                return before

    def calls():
        return [results(q) for q in queries]

    # On the main thread, with its 8 MiB, before any other thread exists.
    queries, reference = reference_results()
    before = threads()
    workers = before - {str(os.getpid())}
    assert len(workers) == 2, before
    start = idle(workers)
    assert calls() == reference
    assert on_thread(0, calls) == reference
    assert idle(workers) == start, "a worker ran a call"
    # The Python thread is joined before it has quite gone from the system;
    # a one-off thread would be, a new worker would stay.
    deadline = time.monotonic() + 30
    while threads() != before and time.monotonic() < deadline:
        time.sleep(0.01)
    assert threads() == before, "a thread was started"

    # The measure sees calls that run elsewhere, from a small stack.
    on_thread(128 << 10, lambda: [validator.validate(q) for q in queries])
    assert idle(workers) != start
    print("ok")
    """
    done = run_child(code, TARVOLIN_NUM_THREADS="2")
    assert done.returncode == 0, done.stderr[-2000:]
    assert done.stdout.split() == ["ok"]
