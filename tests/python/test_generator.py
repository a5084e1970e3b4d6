import pytest

from tarvolin import CypherGenerator, Schema

TYPES = [
    "match_return",
    "match_where_return",
    "create",
    "merge",
    "aggregation",
    "match_relationship",
    "create_relationship",
    "match_set",
    "match_delete",
    "with_chain",
    "distinct_return",
    "order_by",
    "unwind",
]

# One seeded generator called once with every type, in the order above.
SEED_42_RUN = [
    "MATCH (n:Person) RETURN n LIMIT 50",
    'MATCH (n:Person) WHERE n.name = "Alice" RETURN n.name',
    "CREATE (n:Movie {released: true, title: 55}) RETURN n",
    "MERGE (n:Movie {title: 17}) RETURN n",
    "MATCH (n:Person) RETURN count(n.name) AS result",
    "MATCH (a:Person)-[r:ACTED_IN]->(b:Movie) RETURN a, r, b",
    "MATCH (a:Person),(b:Movie) CREATE (a)-[r:ACTED_IN]->(b) RETURN r",
    'MATCH (n:Movie) SET n.title = "Neo4j" RETURN n',
    "MATCH (n:Movie) DETACH DELETE n",
    "MATCH (n:Person) WITH n.name AS val RETURN count(*)",
    "MATCH (n:Movie) RETURN DISTINCT n.title",
    "MATCH (n:Person) RETURN n ORDER BY n.age DESC",
    "MATCH (n:Person) UNWIND n.age AS item RETURN item",
]


@pytest.fixture
def cinema():
    # Insertion order differs from the sorted order the generator draws by.
    return Schema(
        {"Person": ["name", "age"], "Movie": ["title", "released"]},
        {"ACTED_IN": ("Person", "Movie", ["role"])},
    )


def draws(generator, count=40):
    """A long enough run of one type to tell two random states apart."""
    return [generator.generate("match_return") for _ in range(count)]


class Index:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


@pytest.mark.parametrize(
    "make",
    [
        lambda s: CypherGenerator(s, 42),
        lambda s: CypherGenerator(schema=s, seed=42),
        lambda s: CypherGenerator(s, seed=Index(42)),
    ],
    ids=["positional", "keywords", "index-protocol"],
)
def test_seed_42_run_over_every_type(cinema, make):
    generator = make(cinema)
    assert [generator.generate(t) for t in TYPES] == SEED_42_RUN


def test_seed_7_without_labels_uses_the_fallback_label():
    generator = CypherGenerator(Schema({}, {}), 7)
    assert generator.generate("match_return") == "MATCH (n:Node) RETURN n LIMIT 9"


def test_generator_keeps_its_own_schema(cinema):
    generator = CypherGenerator(cinema, 42)
    del cinema
    assert generator.generate("match_return") == SEED_42_RUN[0]


def test_unseeded_generators_draw_from_fresh_states(cinema):
    first = CypherGenerator(cinema)
    second = CypherGenerator(cinema, None)
    assert draws(first) != draws(second)


@pytest.mark.parametrize("query_type", TYPES)
def test_batch_equals_single_calls(cinema, query_type):
    batch = CypherGenerator(cinema, 42)
    single = CypherGenerator(cinema, 42)
    got = batch.generate_batch(query_type, 30)
    assert type(got) is list
    assert got == [single.generate(query_type) for _ in range(30)]
    # The batch advanced the state exactly as the single calls did.
    assert draws(batch) == draws(single)


def test_batch_takes_keywords_and_continues_the_sequence(cinema):
    generator = CypherGenerator(cinema, 3)
    mixed = [generator.generate("create")]
    mixed += generator.generate_batch(n=4, query_type="unwind")
    mixed += generator.generate_batch("merge", 0)
    mixed.append(generator.generate("order_by"))
    reference = CypherGenerator(cinema, 3)
    expected = [reference.generate(t) for t in ["create"] + ["unwind"] * 4 + ["order_by"]]
    assert mixed == expected


@pytest.mark.parametrize(
    "query_type", ["unknown_kind", "Match_Return", "match_return ", " match_return", "", "match-return"]
)
def test_unknown_type_raises_and_draws_nothing(cinema, query_type):
    generator = CypherGenerator(cinema, 42)
    message = f"Generator error: Unknown query type: {query_type}"
    # An empty batch does not look at the type at all.
    assert generator.generate_batch(query_type, 0) == []
    for call in (lambda: generator.generate(query_type), lambda: generator.generate_batch(query_type, 3)):
        with pytest.raises(ValueError) as raised:
            call()
        assert raised.value.args == (message,)
    assert [generator.generate(t) for t in TYPES] == SEED_42_RUN


def test_unknown_type_text_is_kept_exactly(cinema):
    generator = CypherGenerator(cinema, 1)
    with pytest.raises(ValueError) as raised:
        generator.generate("vérifier {} \"x\"")
    assert str(raised.value) == 'Generator error: Unknown query type: vérifier {} "x"'


def missing(name, *params):
    names = " and ".join(f"'{p}'" for p in params)
    plural = "s" if len(params) > 1 else ""
    return f"{name}() missing {len(params)} required positional argument{plural}: {names}"


NEW = "CypherGenerator.__new__"
GENERATE = "CypherGenerator.generate"
BATCH = "CypherGenerator.generate_batch"

