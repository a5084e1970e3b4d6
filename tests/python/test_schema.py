import json
import re

import pytest

from tarvolin import Schema

ROLE_HINT = "e.g. ('Person', 'Movie', ['role'])"


class Seq:
    """A user-defined sequence (not a list or tuple) of property names."""

    def __init__(self, *items):
        self.items = list(items)

    def __len__(self):
        return len(self.items)

    def __getitem__(self, index):
        return self.items[index]


class StrSub(str):
    pass


class DictSub(dict):
    def __getitem__(self, key):  # never called: the dict's own lookup is used
        raise AssertionError("dict subclass method called")

    def __iter__(self):
        raise AssertionError("dict subclass method called")


class TupleSub(tuple):
    pass


# ---------------------------------------------------------------------------
# Construction from dicts

ACCEPTED = [
    # nodes, relationships, the to_dict result
    ({}, {}, {"nodes": {}, "relationships": {}}),
    (
        {"Person": ("name", "age", "name")},
        {},
        {"nodes": {"Person": ["age", "name"]}, "relationships": {}},
    ),
    (
        {"b": [], "a": ["z", "y"], "É": [], "Z": []},
        {},
        {"nodes": {"Z": [], "a": ["y", "z"], "b": [], "É": []}, "relationships": {}},
    ),
    ({"P": Seq("x", "y")}, {}, {"nodes": {"P": ["x", "y"]}, "relationships": {}}),
    ({StrSub("P"): [StrSub("x")]}, {}, {"nodes": {"P": ["x"]}, "relationships": {}}),
    (
        DictSub(P=["x"]),
        DictSub(R=("P", "P", [])),
        {"nodes": {"P": ["x"]}, "relationships": {"R": ("P", "P", [])}},
    ),
    (
        {},
        {"R": TupleSub(("A", "B", Seq("p")))},
        {"nodes": {}, "relationships": {"R": ("A", "B", ["p"])}},
    ),
    # Endpoints need not be node labels; any text is a name, the empty one too.
    (
        {"": [""]},
        {"KNOWS": ("Ghost", "Nobody", ("since", "since"))},
        {"nodes": {"": [""]}, "relationships": {"KNOWS": ("Ghost", "Nobody", ["since"])}},
    ),
]


@pytest.mark.parametrize("nodes, relationships, expected", ACCEPTED)
def test_construction_accepts(nodes, relationships, expected):
    schema = Schema(nodes, relationships)
    assert schema.to_dict() == expected
    assert Schema(relationships=relationships, nodes=nodes).to_dict() == expected


def rel_error(name):
    return f"Expected (str, str, list[str]) for relationship '{name}', {ROLE_HINT}"


def node_error(name):
    return f"Expected list[str] for node properties of label '{name}'"


REJECTED = [
    # args, kwargs, exception type, message
    (({"Person": "name"}, {}), {}, TypeError, node_error("Person")),
    (({"Person": ["name", 1]}, {}), {}, TypeError, node_error("Person")),
    (({"Person": {"name"}}, {}), {}, TypeError, node_error("Person")),
    (({"Person": None}, {}), {}, TypeError, node_error("Person")),
    (({"Person": StrSub("name")}, {}), {}, TypeError, node_error("Person")),
    (({"P": Seq("x", 2)}, {}), {}, TypeError, node_error("P")),
    (({}, {"KNOWS": ["Person", "Person", []]}), {}, TypeError, rel_error("KNOWS")),
    (({}, {"KNOWS": ("Person", "Person")}), {}, TypeError, rel_error("KNOWS")),
    (({}, {"KNOWS": ("Person", "Person", [], [])}), {}, TypeError, rel_error("KNOWS")),
    (({}, {"KNOWS": ("Person", 1, [])}), {}, TypeError, rel_error("KNOWS")),
    (({}, {"KNOWS": ("Person", "Person", "since")}), {}, TypeError, rel_error("KNOWS")),
    (({}, {"KNOWS": ("Person", "Person", ["since", None])}), {}, TypeError, rel_error("KNOWS")),
    # A key that is not a str: the plain cast error, not the entry's text.
    (({1: []}, {}), {}, TypeError, "'int' object cannot be cast as 'str'"),
    (({}, {(1,): ("a", "b", [])}), {}, TypeError, "'tuple' object cannot be cast as 'str'"),
    # The first failing entry in dict order wins; nodes come before relationships.
    (({"A": [], "B": 1, "C": 2}, {"R": []}), {}, TypeError, node_error("B")),
    (([], {}), {}, TypeError, "argument 'nodes': 'list' object cannot be cast as 'dict'"),
    (({}, []), {}, TypeError, "argument 'relationships': 'list' object cannot be cast as 'dict'"),
    (([], []), {}, TypeError, "argument 'nodes': 'list' object cannot be cast as 'dict'"),
    (
        ({},),
        {},
        TypeError,
        "Schema.__new__() missing 1 required positional argument: 'relationships'",
    ),
    (
        (),
        {},
        TypeError,
        "Schema.__new__() missing 2 required positional arguments: 'nodes' and 'relationships'",
    ),
    (
        ({}, {}, {}),
        {},
        TypeError,
        "Schema.__new__() takes 2 positional arguments but 3 were given",
    ),
    (
        ({}, {}),
        {"edges": {}},
        TypeError,
        "Schema.__new__() got an unexpected keyword argument 'edges'",
    ),
    (
        ({},),
        {"nodes": {}},
        TypeError,
        "Schema.__new__() got multiple values for argument 'nodes'",
    ),
    (({"\udc80": []}, {}), {}, UnicodeEncodeError, None),
    (({}, {"\udc80": ("a", "b", [])}), {}, UnicodeEncodeError, None),
]


