"""Validation from Python: Tarvolin, ValidationResult and ValidationDiagnostic."""

import json

import pytest

from tarvolin import Schema, Tarvolin, ValidationDiagnostic, ValidationResult, parse_query

RESULT_KEYS = [
    "is_valid",
    "errors",
    "syntax_errors",
    "semantic_errors",
    "warnings",
    "fixed_query",
    "diagnostics",
]
DIAGNOSTIC_KEYS = [
    "code",
    "code_name",
    "severity",
    "message",
    "suggestion_original",
    "suggestion_replacement",
    "suggestion_description",
    "position_line",
    "position_col",
]

E201_PERSN = "Unknown node label: :Persn, did you mean :Person?"
W201_SCAN = "MATCH contains an unlabeled node with no WHERE clause; this will scan all nodes in the graph"
E501_Q = "Variable 'q' is not bound in this scope"


@pytest.fixture
def validator():
    return Tarvolin(
        Schema(
            {"Person": ["name", "age"], "Movie": ["title", "released"]},
            {"ACTED_IN": ("Person", "Movie", ["role"]), "DIRECTED": ("Person", "Movie", [])},
        )
    )


def diagnostic_tuple(d):
    return (
        d.code,
        d.code_name,
        d.severity,
        d.message,
        d.suggestion_original,
        d.suggestion_replacement,
        d.suggestion_description,
        d.position_line,
        d.position_col,
    )


def json_of(result):
    """The JSON form built independently from the dict form: absent optional
    fields left out, keys sorted, compact, non-ASCII kept."""
    d = result.to_dict()
    d["diagnostics"] = [{k: v for k, v in diag.items() if v is not None} for diag in d["diagnostics"]]
    return json.dumps(d, sort_keys=True, separators=(",", ":"), ensure_ascii=False)


# query, is_valid, errors, syntax_errors, warnings, fixed_query, diagnostics as tuples
CASES = [
    pytest.param(
        "MATCH (p:Person)-[:ACTED_IN]->(m:Movie) RETURN p.name, m.title",
        True, [], False, [], None, [],
        id="valid",
    ),
    pytest.param(
        "MATCH (p:Persn) RETURN p",
        False, [E201_PERSN], False, [], "MATCH (p:Person) RETURN p",
        [("E201", "UnknownNodeLabel", "error", E201_PERSN,
          ":Persn", ":Person", "Replace :Persn with :Person", None, None)],
        id="invalid-fixable",
    ),
    pytest.param(
        "MATCH (p:Persn) RETURN q",
        False, [E201_PERSN, E501_Q], False, [], None,
        [("E201", "UnknownNodeLabel", "error", E201_PERSN,
          ":Persn", ":Person", "Replace :Persn with :Person", None, None),
         ("E501", "UnboundVariable", "error", E501_Q, None, None, None, None, None)],
        id="invalid-one-error-unfixable",
    ),
    pytest.param(
        "MATCH (n) RETURN n",
        True, [], False, [W201_SCAN], None,
        [("W201", "UnlabeledFullScan", "warning", W201_SCAN, None, None, None, None, None)],
        id="warning-only",
    ),
    pytest.param(
        "MATCH (p:Person) RETURN p\n  LIMIT",
        False, [" --> 2:8\n  |\n2 |   LIMIT\n  |        ^---\n  |\n  = expected not_expr"], True, [], None,
        [("E101", "ParseError", "error",
          " --> 2:8\n  |\n2 |   LIMIT\n  |        ^---\n  |\n  = expected not_expr",
          None, None, None, 2, 8)],
        id="parse-failure",
    ),
    pytest.param(
        "CALL db.labels() YIELD label RETURN label",
        True, [], False, [], None, [],
        id="procedure-call",
    ),
]


@pytest.mark.parametrize("query, is_valid, errors, syntax, warnings, fixed, diagnostics", CASES)
def test_result_getters(validator, query, is_valid, errors, syntax, warnings, fixed, diagnostics):
    r = validator.validate(query)
    assert type(r) is ValidationResult
    assert r.is_valid is is_valid
    assert bool(r) is is_valid
    assert len(r) == len(errors)
    assert r.errors == errors
    assert r.syntax_errors == (errors if syntax else [])
    assert r.semantic_errors == ([] if syntax else errors)
    assert r.warnings == warnings
    assert r.fixed_query == fixed
    assert all(type(d) is ValidationDiagnostic for d in r.diagnostics)
    assert [diagnostic_tuple(d) for d in r.diagnostics] == diagnostics
    # The message lists follow the diagnostics, errors and warnings apart.
    assert [d.message for d in r.diagnostics if d.severity == "error"] == r.errors
    assert [d.message for d in r.diagnostics if d.severity == "warning"] == r.warnings


