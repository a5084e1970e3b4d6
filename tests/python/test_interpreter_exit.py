"""A program that ends while daemon threads are inside the module ends with
the status it chose. At exit the interpreter ends each such thread where it
next takes the lock back (after a batch, or in Python code the module runs),
and the module parks the thread there instead of letting it unwind through
frames that assume the lock. Each run is a child process."""

import subprocess
import sys
import textwrap

import pytest

# argv[1]: how many daemon threads of each kind to start, as
# "batches,small,python": threads that validate batches of 2,000 queries,
# threads on 64 KiB stacks that validate one-query batches, and threads whose
# batches come from a sequence of Python code (items made by __getitem__,
# each with a __del__). The program ends 0.3 s later with status 3.
CHILD = textwrap.dedent(
    """
    import sys, threading, time
    from tarvolin import Schema, Tarvolin

    batches, small, python = map(int, sys.argv[1].split(","))
    validator = Tarvolin(Schema({"Person": ["name", "age"]}, {"KNOWS": ("Person", "Person", ["since"])}))
    query = "MATCH (p:Persn)-[:KNOWS]->(q:Person) WHERE p.age > 3 RETURN q.nme"

    def work():
        # Long enough that the interpreter takes the lock from the thread
        # in here as often as elsewhere.
        for _ in range(2000):
            pass

    class Text(str):
        def __del__(self):
            work()

    class Queries:
        def __len__(self):
            return 200

        def __getitem__(self, index):
            if index >= 200:
                raise IndexError(index)
            work()
            return Text(query)

    def validate_forever(queries):
        while True:
            validator.validate_batch(queries)

    def start(count, queries, stack_size=0):
        for _ in range(count):
            threading.stack_size(stack_size)
            thread = threading.Thread(target=validate_forever, args=(queries,), daemon=True)
            thread.start()
            threading.stack_size(0)

    start(batches, [query] * 2000)
    start(small, [query], 64 << 10)
    start(python, Queries())
    time.sleep(0.3)
    sys.exit(3)
    """
)


@pytest.mark.parametrize(
    "threads",
    ["1,0,0", "0,1,0", "8,8,0", "0,0,4", "4,4,4"],
    ids=["batches", "small stacks", "eight of each", "Python code", "all kinds"],
)
def test_a_program_ending_with_daemon_threads_in_the_module_keeps_its_status(threads):
    for _ in range(3):
        done = subprocess.run(
            [sys.executable, "-c", CHILD, threads], capture_output=True, text=True, timeout=120
        )
        # An unwind through the module's frames ended in std::terminate
        # ("terminate called without an active exception", status 134), or
        # in a crash where a destructor touched the finalising interpreter.
        assert (done.returncode, done.stderr) == (3, ""), done.stderr[-2000:]