@pytest.mark.parametrize("args, kwargs, error, message", REJECTED)
def test_construction_rejects(args, kwargs, error, message):
    with pytest.raises(error) as raised:
        Schema(*args, **kwargs)
    assert type(raised.value) is error
    if message is not None:
        assert str(raised.value) == message
        # The entry's text replaces the cause rather than chaining it.
        assert raised.value.__cause__ is None


# ---------------------------------------------------------------------------
# Conversion while user code runs (a user-defined sequence inside the dict)


class Mutating:
    """A sequence whose reading runs `action` first."""

    def __init__(self, action):
        self.action = action

    def __len__(self):
        return 1

    def __getitem__(self, index):
        if index == 0:
            self.action()
            return "p"
        raise IndexError(index)


def test_dict_growing_during_conversion_raises_runtime_error():
    nodes = {}
    nodes["A"] = Mutating(lambda: nodes.update(B=[]))
    with pytest.raises(RuntimeError) as raised:
        Schema(nodes, {})
    assert str(raised.value) == "dictionary changed size during iteration"


def test_dict_emptied_during_conversion_keeps_its_entries_alive():
    nodes = {}
    # The key and the sequence are only held by the dict until it is cleared.
    nodes["A" * 40] = Mutating(lambda: nodes.clear())
    with pytest.raises(RuntimeError) as raised:
        Schema(nodes, {})
    assert str(raised.value) == "dictionary changed size during iteration"


def test_dict_keys_replaced_during_conversion_raises_runtime_error():
    rels = {}

    def swap():
        del rels["R"]
        rels["S"] = ("a", "b", [])

    rels["R"] = ("a", "b", Mutating(swap))
    with pytest.raises(RuntimeError) as raised:
        Schema({}, rels)
    assert str(raised.value) == "dictionary keys changed during iteration"


def test_value_changed_during_conversion_is_not_an_error():
    nodes = {"A": None, "B": []}
    nodes["A"] = Mutating(lambda: nodes.__setitem__("B", ["q"]))
    assert Schema(nodes, {}).to_dict()["nodes"] == {"A": ["p"], "B": ["q"]}


class Failing:
    """A sequence whose reading raises `error`."""

    def __init__(self, error):
        self.error = error

    def __len__(self):
        return 1

    def __getitem__(self, index):
        raise self.error


class FailingIter(Failing):
    """A sequence whose iterator fails after the first item."""

    def __iter__(self):
        yield "p"
        raise self.error


class Abort(BaseException):
    pass


def failing_schemas(sequence):
    """Each way a sequence of property names reaches the conversion, and the
    entry error it gives."""
    return [
        (lambda: Schema({"L": sequence}, {}), node_error("L")),
        (lambda: Schema({}, {"R": ("a", "b", sequence)}), rel_error("R")),
        (lambda: Schema.from_dict({"nodes": {"L": sequence}, "relationships": {}}), node_error("L")),
        (lambda: Schema.from_dict({"nodes": {}, "relationships": {"R": ("a", "b", sequence)}}), rel_error("R")),
    ]


