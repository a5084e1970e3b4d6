import pytest

from tarvolin import Schema

EMPTY = {
    "to_prompt": "Graph Schema\n============\n\nNodes\n-----\n\nRelationships\n-------------\n",
    "to_markdown": (
        "### Nodes\n\n| Label | Properties |\n|---|---|\n\n"
        "### Relationships\n\n| Type | Source → Target | Properties |\n|---|---|---|\n"
    ),
    "to_cypher_context": "// Node labels and their properties\n\n// Relationship types\n",
}

RENDERINGS = list(EMPTY)


def test_prompt(movies):
    assert movies.to_prompt() == (
        "Graph Schema\n============\n\nNodes\n-----\n"
        "  :City\n"
        "  :Person" + " " * 22 + "age, name\n"
        "\nRelationships\n-------------\n"
        "  :LIVES_IN" + " " * 20 + "(Person)-->(City)\n"
        "  :WORKS_FOR" + " " * 19 + "(Person)-->(Company)   role, since\n"
    )


def test_markdown(movies):
    assert movies.to_markdown() == (
        "### Nodes\n\n| Label | Properties |\n|---|---|\n"
        "| :City | — |\n"
        "| :Person | age, name |\n"
        "\n### Relationships\n\n| Type | Source → Target | Properties |\n|---|---|---|\n"
        "| :LIVES_IN | :Person → :City | — |\n"
        "| :WORKS_FOR | :Person → :Company | role, since |\n"
    )


def test_cypher_context(movies):
    assert movies.to_cypher_context() == (
        "// Node labels and their properties\n"
        "(:City)\n"
        "(:Person {age, name})\n"
        "\n// Relationship types\n"
        "(:Person)-[:LIVES_IN]->(:City)\n"
        "(:Person)-[:WORKS_FOR {role, since}]->(:Company)\n"
    )


@pytest.mark.parametrize("method", RENDERINGS)
def test_empty_schema(method):
    assert getattr(Schema({}, {}), method)() == EMPTY[method]


@pytest.mark.parametrize("method", RENDERINGS)
def test_relationship_header_without_types(method):
    text = getattr(Schema({"A": ["x"]}, {}), method)()
    tail = EMPTY[method].split("\n\n")[-1] if method != "to_markdown" else "|---|---|---|\n"
    assert text.endswith(tail)
    assert text.count("Relationship") == 1


@pytest.mark.parametrize("method", RENDERINGS)
def test_output_depends_on_content_only(method):
    a = Schema(
        {"B": ["y", "x"], "A": [], "É": ["é"]},
        {"S": ("A", "B", ["q", "p"]), "R": ("B", "A", [])},
    )
    b = Schema(
        {"É": ["é"], "A": [], "B": ["x", "y", "x"]},
        {"R": ("B", "A", []), "S": ("A", "B", ("p", "q"))},
    )
    assert getattr(a, method)() == getattr(b, method)()
    assert getattr(a.merge(Schema({}, {})), method)() == getattr(a, method)()


@pytest.mark.parametrize(
    "name, padding",
    [
        ("L" * 25, 3),  # one space of padding, two of separation
        ("L" * 26, 2),
        ("L" * 30, 2),
        ("é" * 20, 8),  # padded by characters, not bytes
        ("😀" * 25, 3),
        ("e\u0301" * 13, 2),  # 26 scalar values
    ],
)
def test_prompt_padding(name, padding):
    prompt = Schema({name: ["p"], "Bare": []}, {name: ("A", "B", []), "T": ("A", "B", ["q"])}).to_prompt()
    lines = prompt.split("\n")
    assert f"  :{name}" + " " * padding + "p" in lines
    assert f"  :{name}" + " " * padding + "(A)-->(B)" in lines
    assert "  :T" + " " * 27 + "(A)-->(B)   q" in lines
    # A label without properties carries no trailing spaces.
    assert "  :Bare" in lines


def test_property_lists_sort_by_bytes():
    schema = Schema({"P": ["name", "Age", "age"]}, {"R": ("P", "P", ["b", "B", "a"])})
    assert "  :P" + " " * 27 + "Age, age, name\n" in schema.to_prompt()
    assert "| :P | Age, age, name |\n" in schema.to_markdown()
    assert "(:P)-[:R {B, a, b}]->(:P)\n" in schema.to_cypher_context()


def test_names_are_written_unchanged():
    odd = "a|b}c\nd"
    schema = Schema({odd: [odd]}, {odd: (odd, "Ghost", [])})
    assert f"| :{odd} | {odd} |\n" in schema.to_markdown()
    assert f"| :{odd} | :{odd} → :Ghost | — |\n" in schema.to_markdown()
    assert f"(:{odd} {{{odd}}})\n" in schema.to_cypher_context()
    assert f"(:{odd})-[:{odd}]->(:Ghost)\n" in schema.to_cypher_context()
    assert f"({odd})-->(Ghost)\n" in schema.to_prompt()


@pytest.mark.parametrize("method", RENDERINGS)
def test_renderings_take_no_arguments(movies, method):
    with pytest.raises(TypeError) as raised:
        getattr(movies, method)(1)
    assert str(raised.value) == f"Schema.{method}() takes no arguments (1 given)"


@pytest.mark.parametrize(
    "method, summary",
    [
        ("to_prompt", "Return a human-readable, LLM-friendly representation of the schema."),
        ("to_markdown", "Return the schema formatted as a Markdown table."),
        ("to_cypher_context", "Return the schema as inline Cypher patterns."),
    ],
)
def test_rendering_docs(method, summary):
    function = getattr(Schema, method)
    assert function.__text_signature__ == "($self)"
    assert function.__doc__.startswith(summary + "\n\n")
