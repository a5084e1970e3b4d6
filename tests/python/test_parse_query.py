"""parse_query and QueryInfo: which parts of a query give names, the order
and form of the lists, the failure form and the argument checks."""

import pytest

from tarvolin import QueryInfo, parse_query


def names(query):
    info = parse_query(query)
    assert info.is_valid, info.errors
    assert info.errors == []
    return info.labels_used, info.rel_types_used, info.properties_used


# query, labels, relationship types, property keys
COLLECTED = [
    pytest.param(
        "MATCH (p:Person)-[:ACTED_IN]->(m:Movie) RETURN p.name",
        ["Movie", "Person"], ["ACTED_IN"], ["name"], id="match-pattern-and-return",
    ),
    pytest.param(
        "MATCH (n:A)-[:R]->(m:B), (o:C)<-[:S|T]-(q) WHERE n.w = 1 AND m.v > 2 RETURN n",
        ["A", "B", "C"], ["R", "S", "T"], ["v", "w"], id="match-parts-and-where",
    ),
    pytest.param(
        "OPTIONAL MATCH (n:A {k: $v, j: n.x})-[:R]->(m:B {i: 1}) RETURN m",
        ["A", "B"], ["R"], ["i", "j", "k", "x"], id="node-map-keys-and-values",
    ),
    pytest.param(
        "CREATE (a:A {ap: 1})-[:R {rp: 1}]->(b:B {bp: a.ax})",
        ["A", "B"], ["R"], ["ap", "ax", "bp"], id="create",
    ),
    pytest.param(
        "MERGE (a:A {id: 1})-[:R]->(b:B {y: 2}) ON CREATE SET a.created = 1 ON MATCH SET a.seen = 2",
        ["A", "B"], ["R"], ["id", "y"], id="merge-without-its-set-items",
    ),
    pytest.param(
        "MATCH (a:A) RETURN a.x UNION MATCH (b:B) RETURN b.y",
        ["A", "B"], [], ["x", "y"], id="union",
    ),
    pytest.param(
        "MATCH (a:A) RETURN a.x UNION ALL MATCH (b:B) RETURN b.y UNION ALL MATCH (c:C)-[:T]->() RETURN c.z",
        ["A", "B", "C"], ["T"], ["x", "y", "z"], id="union-all-three-parts",
    ),
    pytest.param(
        "CALL { MATCH (m:M)-[:R]->(k:K) WHERE k.w = 1 RETURN m.v AS v } RETURN v",
        ["K", "M"], ["R"], ["v", "w"], id="call-subquery",
    ),
    pytest.param(
        "CALL { MATCH (a:A) RETURN a.x AS v UNION MATCH (b:B)-[:R]->() RETURN b.y AS v } RETURN v",
        ["A", "B"], ["R"], ["x", "y"], id="call-subquery-union",
    ),
    pytest.param(
        "MATCH (n:A) WHERE n.a = 1 CREATE (n)-[:S]->(:C {c: 1}) WITH n "
        "MATCH (n)-[:R]->(m:B) WHERE m.q = 1 WITH m RETURN m.p",
        ["A", "B", "C"], ["R", "S"], ["a", "c", "p", "q"], id="clauses-around-with",
    ),
    pytest.param(
        "MATCH (n:A) WHERE COUNT { MATCH (n)-[:R]->(m:B {bp: 1}) WHERE m.w > 0 RETURN m.v } > 0 RETURN n",
        ["A"], [], ["bp", "v", "w"], id="count-subquery-keys-only",
    ),
    pytest.param(
        "MATCH (n:A) RETURN COLLECT { MATCH (n)-[:R]->(m:B) WHERE m.w = 1 RETURN m.v } AS c",
        ["A"], [], ["v", "w"], id="collect-subquery-keys-only",
    ),
    pytest.param(
        "MATCH (n:A) RETURN [(n)-[:R]->(m:B {bp: 1}) WHERE m.k = 1 | m.v] AS x",
        ["A"], [], ["k", "v"], id="pattern-comprehension-without-its-pattern",
    ),
    pytest.param(
        "MATCH (n:A) WHERE EXISTS { (n)-[:R]->(m:B {q: 1}) } RETURN n",
        ["A"], [], [], id="exists-pattern-gives-nothing",
    ),
    pytest.param(
        "MATCH (n:A) CALL db.stats(n.x) YIELD y RETURN y.z",
        ["A"], [], ["z"], id="return-after-procedure-call",
    ),
]


@pytest.mark.parametrize("query, labels, rel_types, properties", COLLECTED)
def test_places_that_give_names(query, labels, rel_types, properties):
    assert names(query) == (labels, rel_types, properties)