@pytest.mark.parametrize("query, is_valid, errors, syntax, warnings, fixed, diagnostics", CASES)
def test_dict_and_json_forms(validator, query, is_valid, errors, syntax, warnings, fixed, diagnostics):
    r = validator.validate(query)
    d = r.to_dict()
    assert list(d) == RESULT_KEYS
    assert d["is_valid"] is is_valid
    assert (d["errors"], d["warnings"], d["fixed_query"]) == (errors, warnings, fixed)
    assert d["syntax_errors"] == r.syntax_errors and d["semantic_errors"] == r.semantic_errors
    for diag_dict, diag in zip(d["diagnostics"], r.diagnostics, strict=True):
        assert list(diag_dict) == DIAGNOSTIC_KEYS
        assert diag_dict == diag.to_dict()
        assert tuple(diag_dict.values()) == diagnostic_tuple(diag)
    text = r.to_json()
    assert text == json_of(r)
    assert json.loads(text)["is_valid"] is is_valid


def test_json_of_a_clean_result_is_exact(validator):
    assert validator.validate("MATCH (p:Person) RETURN p.name").to_json() == (
        '{"diagnostics":[],"errors":[],"fixed_query":null,"is_valid":true,'
        '"semantic_errors":[],"syntax_errors":[],"warnings":[]}'
    )


def test_json_object_of_a_diagnostic_leaves_absent_fields_out(validator):
    # Only a grammar failure has a position, only a name diagnostic a suggestion.
    parse, = json.loads(validator.validate("RETURN").to_json())["diagnostics"]
    assert list(parse) == ["code", "code_name", "message", "position_col", "position_line", "severity"]
    assert (parse["position_line"], parse["position_col"]) == (1, 7)
    named, unbound = json.loads(validator.validate("MATCH (p:Persn) RETURN q").to_json())["diagnostics"]
    assert list(named) == [
        "code", "code_name", "message", "severity",
        "suggestion_description", "suggestion_original", "suggestion_replacement",
    ]
    assert list(unbound) == ["code", "code_name", "message", "severity"]
    assert validator.validate("MATCH (p:Persn) RETURN q").diagnostics[1].to_dict() == {
        "code": "E501", "code_name": "UnboundVariable", "severity": "error", "message": E501_Q,
        "suggestion_original": None, "suggestion_replacement": None, "suggestion_description": None,
        "position_line": None, "position_col": None,
    }


def test_json_escapes(validator):
    # A backticked label keeps every character, so the message carries them.
    r = validator.validate('MATCH (p:`a"b\\c\td\x01\x1fé/\x7f`) RETURN p')
    text = r.to_json()
    assert text == json_of(r)
    assert '`a\\"b\\\\c\\td\\u0001\\u001fé/\x7f`' in text
    # The line breaks of a grammar report.
    assert "\\n  |\\n" in validator.validate("RETURN").to_json()


def test_result_repr(validator):
    assert repr(validator.validate("MATCH (p:Person) RETURN p")) == "ValidationResult(is_valid=true, errors=[])"
    assert repr(validator.validate("MATCH (n) RETURN n")) == "ValidationResult(is_valid=true, errors=[])"
    assert repr(validator.validate("MATCH (p:Persn) RETURN q")) == (
        f'ValidationResult(is_valid=false, errors=["{E201_PERSN}", "{E501_Q}"])'
    )
    assert repr(validator.validate("RETURN")) == (
        'ValidationResult(is_valid=false, errors=[" --> 1:7\\n  |\\n1 | RETURN\\n  |       ^---\\n  |\\n'
        '  = expected not_expr"])'
    )
    # Quotes and backslashes escaped, single quotes and non-ASCII kept, a
    # combining mark and control characters as code points.
    r = validator.validate("MATCH (p:`\"\\'é\u0301\x01`) RETURN p")
    assert repr(r) == (
        "ValidationResult(is_valid=false, errors=[\"Unknown node label: :`\\\"\\\\'é\\u{301}\\u{1}`\"])"
    )


