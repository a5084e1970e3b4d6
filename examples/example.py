"""A tour of tarvolin: a graph schema read from JSON and shown three ways,
then queries of the kind a language model writes checked against it."""

from tarvolin import Schema, Tarvolin

SCHEMA_JSON = """
{
  "nodes": {
    "Person": ["name", "born"],
    "Movie": ["title", "released"],
    "Genre": []
  },
  "relationships": {
    "ACTED_IN": ["Person", "Movie", ["roles"]],
    "DIRECTED": ["Person", "Movie", []],
    "IN_GENRE": ["Movie", "Genre", []]
  }
}
"""

GENERATED_QUERIES = [
    # Fits the schema.
    "MATCH (p:Person)-[:ACTED_IN]->(m:Movie) WHERE m.released > 2000 RETURN p.name, m.title",
    # A misspelt label: the corrected query puts the schema's label in.
    "MATCH (p:Persn)-[:DIRECTED]->(m:Movie) RETURN p.name",
    # The relationship drawn the wrong way round.
    "MATCH (m:Movie)-[:ACTED_IN]->(p:Person) RETURN p.name",
    # Does not parse: the closing parenthesis is missing.
    "MATCH (p:Person RETURN p",
    # Valid, but with a warning.
    "MATCH (n) RETURN n LIMIT 10",
]


def show_validation(schema):
    validator = Tarvolin(schema)
    for query, result in zip(GENERATED_QUERIES, validator.validate_batch(GENERATED_QUERIES)):
        print(query)
        print("  ", repr(result))
        for d in result.diagnostics:
            where = f" at {d.position_line}:{d.position_col}" if d.position_line is not None else ""
            print(f"   {d.code} {d.code_name} ({d.severity}{where})")
            print("     " + d.message.replace("\n", "\n     "))
        if result.fixed_query is not None:
            print("   corrected:", result.fixed_query)
        print()
    # Results also come as plain data.
    print(validator.validate(GENERATED_QUERIES[1]).to_json())


def main():
    schema = Schema.from_json(SCHEMA_JSON)
    print(repr(schema))
    print()

    print("--- prompt ---")
    print(schema.to_prompt())
    print("--- Markdown ---")
    print(schema.to_markdown())
    print("--- Cypher context ---")
    print(schema.to_cypher_context())

    print("--- validation ---")
    show_validation(schema)


if __name__ == "__main__":
    main()