# Every name written in these places would be reported if the place were read.
NOT_LOOKED_AT = [
    pytest.param(
        "MATCH (n:A) WITH n.x AS x, n ORDER BY n.o SKIP n.s LIMIT n.l WHERE n.w = 1 RETURN x",
        ["A"], [], id="with-items-order-skip-limit-where",
    ),
    pytest.param("MATCH (n:A) RETURN n.x ORDER BY n.y SKIP n.s LIMIT n.l", ["A"], ["x"], id="return-order-skip-limit"),
    pytest.param("MATCH (n:A) RETURN *", ["A"], [], id="return-star"),
    pytest.param("MATCH (n:A) SET n.x = n.y, n:B, n += {m: n.z}", ["A"], [], id="set"),
    pytest.param("MATCH (n:A) REMOVE n.y, n:C", ["A"], [], id="remove"),
    pytest.param("MATCH (n:A) DETACH DELETE n, n.x", ["A"], [], id="delete"),
    pytest.param("MATCH (n:A) FOREACH (x IN n.list | CREATE (:B {p: x.q})-[:R]->(:C))", ["A"], [], id="foreach"),
    pytest.param("UNWIND $rows AS r UNWIND r.items AS i MATCH (n:A) RETURN n", ["A"], [], id="unwind"),
    pytest.param("MATCH (n:A) CALL db.stats(n.x, {k: n.y}) YIELD y RETURN y", ["A"], [], id="procedure-arguments"),
    pytest.param("CALL db.labels() YIELD label", [], [], id="lone-procedure-call"),
    pytest.param("MATCH (a:A)-[r:KNOWS {since: 2020}]->(b) RETURN a", ["A"], [], id="relationship-map"),
    pytest.param("MATCH (n:A $props) RETURN n", ["A"], [], id="node-parameter"),
    pytest.param("MATCH p = (a)-[r*1..3]->(b) RETURN p, a, r, b", [], [], id="variables"),
]


@pytest.mark.parametrize("query, labels, properties", NOT_LOOKED_AT)
def test_places_that_are_not_looked_at(query, labels, properties):
    found_labels, _, found_properties = names(query)
    assert (found_labels, found_properties) == (labels, properties)


# RETURN expression -> property keys; no expression gives labels or types.
EXPRESSIONS = [
    ("n.a.b", ["a", "b"]),
    ("$p.x, {a: 1}.b", ["b", "x"]),
    ("n.a[n.i], n.b[n.f..n.t], n.c[..n.u]", ["a", "b", "c", "f", "i", "t", "u"]),
    ("NOT n.a, -n.b, n.c IS NULL, n.d IS NOT NULL", ["a", "b", "c", "d"]),
    ("n.a OR n.b XOR n.c AND n.d", ["a", "b", "c", "d"]),
    ("n.a = n.b, n.c <> n.d, n.e < n.f <= n.g, n.h > n.i >= n.j, n.k =~ n.l", list("abcdefghijkl")),
    ("n.a IN n.b, n.c STARTS WITH n.d, n.e ENDS WITH n.f, n.g CONTAINS n.h", list("abcdefgh")),
    ("n.a + n.b - n.c * n.d / n.e % n.f ^ n.g", list("abcdefg")),
    ("[n.a, [n.b]], {k: n.c}", ["a", "b", "c"]),
    ("toUpper(n.a), count(DISTINCT n.b), count(*)", ["a", "b"]),
    ("CASE n.s WHEN n.w THEN n.t ELSE n.e END, CASE WHEN n.v THEN n.u END", ["e", "s", "t", "u", "v", "w"]),
    ("[x IN n.l WHERE x.p | x.q], [y IN n.m]", ["l", "m", "p", "q"]),
    ("all(x IN n.a WHERE x.b), any(x IN n.c WHERE x.d), none(x IN n.e WHERE x.f), single(x IN n.g)", list("abcdefg")),
    ("reduce(s = n.a, x IN n.b | s + x.c)", []),
    ("shortestPath((n)-[:R*]->(m:B {k: n.z}))", []),
    ("EXISTS { (n)-[:R]->(m:B {q: 1}) }", []),
    ("COUNT { MATCH (m:B {bp: 1})-[:R]->() WHERE m.w > 0 RETURN m.v }", ["bp", "v", "w"]),
    ("COLLECT { MATCH (m:B) RETURN m.v UNION MATCH (o:C) RETURN o.u }", ["u", "v"]),
    ("n, 1, 1.5, 'n.a', true, null, $p", []),
]


