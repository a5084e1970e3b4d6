"""A tour of tarvolin: a graph schema read from JSON and shown three ways."""

from tarvolin import Schema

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
    print(repr(schema))
    print()

    print("--- prompt ---")
    print(schema.to_prompt())
    print("--- Markdown ---")
    print(schema.to_markdown())
    print("--- Cypher context ---")
    print(schema.to_cypher_context())


if __name__ == "__main__":
    main()
