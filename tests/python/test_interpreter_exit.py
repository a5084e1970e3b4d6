"""A program that ends while daemon threads are inside the module ends with
the status it chose. At exit the interpreter ends each such thread where it
next takes the lock back (after a batch, or in Python code the module runs,
freeing an object of the caller's among it), and the module parks the thread
there instead of letting it unwind through frames that assume the lock. Each
run is a child process."""

import json
import os
import platform
import subprocess
import sys
import textwrap

import pytest

# Objects of the caller's that run Python code, `act()`, when the module
# frees them, for both children below.
FREED_USER_OBJECTS = textwrap.dedent(
    """
    class Text(str):
        def __del__(self):
            act()

    class Gone(Exception):
        def __del__(self):
            act()

    def raise_gone():
        raise Gone()

    def raise_holding_generator():
        # The raising frame, which the traceback holds, holds a suspended
        # generator: freeing the exception closes it.
        def held():
            try:
                yield
            finally:
                act()

        suspended = held()
        next(suspended)
        raise ValueError("no iteration")

    class Raises:
        # Property names whose __iter__ raises: the module drops that error
        # for one of its own.
        def __init__(self, raise_it):
            self.raise_it = raise_it

        def __len__(self):
            return 1

        def __getitem__(self, index):
            return "name"

        def __iter__(self):
            self.raise_it()

    # The module prefixes the text of a TypeError that an integer argument's
    # __index__ raises, and frees the text.
    class TextWithDel(TypeError):
        def __str__(self):
            return Text("refused")

    class Seed:
        def __init__(self, error):
            self.error = error

        def __index__(self):
            raise self.error()
    """
)

# argv[1]: a JSON object, how many daemon threads to start that loop on each
# kind of call. The program ends 0.3 s later with status 3.
CHILD = (
    textwrap.dedent(
        """
        import json, sys, threading, time
        from tarvolin import CypherGenerator, Schema, Tarvolin

        schema = Schema({"Person": ["name", "age"]}, {"KNOWS": ("Person", "Person", ["since"])})
        validator = Tarvolin(schema)
        query = "MATCH (p:Persn)-[:KNOWS]->(q:Person) WHERE p.age > 3 RETURN q.nme"

        def act():
            # Long enough that the interpreter takes the lock from the thread
            # in here as often as elsewhere.
            for _ in range(2000):
                pass
        """
    )
    + FREED_USER_OBJECTS
    + textwrap.dedent(
        """
        class Queries:
            def __len__(self):
                return 200

            def __getitem__(self, index):
                if index >= 200:
                    raise IndexError(index)
                act()
                return Text(query)

        calls = {
            # Batches of 2,000 queries.
            "batches": lambda: validator.validate_batch([query] * 2000),
            # One-query batches on 64 KiB stacks.
            "small stacks": lambda: validator.validate_batch([query]),
            # Batches from a sequence of Python code, items with a __del__.
            "Python code": lambda: validator.validate_batch(Queries()),
            "exception with __del__": lambda: Schema({"Person": Raises(raise_gone)}, {}),
            "frame holding a generator": lambda: Schema({"Person": Raises(raise_holding_generator)}, {}),
            "text with __del__": lambda: CypherGenerator(schema, seed=Seed(TextWithDel)),
        }

        def call_forever(call):
            while True:
                try:
                    call()
                except TypeError:
                    pass

        for kind, count in json.loads(sys.argv[1]).items():
            for _ in range(count):
                threading.stack_size(64 << 10 if kind == "small stacks" else 0)
                thread = threading.Thread(target=call_forever, args=(calls[kind],), daemon=True)
                thread.start()
                threading.stack_size(0)
        time.sleep(0.3)
        sys.exit(3)
        """
    )
)


@pytest.mark.parametrize(
    "threads",
    [
        {"batches": 1},
        {"small stacks": 1},
        {"batches": 8, "small stacks": 8},
        {"Python code": 4},
        {"batches": 4, "small stacks": 4, "Python code": 4},
        {"exception with __del__": 4},
        {"frame holding a generator": 4},
        {"text with __del__": 4},
    ],
    ids=lambda threads: ", ".join(f"{count} {kind}" for kind, count in threads.items()),
)
def test_a_program_ending_with_daemon_threads_in_the_module_keeps_its_status(threads):
    for _ in range(3):
        done = subprocess.run(
            [sys.executable, "-c", CHILD, json.dumps(threads)], capture_output=True, text=True, timeout=120
        )
        # An unwind through the module's frames ended in std::terminate
        # ("terminate called without an active exception", status 134), in
        # a crash where a destructor touched the finalising interpreter, or
        # in the entry's handler reporting it as a fault.
        assert (done.returncode, done.stderr) == (3, ""), done.stderr[-2000:]