@pytest.mark.parametrize("expression, properties", EXPRESSIONS)
def test_expressions_give_property_keys_only(expression, properties):
    assert names(f"MATCH (n) RETURN {expression}") == ([], [], properties)


def test_names_are_distinct_and_sorted_by_bytes():
    labels, rel_types, properties = names(
        "MATCH (n:Person:actor:Person:`É`:_x:`b c`)-[:R|S|R]->(m:Person) "
        "WHERE n.b = 1 AND COUNT { MATCH (o {b: 1}) RETURN o.a } > 0 "
        "CREATE (:actor {b: 2})-[:S]->(:Z) "
        "RETURN n.a, n.b, n.B"
    )
    # Upper case before "_", before "`", before lower case, before non-ASCII.
    assert labels == ["Person", "Z", "_x", "`b c`", "`É`", "actor"]
    assert rel_types == ["R", "S"]
    assert properties == ["B", "a", "b"]


def test_backticked_names_are_kept_as_written():
    labels, rel_types, properties = names(
        "MATCH (n:`My Label`)-[:`HAS REL`]->(m:Plain) RETURN n.`the key`, n.x, n.`x`"
    )
    assert labels == ["Plain", "`My Label`"]
    assert rel_types == ["`HAS REL`"]
    # A backticked and a plain spelling are different names.
    assert properties == ["`the key`", "`x`", "x"]


def test_letter_case_is_kept():
    assert names("match (n:movie)-[:acted_in]->(m:Movie) return n.Name, n.name") == (
        ["Movie", "movie"], ["acted_in"], ["Name", "name"]
    )


def test_valid_result_object():
    info = parse_query("MATCH (p:Person)-[:ACTED_IN]->(m:Movie) RETURN p.name")
    assert type(info) is QueryInfo
    assert info.is_valid is True
    assert bool(info) is True
    assert repr(info) == (
        'QueryInfo(is_valid=true, labels=["Movie", "Person"], rel_types=["ACTED_IN"], '
        'properties=["name"], errors=[])'
    )


def test_lists_are_new_on_every_read():
    info = parse_query("MATCH (n:A)-[:R]->() RETURN n.x")
    for attribute in ("labels_used", "rel_types_used", "properties_used", "errors"):
        first = getattr(info, attribute)
        assert type(first) is list
        assert getattr(info, attribute) is not first
        first.append("changed")
        assert "changed" not in getattr(info, attribute)


def test_attributes_are_read_only_and_documented():
    info = parse_query("RETURN 1")
    docs = {
        "is_valid": "True if the query is syntactically valid.",
        "errors": "Syntax error messages (empty if valid).",
        "labels_used": "Node labels referenced in the query.",
        "rel_types_used": "Relationship types referenced in the query.",
        "properties_used": 'Property keys accessed in the query (e.g. ``["name", "age"]``).',
    }
    for attribute, doc in docs.items():
        assert getattr(QueryInfo, attribute).__doc__ == doc
        with pytest.raises(AttributeError):
            setattr(info, attribute, [])


def test_representation_escapes_names():
    info = parse_query('MATCH (n:`a"b\\c`) RETURN n.`t\tu`')
    assert info.labels_used == ['`a"b\\c`']
    assert repr(info) == (
        'QueryInfo(is_valid=true, labels=["`a\\"b\\\\c`"], rel_types=[], '
        'properties=["`t\\tu`"], errors=[])'
    )


# The one error is "Parse error: " and the grammar's six-line report.
FAILURES = [
    (
        "MATCH (n RETURN n",
        " --> 1:10\n  |\n1 | MATCH (n RETURN n\n  |          ^---\n  |\n  = expected node_labels or properties",
    ),
    ("", " --> 1:1\n  |\n1 | \n  | ^---\n  |\n  = expected statement"),
    (
        "MATCH (a)\n-[r:]->(b) RETURN a",
        " --> 2:5\n  |\n2 | -[r:]->(b) RETURN a\n  |     ^---\n  |\n  = expected rel_type_name",
    ),
    (
        "MATCH (n) RETURN n;;",
        " --> 1:20\n  |\n1 | MATCH (n) RETURN n;;\n  |                    ^---\n  |\n  = expected EOI",
    ),
]


@pytest.mark.parametrize("query, report", FAILURES)
def test_failure_gives_one_error_and_no_names(query, report):
    info = parse_query(query)
    assert info.is_valid is False
    assert bool(info) is False
    assert info.errors == ["Parse error: " + report]
    assert len(report.split("\n")) == 6
    assert (info.labels_used, info.rel_types_used, info.properties_used) == ([], [], [])


