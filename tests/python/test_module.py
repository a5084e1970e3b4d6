import importlib
import pathlib
import shutil
import subprocess
import sys
import types
import weakref

import pytest

import tarvolin
from tarvolin import _tarvolin as module

NAMES = [
    "Schema",
    "Tarvolin",
    "ValidationResult",
    "ValidationDiagnostic",
    "CypherGenerator",
    "QueryInfo",
    "parse_query",
]

CLASSES = [
    # name, __doc__, __text_signature__, constructible
    ("Schema", "", "(nodes, relationships)", True),
    ("Tarvolin", "", "(schema)", True),
    ("ValidationResult", None, None, False),
    ("ValidationDiagnostic", None, None, False),
    ("CypherGenerator", "", "(schema, seed=None)", True),
    ("QueryInfo", "Information extracted from a parsed query without a schema.", None, False),
]


def test_module_holds_exactly_the_seven_names_in_order():
    standard = set(vars(types.ModuleType("probe"))) | {"__file__", "__all__"}
    assert set(vars(module)) - standard == set(NAMES)
    assert module.__all__ == NAMES
    assert all(type(name) is str for name in module.__all__)
    assert module.__doc__ == ""


def test_package_reexports_the_module_names():
    assert tarvolin.__all__ == NAMES
    for name in NAMES:
        assert getattr(tarvolin, name) is getattr(module, name)


@pytest.mark.parametrize("name, doc, signature, constructible", CLASSES)
def test_class_objects(name, doc, signature, constructible):
    cls = getattr(module, name)
    assert isinstance(cls, type)
    assert cls.__bases__ == (object,)
    assert cls.__module__ == "builtins"
    assert cls.__qualname__ == name
    assert cls.__name__ == name
    assert repr(cls) == f"<class 'builtins.{name}'>"
    assert cls.__doc__ == doc
    assert cls.__text_signature__ == signature
    # No instance dictionary and no weak references.
    assert "__dict__" not in vars(cls)
    assert "__weakref__" not in vars(cls)


@pytest.mark.parametrize("name", [c[0] for c in CLASSES])
def test_classes_refuse_subclassing(name):
    cls = getattr(module, name)
    with pytest.raises(TypeError) as raised:
        type("Derived", (cls,), {})
    assert str(raised.value) == f"type 'builtins.{name}' is not an acceptable base type"


@pytest.mark.parametrize("name", [c[0] for c in CLASSES if not c[3]])
def test_classes_without_constructor_refuse_instantiation(name):
    cls = getattr(module, name)
    with pytest.raises(TypeError) as raised:
        cls()
    assert str(raised.value) == f"cannot create 'builtins.{name}' instances"


@pytest.mark.parametrize("name", [c[0] for c in CLASSES])
def test_classes_are_immutable(name, run_python):
    cls = getattr(module, name)
    replacements = [("__new__", staticmethod(object.__new__)), ("__repr__", object.__repr__), ("extra", 1)]
    for attribute, value in replacements:
        with pytest.raises(TypeError) as raised:
            setattr(cls, attribute, value)
        assert str(raised.value) == f"cannot set '{attribute}' attribute of immutable type 'builtins.{name}'"
    with pytest.raises(TypeError):
        del cls.__repr__
    assert "extra" not in vars(cls) and vars(cls)["__repr__"] is not object.__repr__
    # A replaced __new__ made instances whose native value was never built,
    # and using one crashed the interpreter.
    done = run_python(
        f"""
        from tarvolin import {name} as cls
        try:
            cls.__new__ = lambda c, *args, **kwargs: object.__new__(c)
        except TypeError:
            print("refused")
        try:
            made = cls()
        except TypeError:
            print("not made")
        else:
            print(repr(made), [getattr(made, m) for m in dir(cls) if not m.startswith("_")])
        """
    )
    assert (done.returncode, done.stdout.split("\n"), done.stderr) == (0, ["refused", "not made", ""], "")


def test_instances_take_no_attributes():
    schema = module.Schema({}, {})
    with pytest.raises(AttributeError):
        schema.extra = 1
    with pytest.raises(AttributeError):
        schema.__dict__
    with pytest.raises(TypeError):
        weakref.ref(schema)


def test_parse_query_function_object():
    f = module.parse_query
    assert f.__module__ == "_tarvolin"
    assert f.__self__ is module
    assert f.__name__ == "parse_query"
    assert f.__text_signature__ == "(query)"
    assert f.__doc__.startswith(
        "Parse a Cypher query and return structural information without requiring a schema."
    )
    assert "Example::" in f.__doc__


def test_the_library_exports_only_its_initialiser():
    # Anything else exported (the C++ library's template instances) could
    # bind to the same names in other extensions of the process.
    nm = shutil.which("nm")
    if nm is None:
        pytest.skip("nm (binutils) is not installed")
    listed = subprocess.run([nm, "-D", "--defined-only", module.__file__], capture_output=True, text=True)
    assert listed.returncode == 0, listed.stderr
    assert [line.split()[-1] for line in listed.stdout.splitlines()] == ["PyInit__tarvolin"]
    # Nor does it refer to a thread-local's wrapper or initialiser (_ZTW,
    # _ZTH): one would run, or be looked up, on a thread's access to it.
    every = subprocess.run([nm, "-D", module.__file__], capture_output=True, text=True)
    assert every.returncode == 0, every.stderr
    assert [name for name in every.stdout.split() if name.startswith(("_ZTH", "_ZTW"))] == []


def test_the_repository_root_does_not_hide_the_installed_package(run_python):
    # A child started in the root finds the root first on its path.
    root = pathlib.Path(__file__).resolve().parents[2]
    done = run_python("import tarvolin; print(tarvolin._tarvolin.__file__)", cwd=root)
    assert done.returncode == 0, done.stderr
    assert pathlib.Path(done.stdout.strip()) == pathlib.Path(module.__file__)


def test_reimport_returns_the_first_module():
    classes = [getattr(module, name) for name in NAMES[:6]]
    saved = sys.modules.pop("tarvolin._tarvolin")
    try:
        again = importlib.import_module("tarvolin._tarvolin")
        assert again is saved
        assert [getattr(again, name) for name in NAMES[:6]] == classes
        assert again.__all__ == NAMES
    finally:
        sys.modules["tarvolin._tarvolin"] = saved


def test_second_interpreter_is_refused(run_python):
    # The legacy (non-isolated) configuration lets the interpreter call the
    # initialiser, which must refuse; an isolated one is refused by the
    # interpreter itself before that.
    done = run_python(
        """
        import _xxsubinterpreters as interpreters
        import tarvolin
        sub = interpreters.create(isolated=False)
        try:
            interpreters.run_string(sub, "import tarvolin._tarvolin")
        except interpreters.RunFailedError as error:
            print(error)
        else:
            print("imported")
        """
    )
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == (
        "<class 'ImportError'>: tarvolin modules do not yet support subinterpreters, "
        "see README.md#limitations"
    )