@pytest.mark.parametrize(
    "error, passes",
    [
        # Errors that say nothing about the value pass unchanged.
        (KeyboardInterrupt(), True),
        (SystemExit(3), True),
        (GeneratorExit(), True),
        (Abort(), True),
        (MemoryError(), True),
        # Every ordinary exception is the entry's conversion failure.
        (ValueError("bad item"), False),
        (KeyError("gone"), False),
        (TypeError("odd"), False),
        (ZeroDivisionError("division by zero"), False),
        (RuntimeError("broken"), False),
        (RecursionError("deep"), False),
        (OSError("disk"), False),
        (UnicodeDecodeError("utf-8", b"\xff", 0, 1, "invalid start byte"), False),
    ],
)
@pytest.mark.parametrize("kind", [Failing, FailingIter])
def test_errors_raised_by_a_sequence(kind, error, passes):
    for make, message in failing_schemas(kind(error)):
        with pytest.raises(BaseException) as raised:
            make()
        if passes:
            assert raised.value is error
        else:
            assert type(raised.value) is TypeError
            assert str(raised.value) == message
            # Replaced, not chained: nothing to print as the cause or as
            # "During handling of the above exception".
            assert raised.value.__cause__ is None
            assert raised.value.__context__ is None


def test_failed_allocation_raises_memory_error(run_python):
    # A label as large as the address-space headroom left: rendering it needs
    # more than the process may map, which must raise MemoryError, not abort.
    done = run_python(
        """
        import resource
        from tarvolin import Schema
        schema = Schema({"x" * (64 << 20): ["p"]}, {})
        with open("/proc/self/statm") as f:
            pages = int(f.read().split()[0])
        limit = pages * resource.getpagesize() + (16 << 20)
        resource.setrlimit(resource.RLIMIT_AS, (limit, resource.RLIM_INFINITY))
        try:
            schema.to_prompt()
        except MemoryError:
            print("MemoryError")
        """
    )
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "MemoryError"


# ---------------------------------------------------------------------------
# from_dict


def test_from_dict_accepts_the_dict_form_and_ignores_other_keys():
    d = {"nodes": {"P": ["x"]}, "relationships": {"R": ("P", "P", [])}, "version": 3}
    schema = Schema.from_dict(d)
    assert schema.to_dict() == {"nodes": {"P": ["x"]}, "relationships": {"R": ("P", "P", [])}}
    # A static method called on an instance works as on the class.
    assert schema.from_dict(d=d).to_dict() == schema.to_dict()
    assert Schema.from_dict(DictSub(nodes=DictSub(), relationships={})).to_dict() == {
        "nodes": {},
        "relationships": {},
    }


@pytest.mark.parametrize(
    "d, error, message",
    [
        ({"nodes": {}}, KeyError, "'relationships' key missing from dict"),
        ({"relationships": {}}, KeyError, "'nodes' key missing from dict"),
        ({"nodes": [], "relationships": 5}, TypeError, "'nodes' must be a dict"),
        ({"nodes": []}, TypeError, "'nodes' must be a dict"),
        ({"nodes": {}, "relationships": []}, TypeError, "'relationships' must be a dict"),
        (DictSub(), KeyError, "'nodes' key missing from dict"),
        ({"nodes": {"A": 1}, "relationships": {}}, TypeError, node_error("A")),
        ([], TypeError, "argument 'd': 'list' object cannot be cast as 'dict'"),
    ],
)
def test_from_dict_rejects(d, error, message):
    with pytest.raises(error) as raised:
        Schema.from_dict(d)
    assert type(raised.value) is error
    assert raised.value.args == (message,)


def test_from_dict_does_not_call_missing():
    class Defaulting(dict):
        def __missing__(self, key):
            return {}

    with pytest.raises(KeyError):
        Schema.from_dict(Defaulting())


# ---------------------------------------------------------------------------
# JSON

POSITION = re.compile(r" at line (\d+) column (\d+)$")


@pytest.mark.parametrize(
    "text, expected",
    [
        ('{"nodes":{},"relationships":{}}', {"nodes": {}, "relationships": {}}),
        ("[{},{}]", {"nodes": {}, "relationships": {}}),
        (
            ' {"relationships":{},"nodes":{"A":["x","x"]},"comment":[1,{"deep":[[]]}]} \n',
            {"nodes": {"A": ["x"]}, "relationships": {}},
        ),
        (
            '{"nodes":{"A":["b"],"A":["c"]},"relationships":{"R":["A","\\u00c9",["p"]]}}',
            {"nodes": {"A": ["c"]}, "relationships": {"R": ("A", "É", ["p"])}},
        ),
    ],
)
def test_from_json_reads(text, expected):
    assert Schema.from_json(text).to_dict() == expected
    assert Schema.from_json(json_str=text).to_dict() == expected