# A thread ended where the interpreter would end it, inside Python code that
# a call runs, or inside a call past every call into the interpreter: the
# allocator library (argv[1]) ends it, giving up the lock first; argv[2]
# names the place, and argv[3] which allocation fails there, if one does. The
# thread must be left parked in pause(), with what the module holds there
# still held, and the program end 3 with nothing on stderr.
ENDED_CHILD = (
    textwrap.dedent(
        """
        import ctypes, sys, threading, time
        from tarvolin import CypherGenerator, Schema

        # PyDLL: the lock stays held for the calls, as the library expects.
        library = ctypes.PyDLL(sys.argv[1])
        end_at_next_allocation = library.failing_malloc_end_thread
        end_at_next_allocation.argtypes = [ctypes.c_int, ctypes.c_void_p]
        end_at_next_allocation.restype = None
        end_now = library.failing_malloc_end_this_thread
        end_now.argtypes, end_now.restype = [ctypes.c_void_p], None
        fail_allocation = library.failing_malloc_fail_on
        fail_allocation.argtypes, fail_allocation.restype = [ctypes.c_int, ctypes.c_size_t], None
        save_thread = ctypes.cast(ctypes.pythonapi.PyEval_SaveThread, ctypes.c_void_p)
        # Names long enough that the representation grows its text, which
        # allocates, before it makes any Python object.
        schema = Schema({"Person" * 8: ["name"]}, {})

        def act():
            end_now(save_thread)

        def ended_in_the_module():
            end_at_next_allocation(threading.get_native_id(), save_thread)
            repr(schema)
        """
    )
    + FREED_USER_OBJECTS
    + textwrap.dedent(
        """
        def raise_gone_with_memory_short():
            # The argv[3]-th allocation from here fails. Those that make the
            # module's own error for the entry are among the first few: its
            # MemoryError then replaces the pending error.
            fail_allocation(threading.get_native_id(), int(sys.argv[3]))
            raise_gone()

        class EndsInTheModule(TypeError):
            def __str__(self):
                ended_in_the_module()
                return "refused"

        # Not interned: its count is the program's own references and the
        # module's, while the module converts the entry it keys.
        KEY = "".join(["Per", "son"])
        places = {
            "a call": ended_in_the_module,
            "a call inside another call's handler": lambda: CypherGenerator(schema, seed=Seed(EndsInTheModule)),
            "freeing an exception with __del__": lambda: Schema({KEY: Raises(raise_gone)}, {}),
            "closing a generator the raising frame holds": lambda: Schema({KEY: Raises(raise_holding_generator)}, {}),
            "freeing a text with __del__": lambda: CypherGenerator(schema, seed=Seed(TextWithDel)),
            "freeing an exception for MemoryError": lambda: Schema({KEY: Raises(raise_gone_with_memory_short)}, {}),
        }
        keyed = {"freeing an exception with __del__", "closing a generator the raising frame holds"}
        place = sys.argv[2]
        KEY_REFERENCES = sys.getrefcount(KEY)

        def body():
            repr(schema)  # the thread's first call prepares it
            places[place]()
            print("the call returned", flush=True)

        thread = threading.Thread(target=body, daemon=True)
        thread.start()
        # The state of a blocked thread's system call; 34 is pause on x86_64.
        syscall = f"/proc/self/task/{thread.native_id}/syscall"
        deadline = time.monotonic() + 60
        while True:
            try:
                with open(syscall) as state:
                    call = state.read().split()[0]
            except FileNotFoundError:
                sys.exit("the thread ended")
            if call == "34":
                break
            if time.monotonic() > deadline:
                sys.exit("not parked after 60 s: " + call)
            time.sleep(0.01)
        if place in keyed:
            # The entry's dict holds the key, and so does the module's walk of
            # that dict, unless the module's frames were unwound.
            held = sys.getrefcount(KEY) - KEY_REFERENCES
            if held != 2:
                sys.exit(f"the key has {held} references more, not 2")
        sys.exit(3)
        """
    )
)


ENDED_PLACES = [
    ("a call", None),
    ("a call inside another call's handler", None),
    ("freeing an exception with __del__", None),
    ("closing a generator the raising frame holds", None),
    ("freeing a text with __del__", None),
    *(("freeing an exception for MemoryError", n) for n in (1, 2, 3, 4)),
]


@pytest.mark.skipif(platform.machine() != "x86_64", reason="reads the x86_64 number of pause")
@pytest.mark.parametrize(
    "place, failing",
    ENDED_PLACES,
    ids=[place + (f", allocation {n} failing" if n else "") for place, n in ENDED_PLACES],
)
def test_a_thread_ended_inside_a_call_is_parked_where_it_ends(failing_malloc, place, failing):
    env = {k: v for k, v in os.environ.items() if not k.startswith("TARVOLIN_")}
    env["LD_PRELOAD"] = str(failing_malloc)
    done = subprocess.run(
        [sys.executable, "-c", ENDED_CHILD, str(failing_malloc), place, str(failing)],
        capture_output=True,
        text=True,
        timeout=120,
        env=env,
    )
    # Reported as a fault, the unwind touched the interpreter without the
    # lock; caught inside another handler, or out of a handler that reports
    # an error, it ended in std::terminate.
    assert (done.returncode, done.stdout, done.stderr) == (3, "", ""), done.stderr[-2000:]