def test_failure_representation():
    info = parse_query("MATCH (n RETURN n")
    assert repr(info) == (
        "QueryInfo(is_valid=false, labels=[], rel_types=[], properties=[], "
        'errors=["Parse error:  --> 1:10\\n  |\\n1 | MATCH (n RETURN n\\n  |          ^---\\n'
        '  |\\n  = expected node_labels or properties"])'
    )


def test_failure_keeps_names_of_a_valid_prefix_out():
    # The pattern before the error is well formed, yet nothing is reported.
    info = parse_query("MATCH (n:Person {name: 'x'})-[:KNOWS]->(m) RETURN m.age +")
    assert not info.is_valid
    assert (info.labels_used, info.rel_types_used, info.properties_used) == ([], [], [])


def test_query_by_keyword_and_trailing_semicolon():
    assert parse_query(query="MATCH (n:A) RETURN n.x;").properties_used == ["x"]


class Text(str):
    pass


def test_str_subclass_is_accepted():
    assert parse_query(Text("MATCH (n:A) RETURN n")).labels_used == ["A"]


BAD_CALLS = [
    pytest.param((42,), {}, "argument 'query': 'int' object cannot be cast as 'str'", id="int"),
    pytest.param((None,), {}, "argument 'query': 'NoneType' object cannot be cast as 'str'", id="none"),
    pytest.param((b"RETURN 1",), {}, "argument 'query': 'bytes' object cannot be cast as 'str'", id="bytes"),
    pytest.param((["RETURN 1"],), {}, "argument 'query': 'list' object cannot be cast as 'str'", id="list"),
    pytest.param((), {}, "parse_query() missing 1 required positional argument: 'query'", id="missing"),
    pytest.param(("RETURN 1", "x"), {}, "parse_query() takes 1 positional argument but 2 were given", id="two"),
    pytest.param((), {"q": "RETURN 1"}, "parse_query() got an unexpected keyword argument 'q'", id="keyword"),
]


@pytest.mark.parametrize("args, kwargs, message", BAD_CALLS)
def test_wrong_arguments_raise_type_error(args, kwargs, message):
    with pytest.raises(TypeError) as raised:
        parse_query(*args, **kwargs)
    assert str(raised.value) == message


def test_text_that_is_not_utf8_encodable_raises():
    with pytest.raises(UnicodeEncodeError):
        parse_query("MATCH (n:\ud800) RETURN n")


def test_function_object():
    assert parse_query.__name__ == "parse_query"
    assert parse_query.__text_signature__ == "(query)"
    assert parse_query.__doc__.startswith(
        "Parse a Cypher query and return structural information without requiring a schema.\n\nExample::\n"
    )


def test_long_flat_chains_on_a_small_stack(run_python):
    # Each chain is flat in the text but hundreds of thousands deep in the tree; the walk
    # must go down it on a worker-sized 2 MiB stack. A fresh interpreter keeps
    # a stack overflow from taking the test run down with it.
    result = run_python(
        """
        import threading
        from tarvolin import parse_query

        # Deep enough that one stack frame per operand would not fit.
        n = 250000
        cases = {
            "or": ("MATCH (n) WHERE " + " OR ".join(["n.a"] * (n - 1)) + " OR n.b RETURN n", ["a", "b"]),
            "add": ("MATCH (n) RETURN " + " + ".join(["n.a"] * n), ["a"]),
            "compare": ("MATCH (n) RETURN " + " < ".join(["n.a"] * n), ["a"]),
            "property": ("MATCH (n) RETURN n" + ".a" * n, ["a"]),
            "subscript": ("MATCH (n) RETURN n.a" + "[n.i]" * n, ["a", "i"]),
            "not": ("MATCH (n) RETURN " + "NOT " * n + "n.a", ["a"]),
            # Wide rather than deep.
            "list": ("MATCH (n) RETURN [" + ", ".join(["n.a"] * 30000) + "]", ["a"]),
            "pattern": ("MATCH (a:A)" + "-[:R]->(:B {k: 1})" * 30000 + " RETURN a", ["k"]),
        }
        results = {}

        def run():
            for name, (query, expected) in cases.items():
                info = parse_query(query)
                results[name] = info.is_valid and info.properties_used == expected

        threading.stack_size(2 * 1024 * 1024)
        worker = threading.Thread(target=run)
        worker.start()
        worker.join()
        print(sorted(name for name, ok in results.items() if ok))
        """
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.split("\n")[0] == str(
        sorted(["or", "add", "compare", "property", "subscript", "not", "list", "pattern"])
    )