@pytest.mark.parametrize(
    "text, message",
    [
        ("", "EOF while parsing a value"),
        ("{}", "missing field `nodes`"),
        ('{"nodes":{}}', "missing field `relationships`"),
        ('{"nodes":{},"nodes":{}}', "duplicate field `nodes`"),
        ("[{}]", "invalid length 1, expected struct Schema with 2 elements"),
        ("[{},{},{}]", "trailing characters"),
        ('{"nodes":{},"relationships":{"R":["A","B"]}}', "invalid length 2, expected a tuple of size 3"),
        ('{"nodes":{},"relationships":{"R":["A","B",[],1]}}', "trailing characters"),
        ('{"nodes":{},"relationships":{"R":{}}}', "invalid type: map, expected a tuple of size 3"),
        ('"text"', 'invalid type: string "text", expected struct Schema'),
        ('{"nodes":{"A":"name"},"relationships":{}}', 'invalid type: string "name", expected a sequence'),
        ("[1]", "invalid type: integer `1`, expected a map"),
    ],
)
def test_from_json_rejects(text, message):
    with pytest.raises(ValueError) as raised:
        Schema.from_json(text)
    assert type(raised.value) is ValueError
    text_raised = str(raised.value)
    assert text_raised.startswith("Invalid Schema JSON: " + message + " at line ")
    assert POSITION.search(text_raised)


def test_from_json_reports_the_line_of_the_error():
    text = '{\n  "nodes": {},\n  "relationships": {\n    "R": ["A", 5, []]\n  }\n}'
    with pytest.raises(ValueError) as raised:
        Schema.from_json(text)
    assert "expected a string" in str(raised.value)
    assert POSITION.search(str(raised.value)).group(1) == "4"


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: Schema.from_json(1), "argument 'json_str': 'int' object cannot be cast as 'str'"),
        (lambda: Schema.from_json(), "Schema.from_json() missing 1 required positional argument: 'json_str'"),
        (lambda: Schema.from_json("{}", "{}"), "Schema.from_json() takes 1 positional argument but 2 were given"),
        (lambda: Schema.from_json(text="{}"), "Schema.from_json() got an unexpected keyword argument 'text'"),
    ],
)
def test_from_json_argument_errors(call, message):
    with pytest.raises(TypeError) as raised:
        call()
    assert str(raised.value) == message


def test_to_json_writes_the_compact_object_form(movies):
    assert Schema({}, {}).to_json() == '{"nodes":{},"relationships":{}}'
    text = movies.to_json()
    assert " " not in text
    assert text.startswith('{"nodes":{') and '},"relationships":{' in text and text.endswith("}}")
    read = json.loads(text)
    # Members and property arrays may come in any order.
    assert {k: sorted(v) for k, v in read["nodes"].items()} == {"Person": ["age", "name"], "City": []}
    assert {k: (v[0], v[1], sorted(v[2])) for k, v in read["relationships"].items()} == {
        "WORKS_FOR": ("Person", "Company", ["role", "since"]),
        "LIVES_IN": ("Person", "City", []),
    }


def test_to_json_escapes_names():
    text = Schema({'q"b\\t\t\x01é/': []}, {}).to_json()
    assert text == '{"nodes":{"q\\"b\\\\t\\t\\u0001é/":[]},"relationships":{}}'


# ---------------------------------------------------------------------------
# Round trips

VARIED = Schema(
    {"Person": ["name", "Age", "age"], "É": [], "": ["x"], 'q"\n': ["\t"]},
    {"KNOWS": ("Person", "Person", ["since"]), "ROOT": ("", "Ghost", []), "Ü": ("É", "É", ["ü"])},
)


def test_round_trips_keep_the_content():
    d = VARIED.to_dict()
    for again in [
        Schema.from_json(VARIED.to_json()),
        Schema.from_dict(d),
        Schema(**d),
    ]:
        assert again.to_dict() == d
        assert again != VARIED  # equality is identity
        assert again == again


