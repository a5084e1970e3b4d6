"""Random Cypher queries drawn from a graph schema, reproducible from a seed."""

from tarvolin import CypherGenerator, Schema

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


def main():
    schema = Schema.from_json(SCHEMA_JSON)

    # The same seed and the same calls give the same queries on every run.
    generator = CypherGenerator(schema, seed=42)
    print("--- one query of each type ---")
    for query_type in CypherGenerator.supported_types():
        print(f"{query_type:20} {generator.generate(query_type)}")

    print("--- a batch of five relationship matches ---")
    for query in generator.generate_batch("match_relationship", 5):
        print(query)

    print("--- a second generator with the same seed starts alike ---")
    again = CypherGenerator(schema, seed=42)
    print(again.generate("match_return"))


if __name__ == "__main__":
    main()