def test_diagnostic_repr(validator):
    named, unbound = validator.validate("MATCH (p:Persn) RETURN q").diagnostics
    assert repr(named) == (
        f"ValidationDiagnostic(code='E201', severity='error', message='{E201_PERSN}', suggestion=':Person')"
    )
    assert repr(unbound) == f"ValidationDiagnostic(code='E501', severity='error', message='{E501_Q}')"
    # Texts go in raw: the report's line breaks stay line breaks.
    parse, = validator.validate("RETURN").diagnostics
    assert repr(parse) == (
        "ValidationDiagnostic(code='E101', severity='error', message=' --> 1:7\n  |\n1 | RETURN\n"
        "  |       ^---\n  |\n  = expected not_expr')"
    )


def test_reads_give_new_objects(validator):
    r = validator.validate("MATCH (p:Persn) RETURN p")
    for name in ["errors", "semantic_errors", "diagnostics"]:
        first, second = getattr(r, name), getattr(r, name)
        assert first is not second
    first, second = r.diagnostics[0], r.diagnostics[0]
    assert first is not second and diagnostic_tuple(first) == diagnostic_tuple(second)
    assert r.to_dict() == r.to_dict() and r.to_dict() is not r.to_dict()
    assert validator.schema is not validator.schema


def test_validator_copies_its_schema():
    schema = Schema({"Person": ["name"]}, {"KNOWS": ("Person", "Person", ["since"])})
    validator = Tarvolin(schema)
    del schema
    got = validator.schema
    assert type(got) is Schema
    assert got.to_dict() == {
        "nodes": {"Person": ["name"]},
        "relationships": {"KNOWS": ("Person", "Person", ["since"])},
    }
    assert repr(validator) == "Tarvolin()"
    # A result outlives its validator.
    r = validator.validate("MATCH (p:Persn) RETURN p")
    del validator
    assert r.errors == [E201_PERSN]


def test_argument_errors(validator, movies):
    cases = [
        (lambda: Tarvolin(), "Tarvolin.__new__() missing 1 required positional argument: 'schema'"),
        (lambda: Tarvolin({}), "argument 'schema': 'dict' object cannot be cast as 'Schema'"),
        (lambda: Tarvolin(movies, movies), "Tarvolin.__new__() takes 1 positional argument but 2 were given"),
        (lambda: validator.validate(), "Tarvolin.validate() missing 1 required positional argument: 'query'"),
        (lambda: validator.validate(b"RETURN 1"), "argument 'query': 'bytes' object cannot be cast as 'str'"),
        (lambda: validator.validate(text="x"), "Tarvolin.validate() got an unexpected keyword argument 'text'"),
        (lambda: validator.validate_batch("RETURN 1"),
         "argument 'queries': 'str' object cannot be cast as 'list[str]'"),
        (lambda: validator.validate_batch(3), "argument 'queries': 'int' object cannot be cast as 'Sequence'"),
        (lambda: validator.validate_batch(["RETURN 1", None]),
         "argument 'queries': 'NoneType' object cannot be cast as 'str'"),
    ]
    for call, message in cases:
        with pytest.raises(TypeError) as caught:
            call()
        assert str(caught.value) == message
    # By keyword as well as by position.
    assert Tarvolin(schema=movies).validate(query="MATCH (p:Person) RETURN p").is_valid
    assert [r.is_valid for r in validator.validate_batch(queries=["RETURN 1"])] == [True]
    for call in [lambda: validator.validate("\ud800"), lambda: validator.validate_batch(["RETURN 1", "\ud800"])]:
        with pytest.raises(UnicodeEncodeError):
            call()


# A minus sign directly before 2^63 writes the smallest 64-bit integer, in
# each base; around it every other spelling stays out of range.
SMALLEST_INTEGER = [
    # query, the literal reported out of range (None: the query is valid)
    ("RETURN -9223372036854775808 AS n", None),
    ("RETURN -0x8000000000000000 AS n", None),
    ("RETURN -0o1000000000000000000000 AS n", None),
    ("MATCH (p:Person) WHERE p.age > - 9223372036854775808 RETURN p.name", None),
    ("RETURN -9223372036854775809 AS n", "9223372036854775809"),
    ("RETURN -0x8000000000000001 AS n", "0x8000000000000001"),
    ("RETURN -0o1000000000000000000001 AS n", "0o1000000000000000000001"),
    ("RETURN 9223372036854775808 AS n", "9223372036854775808"),
    ("RETURN -(9223372036854775808) AS n", "9223372036854775808"),
    ("RETURN 1 - 9223372036854775808 AS n", "9223372036854775808"),
]