def test_to_dict_sorts_by_bytes_and_returns_new_objects():
    schema = Schema({"b": ["z", "A"], "a": []}, {"R": ("a", "b", ["y", "x"])})
    d = schema.to_dict()
    assert list(d) == ["nodes", "relationships"]
    assert list(d["nodes"]) == ["a", "b"]
    assert d["nodes"]["b"] == ["A", "z"]
    assert d["relationships"]["R"] == ("a", "b", ["x", "y"])
    assert type(d["relationships"]["R"]) is tuple
    d["nodes"]["b"].append("new")
    assert schema.to_dict()["nodes"]["b"] == ["A", "z"]
    assert schema.to_dict() is not schema.to_dict()


# ---------------------------------------------------------------------------
# Listings and lookups


def test_listings_and_lookups():
    schema = Schema(
        {"Person": ["name", "age"], "Movie": [], "actor": ["x"]},
        {"KNOWS": ("Person", "Person", ["since"]), "ACTED_IN": ("Person", "Movie", [])},
    )
    assert schema.node_labels() == ["Movie", "Person", "actor"]
    assert schema.rel_types() == ["ACTED_IN", "KNOWS"]
    assert schema.has_node_label("Person") is True
    assert schema.has_node_label("person") is False
    assert schema.has_rel_type(rel_type="KNOWS") is True
    assert schema.has_rel_type("knows") is False
    assert schema.node_properties("Person") == ["age", "name"]
    assert schema.node_properties(label="Movie") == []
    assert schema.node_properties("Nobody") == []
    assert schema.rel_properties("KNOWS") == ["since"]
    assert schema.rel_properties("NOPE") == []
    assert schema.rel_endpoints("ACTED_IN") == ("Person", "Movie")
    assert schema.rel_endpoints("NOPE") is None
    assert schema.node_labels() is not schema.node_labels()


def test_empty_schema():
    schema = Schema({}, {})
    assert repr(schema) == "Schema(nodes=[], relationships=[])"
    assert schema.node_labels() == [] and schema.rel_types() == []
    assert schema.to_dict() == {"nodes": {}, "relationships": {}}


METHOD_ERRORS = [
    ("has_node_label", (), {}, "Schema.has_node_label() missing 1 required positional argument: 'label'"),
    ("has_node_label", ("a", "b"), {}, "Schema.has_node_label() takes 1 positional argument but 2 were given"),
    ("has_node_label", (), {"name": "a"}, "Schema.has_node_label() got an unexpected keyword argument 'name'"),
    ("has_node_label", ("a",), {"label": "a"}, "Schema.has_node_label() got multiple values for argument 'label'"),
    ("has_node_label", (1,), {}, "argument 'label': 'int' object cannot be cast as 'str'"),
    ("has_rel_type", (None,), {}, "argument 'rel_type': 'NoneType' object cannot be cast as 'str'"),
    ("node_properties", (b"P",), {}, "argument 'label': 'bytes' object cannot be cast as 'str'"),
    ("rel_properties", (), {}, "Schema.rel_properties() missing 1 required positional argument: 'rel_type'"),
    ("rel_endpoints", (), {"label": "R"}, "Schema.rel_endpoints() got an unexpected keyword argument 'label'"),
    ("merge", ({},), {}, "argument 'other': 'dict' object cannot be cast as 'Schema'"),
    ("merge", (), {}, "Schema.merge() missing 1 required positional argument: 'other'"),
    ("from_dict", (), {}, "Schema.from_dict() missing 1 required positional argument: 'd'"),
    ("node_labels", (1,), {}, "Schema.node_labels() takes no arguments (1 given)"),
    ("to_dict", (1,), {}, "Schema.to_dict() takes no arguments (1 given)"),
    ("to_prompt", (), {"x": 1}, "Schema.to_prompt() takes no keyword arguments"),
]


@pytest.mark.parametrize("name, args, kwargs, message", METHOD_ERRORS)
def test_method_argument_errors(movies, name, args, kwargs, message):
    with pytest.raises(TypeError) as raised:
        getattr(movies, name)(*args, **kwargs)
    assert str(raised.value) == message


def test_method_rejects_surrogates(movies):
    with pytest.raises(UnicodeEncodeError):
        movies.has_node_label("\ud800")


# ---------------------------------------------------------------------------
# merge


