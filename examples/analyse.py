"""Schema-free query analysis: which labels, relationship types and property
keys a query uses, and the syntax-error report of one that does not parse."""

from tarvolin import parse_query

QUERIES = [
    "MATCH (p:Person)-[:ACTED_IN]->(m:Movie) WHERE m.released > 2000 RETURN p.name, m.title",
    "MATCH (a:Person) RETURN a.name UNION MATCH (d:Director)-[:DIRECTED]->(:Movie) RETURN d.name",
    "CREATE (g:Genre {name: 'Drama'})",
    # Inside a COUNT subquery only property keys are reported: released is
    # listed, ACTED_IN and Movie are not.
    "MATCH (p:Person) WHERE COUNT { MATCH (p)-[:ACTED_IN]->(m:Movie) WHERE m.released < 1990 } > 2 RETURN p",
    # A missing closing parenthesis.
    "MATCH (p:Person RETURN p.name",
]


def main():
    for query in QUERIES:
        info = parse_query(query)
        print(query)
        if info:
            print("   labels:    ", info.labels_used)
            print("   rel types: ", info.rel_types_used)
            print("   properties:", info.properties_used)
        else:
            print("   does not parse:")
            print("   " + info.errors[0].replace("\n", "\n   "))
        print()
    print(repr(parse_query(QUERIES[0])))


if __name__ == "__main__":
    main()