@pytest.mark.parametrize("query, out_of_range", SMALLEST_INTEGER)
def test_the_smallest_integer(validator, query, out_of_range):
    result = validator.validate(query)
    info = parse_query(query)
    if out_of_range is None:
        assert (result.is_valid, result.errors, result.warnings) == (True, [], [])
        assert (info.is_valid, info.errors) == (True, [])
    else:
        message = "Parse error: Integer literal out of range: " + out_of_range
        assert (result.is_valid, result.errors, result.syntax_errors) == (False, [message], [message])
        assert [(d.code, d.message) for d in result.diagnostics] == [("E101", message)]
        assert (info.is_valid, info.errors) == (False, [message])


def test_memory_running_out_while_a_query_is_handled_raises_memory_error(run_python):
    # The address-space limit is raised step by step from what the process
    # uses until the call succeeds, so memory runs out at each stage on the
    # way: parsing, building the tree, releasing the part of it built so far,
    # validating. Every stage must raise MemoryError, never abort.
    done = run_python(
        """
        import resource
        from tarvolin import Schema, Tarvolin, parse_query

        # Long names, which the tree copies, make the tree the largest part.
        query = "RETURN " + " OR ".join(["x" * 250] * 20000)
        step = 256 << 10
        for call in (parse_query, Tarvolin(Schema({}, {})).validate):
            with open("/proc/self/statm") as f:
                used = int(f.read().split()[0]) * resource.getpagesize()
            failures = 0
            succeeded = False
            for limit in range(used, used + 1000 * step, step):
                resource.setrlimit(resource.RLIMIT_AS, (limit, resource.RLIM_INFINITY))
                try:
                    call(query)
                    succeeded = True
                    break
                except MemoryError:
                    failures += 1
                finally:
                    resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
            print(failures > 10, succeeded)
        """
    )
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["True", "True"] * 2


def test_members_are_read_only(validator):
    r = validator.validate("MATCH (p:Persn) RETURN p")
    targets = [(validator, "schema"), (r, "is_valid"), (r, "errors"), (r, "fixed_query"),
               (r.diagnostics[0], "code"), (r.diagnostics[0], "position_line")]
    for obj, name in targets:
        with pytest.raises(AttributeError):
            setattr(obj, name, None)


MEMBER_DOCS = [
    (Tarvolin, "schema", "The schema this validator was constructed with."),
    (ValidationResult, "is_valid", ""),
    (ValidationResult, "errors", "All errors (syntax + semantic) combined."),
    (ValidationResult, "syntax_errors", "Parse/syntax errors only."),
    (ValidationResult, "semantic_errors", "Schema-level semantic errors only."),
    (ValidationResult, "warnings",
     "Advisory warnings (not errors \u2014 query still runs, but may be slow or incorrect)."),
    (ValidationResult, "fixed_query", "Auto-corrected query when all errors are fixable, or None."),
    (ValidationResult, "diagnostics", "Structured diagnostics with error codes, suggestions, and positions."),
    (ValidationResult, "to_dict", "Return the result as a plain Python dict."),
    (ValidationResult, "to_json", "Return the result as a compact JSON string."),
    (ValidationDiagnostic, "code", 'Short error code (e.g. "E201").'),
    (ValidationDiagnostic, "code_name", 'Human-readable code name (e.g. "UnknownNodeLabel").'),
    (ValidationDiagnostic, "severity", '"error" or "warning".'),
    (ValidationDiagnostic, "message", "Full human-readable message."),
    (ValidationDiagnostic, "suggestion_original", "Original text fragment to replace, or None."),
    (ValidationDiagnostic, "suggestion_replacement", "Suggested replacement text, or None."),
    (ValidationDiagnostic, "suggestion_description", "Human-readable description of the suggestion, or None."),
    (ValidationDiagnostic, "position_line", "1-based line number (parse errors only), or None."),
    (ValidationDiagnostic, "position_col", "1-based column number (parse errors only), or None."),
    # A signature and nothing else leaves no docstring.
    (ValidationDiagnostic, "to_dict", None),
    (Tarvolin, "validate", None),
]


def test_member_docs_and_signatures():
    for cls, name, doc in MEMBER_DOCS:
        assert getattr(cls, name).__doc__ == doc, name
    assert Tarvolin.validate.__text_signature__ == "($self, query)"
    assert Tarvolin.validate_batch.__text_signature__ == "($self, queries)"
    doc = Tarvolin.validate_batch.__doc__
    assert doc.startswith("Validate multiple queries at once and return one ``ValidationResult`` per query.\n\n")
    assert "GIL" in doc and "released" in doc
    for method in [ValidationResult.to_dict, ValidationResult.to_json, ValidationDiagnostic.to_dict]:
        assert method.__text_signature__ == "($self)"