def test_merge_unites_and_keeps_the_receivers_endpoints():
    s1 = Schema({"Person": ["name"]}, {"KNOWS": ("Person", "Person", ["since"])})
    s2 = Schema(
        {"Person": ["age"], "Movie": ["title"]},
        {"KNOWS": ("Person", "Movie", ["role"]), "ACTED_IN": ("Person", "Movie", [])},
    )
    before = (s1.to_dict(), s2.to_dict())
    m = s1.merge(s2)
    assert m.node_labels() == ["Movie", "Person"]
    assert m.node_properties("Person") == ["age", "name"]
    assert m.rel_endpoints("KNOWS") == ("Person", "Person")
    assert m.rel_properties("KNOWS") == ["role", "since"]
    assert m.rel_endpoints("ACTED_IN") == ("Person", "Movie")
    assert s2.merge(other=s1).rel_endpoints("KNOWS") == ("Person", "Movie")
    assert (s1.to_dict(), s2.to_dict()) == before
    assert s1.merge(s1).to_dict() == s1.to_dict()
    assert m is not s1 and m is not s2


# ---------------------------------------------------------------------------
# Representation


@pytest.mark.parametrize(
    "label, shown",
    [
        ("Movie", '"Movie"'),
        ('a"b\\c', '"a\\"b\\\\c"'),
        ("t\tr\rn\nz\0", '"t\\tr\\rn\\nz\\0"'),
        ("it's", '"it\'s"'),
        ("é😀", '"é😀"'),
        ("e\u0301", '"e\\u{301}"'),  # a combining mark
        ("\x1b\x7f", '"\\u{1b}\\u{7f}"'),  # control characters
        ("a\u00a0b\u200bc", '"a\\u{a0}b\\u{200b}c"'),  # no-break space, format character
        ("\ue000\U000e0001", '"\\u{e000}\\u{e0001}"'),  # private use, a tag
    ],
)
def test_repr_escapes_names(label, shown):
    assert repr(Schema({label: []}, {"R": (label, label, [])})) == (
        f"Schema(nodes=[{shown}], relationships=[\"R\"])"
    )


def test_repr_lists_sorted_names(movies):
    assert repr(movies) == 'Schema(nodes=["City", "Person"], relationships=["LIVES_IN", "WORKS_FOR"])'
    assert str(movies) == repr(movies)


def test_identity_semantics():
    a = Schema({}, {})
    b = Schema({}, {})
    assert a != b and a == a
    assert len({a, b, a}) == 2


# ---------------------------------------------------------------------------
# The method table

METHODS = [
    # name, text signature, first line of the docstring (None: no docstring)
    ("from_dict", "(d)", "Create a Schema from a plain Python dict (e.g. previously exported with ``to_dict()``)."),
    ("from_json", "(json_str)", "Deserialise a Schema from a JSON string produced by ``to_json()``."),
    ("node_labels", "($self)", None),
    ("rel_types", "($self)", None),
    ("has_node_label", "($self, label)", None),
    ("has_rel_type", "($self, rel_type)", None),
    ("node_properties", "($self, label)", "Return the list of properties declared for a node label."),
    ("rel_properties", "($self, rel_type)", "Return the list of properties declared for a relationship type."),
    (
        "rel_endpoints",
        "($self, rel_type)",
        "Return `(src_label, tgt_label)` for a relationship type, or None if unknown.",
    ),
    ("to_dict", "($self)", "Export the schema as a plain Python dict compatible with the Schema constructor."),
    ("to_json", "($self)", "Serialise the schema to a JSON string."),
    ("merge", "($self, other)", "Return a new Schema that is the union of *self* and *other*."),
    ("to_prompt", "($self)", "Return a human-readable, LLM-friendly representation of the schema."),
    ("to_markdown", "($self)", "Return the schema formatted as a Markdown table."),
    ("to_cypher_context", "($self)", "Return the schema as inline Cypher patterns."),
]


def test_method_table():
    own = [name for name, value in vars(Schema).items() if not name.startswith("__")]
    assert own == [m[0] for m in METHODS]
    for name, signature, summary in METHODS:
        function = getattr(Schema, name)
        assert function.__text_signature__ == signature, name
        if summary is None:
            assert function.__doc__ is None, name
        else:
            assert function.__doc__.split("\n")[0] == summary, name
    assert isinstance(vars(Schema)["from_dict"], staticmethod)
    assert isinstance(vars(Schema)["from_json"], staticmethod)
    assert Schema.to_json.__doc__.startswith(
        "Serialise the schema to a JSON string.\n\n"
        "The result can be stored, transmitted, and later restored via\n``Schema.from_json()``."
    )