# (call on generator g and schema s, exception type, exact message or a
# prefix ending in "..."; None: any message without an argument prefix)
ARGUMENT_ERRORS = [
    (lambda g, s: CypherGenerator(), TypeError, missing(NEW, "schema")),
    (lambda g, s: CypherGenerator(s, 1, 2), TypeError,
     f"{NEW}() takes from 1 to 2 positional arguments but 3 were given"),
    (lambda g, s: CypherGenerator(s, schema=s), TypeError,
     f"{NEW}() got multiple values for argument 'schema'"),
    (lambda g, s: CypherGenerator(s, sed=1), TypeError,
     f"{NEW}() got an unexpected keyword argument 'sed'"),
    (lambda g, s: CypherGenerator({}, 1), TypeError,
     "argument 'schema': 'dict' object cannot be cast as 'Schema'"),
    # The schema is converted before the seed.
    (lambda g, s: CypherGenerator(None, 1.5), TypeError, "argument 'schema': ..."),
    (lambda g, s: CypherGenerator(s, -1), OverflowError, "can't convert negative int to unsigned"),
    (lambda g, s: CypherGenerator(s, 2**64), OverflowError, "int too big to convert"),
    (lambda g, s: CypherGenerator(s, 1.5), TypeError, "argument 'seed': ..."),
    (lambda g, s: CypherGenerator(s, "42"), TypeError, "argument 'seed': ..."),
    (lambda g, s: g.generate(), TypeError, missing(GENERATE, "query_type")),
    (lambda g, s: g.generate("create", "merge"), TypeError,
     f"{GENERATE}() takes 1 positional argument but 2 were given"),
    (lambda g, s: g.generate(kind="create"), TypeError,
     f"{GENERATE}() got an unexpected keyword argument 'kind'"),
    (lambda g, s: g.generate(b"create"), TypeError,
     "argument 'query_type': 'bytes' object cannot be cast as 'str'"),
    (lambda g, s: g.generate(["create"]), TypeError, "argument 'query_type': ..."),
    (lambda g, s: g.generate("\ud800"), UnicodeEncodeError, None),
    (lambda g, s: g.generate_batch("create"), TypeError, missing(BATCH, "n")),
    (lambda g, s: g.generate_batch(), TypeError, missing(BATCH, "query_type", "n")),
    (lambda g, s: g.generate_batch("create", 1, 2), TypeError,
     f"{BATCH}() takes 2 positional arguments but 3 were given"),
    (lambda g, s: g.generate_batch(3, "create"), TypeError, "argument 'query_type': ..."),
    (lambda g, s: g.generate_batch("create", -1), OverflowError, None),
    (lambda g, s: g.generate_batch("create", 2**64), OverflowError, None),
    (lambda g, s: g.generate_batch("create", 1.5), TypeError, "argument 'n': ..."),
    (lambda g, s: g.generate_batch("create", "3"), TypeError, "argument 'n': ..."),
    # The type is converted before the count.
    (lambda g, s: g.generate_batch(None, -1), TypeError, "argument 'query_type': ..."),
]


@pytest.mark.parametrize("call, error, message", ARGUMENT_ERRORS)
def test_argument_errors_leave_the_state_unchanged(cinema, call, error, message):
    generator = CypherGenerator(cinema, 42)
    with pytest.raises(error) as raised:
        call(generator, cinema)
    text = str(raised.value)
    if message is None:
        assert not text.startswith("argument "), text
    elif message.endswith("..."):
        assert text.startswith(message[:-3]), text
    else:
        assert text == message
    assert [generator.generate(t) for t in TYPES] == SEED_42_RUN


@pytest.mark.parametrize("n", [2**56, 2**62, 2**63, 2**64 - 1])
def test_unreservable_batch_raises_memory_error_before_any_draw(cinema, n):
    generator = CypherGenerator(cinema, 42)
    with pytest.raises(MemoryError):
        generator.generate_batch("match_return", n)
    assert [generator.generate(t) for t in TYPES] == SEED_42_RUN


def test_supported_types_on_class_and_instance(cinema):
    generator = CypherGenerator(cinema, 1)
    listed = CypherGenerator.supported_types()
    assert listed == TYPES
    listed.clear()
    assert generator.supported_types() == TYPES
    assert CypherGenerator.supported_types() is not CypherGenerator.supported_types()
    # Listing the types reads nothing of the random state.
    assert draws(generator) == draws(CypherGenerator(cinema, 1))


def test_representation_and_members(cinema):
    for generator in (CypherGenerator(cinema, 1), CypherGenerator(Schema({}, {}))):
        assert repr(generator) == "CypherGenerator()"
    with pytest.raises(AttributeError):
        generator.seed = 1
    assert CypherGenerator.generate.__text_signature__ == "($self, query_type)"
    assert CypherGenerator.generate_batch.__text_signature__ == "($self, query_type, n)"
    assert CypherGenerator.supported_types.__text_signature__ == "()"
    doc = CypherGenerator.generate_batch.__doc__
    assert doc.startswith("Generate *n* queries of the given type in a single call.")
    for part in (
        "One of the types returned by :meth:`supported_types`.",
        "Number of queries to generate.",
        "list[str]",
        "Generated Cypher query strings.",
        "ValueError",
    ):
        assert part in doc
