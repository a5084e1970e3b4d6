MATCH (p:Person) RETURN p.name LIMIT 10
MATCH (p:Person {name: 'Tom Hanks'}) RETURN p
MATCH (p:Person)-[:ACTED_IN]->(m:Movie) WHERE m.released > 2000 RETURN p.name, m.title ORDER BY m.released DESC
MATCH (p:Person)-[:DIRECTED]->(m:Movie) RETURN p.name AS director, count(m) AS movies ORDER BY movies DESC LIMIT 5
MATCH (m:Movie)-[:IN_GENRE]->(g:Genre {name: 'Comedy'}) RETURN m.title, m.released ORDER BY m.released
MATCH (a:Person)-[:KNOWS]->(b:Person)-[:KNOWS]->(c:Person) WHERE a <> c AND NOT EXISTS { (a)-[:KNOWS]->(c) } RETURN a.name, c.name LIMIT 20
MATCH (a:Person)-[:KNOWS*1..3]-(b:Person {name: $name}) RETURN DISTINCT a.name
MATCH p = shortestPath((a:Person {name: 'Alice'})-[:KNOWS*]-(b:Person {name: 'Bob'})) RETURN length(p) AS hops, [n IN nodes(p) | n.name] AS path
MATCH (c:Customer)-[:PLACED]->(o:`Order`)-[:INCLUDES]->(pr:Product) RETURN c.name, sum(pr.price) AS total ORDER BY total DESC LIMIT 10
MATCH (c:Customer)-[:PLACED]->(o:`Order`) WHERE o.date >= date('2024-01-01') RETURN c.email, count(o) AS orders
MATCH (c:Customer) OPTIONAL MATCH (c)-[:PLACED]->(o:`Order`) RETURN c.name, count(o) AS orders ORDER BY orders
MATCH (pr:Product)<-[:REVIEWED]-(r:Review) WITH pr, avg(r.rating) AS rating WHERE rating >= 4.5 RETURN pr.name, rating ORDER BY rating DESC
MATCH (p:Person)-[:LIVES_IN]->(c:City)-[:LOCATED_IN]->(k:Country) RETURN k.name AS country, count(p) AS people ORDER BY people DESC
MATCH (p:Person)-[:WORKS_AT]->(co:Company) WHERE co.industry = 'Technology' AND p.age < 30 RETURN p.name, co.name
MATCH (p:Person)-[w:WORKS_AT]->(co:Company) WHERE w.since < 2015 RETURN co.name, collect(p.name) AS veterans
MATCH (m:Movie) WHERE m.title CONTAINS 'Star' RETURN m.title, m.tagline
MATCH (m:Movie) WHERE m.title STARTS WITH 'The' AND m.rating IS NOT NULL RETURN m.title, m.rating ORDER BY m.rating DESC SKIP 5 LIMIT 10
MATCH (p:Person) WHERE p.name =~ '(?i)an.*' RETURN p.name
MATCH (p:Person) WHERE p.born IN [1956, 1962, 1970] RETURN p.name, p.born
MATCH (t:Tag)<-[:TAGGED]-(m:Movie) RETURN t.name, count(*) AS uses ORDER BY uses DESC LIMIT 15
UNWIND $names AS name MATCH (p:Person {name: name}) RETURN p
UNWIND range(1, 10) AS i RETURN i, i * i AS square
UNWIND [{name: 'Ann', age: 31}, {name: 'Bo', age: 27}] AS row CREATE (p:Person) SET p = row RETURN p
CREATE (p:Person {name: 'Jane Doe', age: 34, email: 'jane@example.com'}) RETURN p
CREATE (m:Movie {title: 'New Film', released: 2025})-[:IN_GENRE]->(g:Genre {name: 'Drama'})
MATCH (a:Person {name: 'Alice'}), (b:Person {name: 'Bob'}) CREATE (a)-[:KNOWS {since: 2020}]->(b)
MERGE (c:City {name: 'Berlin'}) ON CREATE SET c.created = timestamp() ON MATCH SET c.seen = c.seen + 1 RETURN c
MERGE (p:Person {email: $email}) ON CREATE SET p.name = $name, p.createdAt = datetime() RETURN p
MATCH (p:Person {name: 'Jane Doe'}) SET p.age = 35, p:Employee RETURN p
MATCH (p:Person) WHERE p.age IS NULL SET p.age = 0
MATCH (p:Product {sku: 'A-100'}) SET p += {price: 19.99, stock: 40}
MATCH (p:Person {name: 'Old Name'}) REMOVE p.nickname, p:Temporary
MATCH (r:Review) WHERE r.rating < 1 DELETE r
MATCH (a:Account {id: $id}) DETACH DELETE a
MATCH (o:`Order`) WHERE o.status = 'cancelled' WITH o LIMIT 1000 DETACH DELETE o
MATCH (p:Person) RETURN p.name, CASE WHEN p.age < 18 THEN 'minor' WHEN p.age < 65 THEN 'adult' ELSE 'senior' END AS bracket
MATCH (m:Movie) RETURN m.title, CASE m.rating WHEN 5 THEN 'excellent' WHEN 4 THEN 'good' ELSE 'other' END AS grade
MATCH (p:Person) RETURN p.name, [(p)-[:ACTED_IN]->(m:Movie) | m.title] AS movies
MATCH (p:Person) RETURN p.name, [(p)-[:ACTED_IN]->(m:Movie) WHERE m.released > 2010 | m.title][..5] AS recent
MATCH (p:Person) WITH p, [x IN p.skills WHERE x STARTS WITH 'Py'] AS py RETURN p.name, py
MATCH (o:`Order`) RETURN o.id, reduce(total = 0, item IN o.items | total + item.price * item.qty) AS total
MATCH (p:Person) WHERE all(s IN p.scores WHERE s > 50) RETURN p.name
MATCH (p:Person) WHERE any(tag IN p.tags WHERE tag = 'vip') RETURN p.name, p.tags
MATCH (p:Person) WHERE none(x IN p.flags WHERE x = 'banned') AND single(y IN p.roles WHERE y = 'admin') RETURN p
MATCH (p:Person) WHERE EXISTS { (p)-[:ACTED_IN]->(:Movie) } RETURN p.name
MATCH (p:Person) WHERE NOT EXISTS { (p)-[:DIRECTED]->(:Movie) } RETURN p.name LIMIT 25
MATCH (p:Person) RETURN p.name, COUNT { MATCH (p)-[:KNOWS]->(f:Person) RETURN f } AS friends ORDER BY friends DESC
MATCH (p:Person) RETURN p.name, COLLECT { MATCH (p)-[:ACTED_IN]->(m:Movie) RETURN m.title } AS titles
MATCH (c:Customer) CALL { WITH c MATCH (c)-[:PLACED]->(o:`Order`) RETURN count(o) AS n } RETURN c.name, n
CALL { MATCH (p:Person) RETURN p.name AS name UNION MATCH (c:Company) RETURN c.name AS name } RETURN name ORDER BY name
CALL db.labels() YIELD label RETURN label
CALL db.relationshipTypes() YIELD relationshipType AS type RETURN type ORDER BY type
CALL db.propertyKeys()
CALL apoc.meta.stats() YIELD labels, relTypesCount RETURN labels, relTypesCount
MATCH (p:Person) WITH p.city AS city, count(*) AS n WHERE n > 10 RETURN city, n ORDER BY n DESC
MATCH (m:Movie)<-[r:REVIEWED]-(p:Person) WITH m, avg(r.rating) AS score, count(r) AS reviews WHERE reviews >= 3 RETURN m.title, round(score * 10) / 10 AS score ORDER BY score DESC LIMIT 10
MATCH (p:Person)-[:PURCHASED]->(pr:Product)<-[:PURCHASED]-(other:Person) WHERE p <> other WITH p, other, count(pr) AS shared WHERE shared > 2 RETURN p.name, other.name, shared ORDER BY shared DESC
MATCH (a:Account)-[t:TRANSFERRED*2..4]->(b:Account) WHERE a.id = $from AND b.id = $to RETURN [r IN t | r.amount] AS amounts
MATCH (u:Person)-[:FOLLOWS]->(v:Person) RETURN u.name, size(collect(v)) AS following
MATCH (p:Person) RETURN toUpper(p.name) AS name, toLower(p.email) AS email, coalesce(p.phone, 'n/a') AS phone
MATCH (p:Person) RETURN p.name, p.born, date().year - p.born AS age ORDER BY age DESC LIMIT 3
MATCH (n) RETURN labels(n) AS labels, count(*) AS total ORDER BY total DESC
MATCH ()-[r]->() RETURN type(r) AS rel, count(r) AS total
MATCH (n:Person) WHERE n.name IS NOT NULL RETURN n.name ORDER BY n.name ASC
MATCH (p:Person)-[:ACTED_IN]->(m:Movie)<-[:DIRECTED]-(p) RETURN p.name, m.title
MATCH (g:Genre)<-[:IN_GENRE]-(m:Movie) WITH g, count(m) AS n ORDER BY n DESC LIMIT 3 MATCH (g)<-[:IN_GENRE]-(m2:Movie) RETURN g.name, collect(m2.title)[0..3] AS examples
MATCH (p:Person {name: 'Keanu Reeves'})-[:ACTED_IN]->(m)<-[:ACTED_IN]-(co:Person) RETURN DISTINCT co.name ORDER BY co.name
MATCH (c:Company)<-[:WORKS_AT]-(p:Person)-[:LIVES_IN]->(city:City) RETURN c.name, city.name, count(p) AS staff
MATCH (o:`Order`)-[:SHIPPED_TO]->(c:City {name: 'Paris'}) WHERE o.total > 100.0 RETURN o.id, o.total ORDER BY o.total DESC
MATCH (p:Product) WHERE p.price > 10 AND p.price <= 50 OR p.onSale = true RETURN p.name, p.price
MATCH (p:Product) WHERE p.category IN ['Books', 'Music'] XOR p.price < 5 RETURN p.name
MATCH (c:Customer) WHERE c.email ENDS WITH '@example.com' RETURN count(c)
MATCH (r:Review) RETURN r.rating, count(*) AS n ORDER BY r.rating
MATCH (m:Movie) WITH m ORDER BY m.released DESC LIMIT 10 RETURN collect(m.title) AS latest
MATCH (a:Person), (b:Person) WHERE id(a) < id(b) AND a.email = b.email RETURN a, b
MATCH (p:Person) FOREACH (tag IN p.tags | MERGE (t:Tag {name: tag}) MERGE (p)-[:TAGGED]->(t))
MATCH path = (c:Customer)-[:PLACED]->(:`Order`)-[:INCLUDES]->(:Product) RETURN nodes(path), relationships(path) LIMIT 5
MATCH (a:Person)-[:KNOWS]-(b) WITH a, count(b) AS degree WHERE degree > 100 RETURN a.name, degree
MATCH (c:City) RETURN c.name, point({latitude: c.lat, longitude: c.lon}) AS location
MATCH (p:Person) RETURN p {.name, .age} AS person
MATCH (m:Movie) RETURN m.title, m.released, m.rating * 2 ^ 2 % 7 AS weird
MATCH (p:Person) RETURN -p.balance AS debt, abs(p.balance) AS magnitude
MATCH (p:Person) WHERE p.name <> 'Unknown' RETURN p.name SKIP 10 LIMIT 10
MATCH (a:Account) WHERE a.balance < 0 SET a.flagged = true, a.flaggedAt = datetime() RETURN count(a)
MATCH (p:Person)-[r:RATED]->(m:Movie) WHERE r.stars >= 4 RETURN m.title, count(r) AS fans ORDER BY fans DESC LIMIT 10
MATCH (p:Person) RETURN p.name UNION MATCH (c:Company) RETURN c.name AS name
MATCH (p:Person) RETURN p.name AS name UNION ALL MATCH (c:Customer) RETURN c.name AS name
WITH 'Tom' AS prefix MATCH (p:Person) WHERE p.name STARTS WITH prefix RETURN p.name
WITH [1, 2, 3] AS xs RETURN [x IN xs | x * 10] AS scaled, size(xs) AS n
MATCH (c:Customer {id: $customerId})-[:PLACED]->(o:`Order`) RETURN o ORDER BY o.date DESC LIMIT 1
MATCH (p:Person)-[:ACTED_IN]->(m:Movie) WITH m, collect(p) AS cast WHERE size(cast) > 5 UNWIND cast AS actor RETURN m.title, actor.name
MATCH (m:Movie) WHERE m.released >= 1990 AND m.released < 2000 RETURN m.released AS year, count(*) AS movies ORDER BY year
MATCH (co:Company)-[:HEADQUARTERED_IN]->(c:City)-[:LOCATED_IN]->(k:Country {code: 'DE'}) RETURN co.name, c.name
MATCH (p:Person) WHERE p.email IS NULL OR p.email = '' RETURN p.name
MATCH (p:Person) RETURN p.name, [(p)-[:KNOWS]->(f) | f.name][0] AS firstFriend
MATCH (p:Person)-[:PURCHASED]->(pr:Product) WITH p, collect(DISTINCT pr.category) AS cats RETURN p.name, cats, size(cats) AS breadth ORDER BY breadth DESC
MATCH (a:Person)-[:KNOWS]->(b:Person) MERGE (b)-[:KNOWS]->(a)
MATCH (m:Movie {title: $title}) OPTIONAL MATCH (m)<-[r:REVIEWED]-(:Person) RETURN m.title, avg(r.rating) AS rating, count(r) AS reviews
MATCH (o:`Order`) WHERE o.total > $minTotal RETURN o.id, o.total, o.status ORDER BY o.total DESC
MATCH (p:Person)-[:LIVES_IN]->(c:City) WHERE c.population > 1000000 RETURN c.name, collect(p.name)[..10] AS residents
MATCH (t:Tag) WHERE NOT EXISTS { (t)<-[:TAGGED]-() } DELETE t
MATCH (p:Person {name: 'Alice'})-[:KNOWS]->(f)-[:LIVES_IN]->(c:City) RETURN c.name AS city, collect(f.name) AS friends
MATCH (acc:Account)-[:OWNED_BY]->(c:Customer) RETURN c.name, sum(acc.balance) AS wealth ORDER BY wealth DESC LIMIT 10
MATCH (m:Movie) RETURN m.title ORDER BY m.rating DESC, m.title ASC LIMIT 20
MATCH (p:Person) WHERE p.age > 18 WITH p ORDER BY p.age WITH collect(p)[0] AS youngest RETURN youngest.name
MATCH (c:Customer)-[:PLACED]->(o:`Order`) WITH c, o ORDER BY o.date DESC WITH c, collect(o)[0] AS last RETURN c.name, last.date
MATCH (p:Product)-[:IN_CATEGORY]->(cat:Category) RETURN cat.name, min(p.price) AS cheapest, max(p.price) AS priciest, avg(p.price) AS average
MATCH (r:Review)-[:ABOUT]->(p:Product) WHERE r.text CONTAINS 'broken' OR r.text CONTAINS 'defect' RETURN p.name, count(r) AS complaints ORDER BY complaints DESC
MATCH (a:Person {name: 'Ann'})-[*1..2]-(other) RETURN DISTINCT labels(other), other.name
MATCH (a:Person)-[r:KNOWS]->(b:Person) WHERE r.since IS NOT NULL AND r.since < 2000 RETURN a.name, b.name, r.since
MATCH (p:Person) WHERE p.name IN $names AND p.active = TRUE RETURN p
MATCH (m:Movie) SET m.decade = m.released / 10 * 10 RETURN m.title, m.decade
MATCH (p:Person) WITH p, split(p.name, ' ') AS parts RETURN parts[0] AS first, parts[-1] AS last
MATCH (m:Movie)-[:IN_GENRE]->(g:Genre) WITH m, collect(g.name) AS genres WHERE 'Action' IN genres AND 'Comedy' IN genres RETURN m.title
MATCH (p:Person) RETURN p.name, substring(p.name, 0, 3) AS short, trim(p.bio) AS bio
MATCH (c:Customer)-[:PLACED]->(o:`Order`)-[:INCLUDES]->(p:Product)-[:IN_CATEGORY]->(cat:Category {name: 'Electronics'}) WHERE o.date > date() - duration('P30D') RETURN c.name, collect(DISTINCT p.name) AS gadgets
MATCH (u:Account) WHERE u.lastLogin < datetime('2023-01-01T00:00:00') SET u:Dormant REMOVE u:Active
MATCH (x:Person)-[:KNOWS]->(y:Person) WITH x, collect(y) AS ys UNWIND ys AS y1 UNWIND ys AS y2 WITH x, y1, y2 WHERE id(y1) < id(y2) AND NOT EXISTS { (y1)-[:KNOWS]-(y2) } RETURN x.name, y1.name, y2.name LIMIT 50
MATCH (m:Movie) WHERE m.title = "Hitchhiker's Guide" RETURN m
MATCH (p:Person) /* people with pets */ WHERE EXISTS { (p)-[:OWNS]->(:Pet) } RETURN p.name // done
MATCH (`weird label`:Person {`full name`: 'X'}) RETURN `weird label`.`full name`
MATCH (m:Movie) RETURN m.title, m.released, CASE WHEN m.released < 1970 THEN 'classic' WHEN m.released < 2000 THEN 'modern' ELSE 'recent' END AS era ORDER BY m.released
MATCH (c:Customer) WHERE c.vip = true AND (c.country = 'US' OR c.country = 'CA') AND c.orders > 5 RETURN c.name, c.country, c.orders
MATCH (p:Person)-[:ACTED_IN]->(m:Movie)-[:IN_GENRE]->(g:Genre) WITH p, g, count(m) AS n ORDER BY n DESC WITH p, collect({genre: g.name, movies: n})[0] AS top RETURN p.name, top.genre, top.movies
MATCH (a:Account {id: 1}), (b:Account {id: 2}) WITH a, b, 250.0 AS amount WHERE a.balance >= amount SET a.balance = a.balance - amount, b.balance = b.balance + amount CREATE (a)-[:TRANSFERRED {amount: amount, at: datetime()}]->(b)
MATCH (p:Person) CALL { WITH p MATCH (p)-[:PURCHASED]->(pr:Product) RETURN sum(pr.price) AS spent } WITH p, spent WHERE spent > 1000 RETURN p.name, spent ORDER BY spent DESC
MATCH (p:Person) RETURN p.name, size([(p)-[:KNOWS]->() | 1]) AS friends, size([(p)<-[:KNOWS]-() | 1]) AS fans
MATCH (n:Person) WITH n LIMIT 100 MATCH (n)-[:LIVES_IN]->(c:City) RETURN c.name, count(n)
MATCH (a:Person)-[:KNOWS]->(b:Person) RETURN a.name, b.name ORDER BY a.name, b.name
MATCH (p:Person) WHERE p.age >= 18 AND p.age <= 25 RETURN avg(p.income) AS youth, stDev(p.income) AS spread
MATCH (p:Person {name: 'Alice'}) MATCH (p)-[:KNOWS]->(f) MATCH (f)-[:WORKS_AT]->(c:Company) RETURN DISTINCT c.name
MATCH (p:Product) WHERE toLower(p.name) CONTAINS toLower($term) RETURN p.name, p.price ORDER BY p.price LIMIT 25
MATCH (o:`Order` {id: $orderId})-[c:INCLUDES]->(p:Product) RETURN p.name, c.quantity, c.quantity * p.price AS lineTotal
MATCH (m:Movie)<-[:ACTED_IN]-(a:Person) WHERE a.born > 1980 WITH m, count(a) AS young WHERE young > 2 RETURN m.title, young
MATCH (c:City)<-[:LIVES_IN]-(p:Person) WITH c, collect(p) AS people RETURN c.name, size(people) AS n, [x IN people WHERE x.age > 65 | x.name] AS seniors
MATCH (p:Person) RETURN count(DISTINCT p.city) AS cities
MATCH (p:Person) WHERE p.name STARTS WITH 'A' RETURN p.name UNION MATCH (p:Person) WHERE p.name STARTS WITH 'B' RETURN p.name
MATCH (m:Movie) WHERE m.budget IS NOT NULL AND m.revenue IS NOT NULL RETURN m.title, m.revenue - m.budget AS profit ORDER BY profit DESC LIMIT 10
MATCH (s:Person)-[:SUPERVISES*]->(e:Person {name: $employee}) RETURN s.name AS manager
MATCH (a:Account)-[:TRANSFERRED]->(b:Account)-[:TRANSFERRED]->(c:Account)-[:TRANSFERRED]->(a) RETURN a.id, b.id, c.id
MATCH (c:Company) WHERE c.founded < 1950 RETURN c.name, c.founded ORDER BY c.founded
MATCH (p:Person) OPTIONAL MATCH (p)-[:WORKS_AT]->(c:Company) RETURN p.name, coalesce(c.name, 'unemployed') AS employer
MATCH (g:Genre) RETURN g.name, COUNT { MATCH (g)<-[:IN_GENRE]-(m:Movie) RETURN m } AS movies
MATCH (p:Person) WITH p SKIP 0 LIMIT 500 SET p.batch = 1
MATCH (n:Tag) WITH n.name AS name, collect(n) AS nodes WHERE size(nodes) > 1 RETURN name, size(nodes) AS duplicates
MERGE (a:Person {name: 'Ann'}) MERGE (b:Person {name: 'Ben'}) MERGE (a)-[r:KNOWS]->(b) ON CREATE SET r.since = 2024 RETURN a, r, b
MATCH (p:Person)-[:REVIEWED]->(m:Movie) WITH p, count(m) AS reviews ORDER BY reviews DESC LIMIT 1 RETURN p.name AS topReviewer, reviews
MATCH (p:Person) RETURN p.name, p.age ORDER BY p.age DESC SKIP $offset LIMIT $limit
MATCH (o:Order) WHERE o.items[0].sku = 'X-1' RETURN o.id
MATCH (p:Person) RETURN p.name, p.tags[1..3] AS someTags, p.tags[-1] AS lastTag
UNWIND $rows AS row MERGE (c:Customer {id: row.id}) SET c.name = row.name, c.email = row.email
UNWIND $edges AS e MATCH (a:Person {id: e.src}), (b:Person {id: e.dst}) MERGE (a)-[:KNOWS]->(b)
MATCH (m:Movie) WITH m, m.rating AS r WHERE r > 8 RETURN m.title, r ORDER BY r DESC
MATCH (p:Person)-[:ACTED_IN|DIRECTED]->(m:Movie) RETURN p.name, collect(DISTINCT m.title) AS work
MATCH (p:Person)-[:ACTED_IN|:PRODUCED]->(m:Movie) WHERE m.released = 1999 RETURN p.name
MATCH (a)-[r:KNOWS|FOLLOWS*1..2]->(b) WHERE a.name = 'Zoe' RETURN b.name, length(r) AS distance
MATCH (p:Person) WHERE p.age > 30 RETURN p.name AS name, p.age AS age, p.city AS city ORDER BY age DESC, name
MATCH (c:Customer) WHERE size([(c)-[:PLACED]->(o:`Order`) WHERE o.total > 500 | o]) > 3 RETURN c.name
MATCH (p:Product) RETURN p.name, CASE WHEN p.stock = 0 THEN 'sold out' WHEN p.stock < 10 THEN 'low' ELSE 'ok' END AS availability
MATCH (m:Movie {title: 'The Matrix'})<-[:ACTED_IN]-(a:Person)-[:ACTED_IN]->(other:Movie) WHERE other <> m RETURN other.title, count(a) AS sharedActors ORDER BY sharedActors DESC LIMIT 5
MATCH (c:Country)<-[:LOCATED_IN]-(city:City) RETURN c.name, collect(city.name) AS cities, count(city) AS n ORDER BY n DESC
MATCH (p:Person) WITH p, rand() AS r ORDER BY r LIMIT 5 RETURN p.name
MATCH (p:Person) SET p.fullName = p.firstName + ' ' + p.lastName
MATCH (a:Account) RETURN sum(CASE WHEN a.balance > 0 THEN a.balance ELSE 0 END) AS assets
MATCH (p:Person)-[:KNOWS]->(f:Person) WHERE f.age > p.age + 10 RETURN p.name, f.name
MATCH (p:Person) RETURN p.name, exists(p.email) AS hasEmail
MATCH (m:Movie) RETURN m.title, m.released ORDER BY m.released DESC LIMIT 1
MATCH (p:Person) WHERE p.name = 'Alice' OR p.name = 'Bob' OR p.name = 'Carol' OR p.name = 'Dave' RETURN p
MATCH (o:`Order`) WITH date(o.createdAt) AS day, count(*) AS n RETURN day, n ORDER BY day DESC LIMIT 30
MATCH (p:Person) WITH p WHERE p.score > 0.75 RETURN p.name, p.score
MATCH (r:Review) WHERE r.createdAt > datetime() - duration({days: 7}) RETURN count(r) AS lastWeek
MATCH (p:Person)-[:LIVES_IN]->(:City)-[:LOCATED_IN]->(c:Country) WHERE c.name <> 'France' RETURN count(DISTINCT p)
MATCH (n:Person {name: 'Ann'}) CALL { WITH n MATCH (n)-[:KNOWS]->(f) RETURN f ORDER BY f.name LIMIT 3 } RETURN f.name
MATCH (p:Person) WHERE p.joined >= date({year: 2020, month: 1, day: 1}) RETURN p.name, p.joined
MATCH (m:Movie) WHERE m.rating > 7.5 AND m.votes > 10000 RETURN m.title, m.rating ORDER BY m.rating DESC LIMIT 10
MATCH (pr:Product)<-[:PURCHASED]-(c:Customer) WITH pr, count(c) AS buyers ORDER BY buyers DESC LIMIT 10 RETURN pr.name, buyers
MATCH (a:Person)-[:KNOWS]->(b:Person) WHERE a.city = b.city RETURN a.city AS city, count(*) AS localFriendships ORDER BY localFriendships DESC
MATCH (e:Person)-[:WORKS_AT]->(c:Company {name: 'Acme'}) RETURN e.name, e.title ORDER BY e.title
MATCH (c:Company) OPTIONAL MATCH (c)<-[:WORKS_AT]-(e:Person) WITH c, count(e) AS staff WHERE staff = 0 RETURN c.name
MATCH (u:Account {username: $username}) RETURN u.id, u.created, u.email
MATCH (p:Person)-[:ACTED_IN]->(m:Movie) RETURN m.title, [a IN collect(p) | a.name] AS actors ORDER BY size(actors) DESC LIMIT 10
MATCH (n) WHERE n:Person OR n:Customer RETURN count(n)
MATCH (a:Person)-[:PARENT_OF]->(b:Person)-[:PARENT_OF]->(c:Person) RETURN a.name AS grandparent, c.name AS grandchild
MATCH (p:Person) RETURN p.name, p.born ORDER BY p.born LIMIT 5 UNION MATCH (p:Person) RETURN p.name, p.born ORDER BY p.born DESC LIMIT 5
MATCH (p:Persn) RETURN p.name
MATCH (p:Person)-[:ACTD_IN]->(m:Movie) RETURN m.title
MATCH (m:Movie)-[:ACTED_IN]->(p:Person) RETURN p.name, m.title
MATCH (c:Customer)<-[:PLACED]-(o:`Order`) RETURN c.name, o.id
MATCH (p:Person WHERE p.age > 30) RETURN p
MATCH (p:Person) RETURN p.name ORDER p.name
MATCH (p:Person)-[:KNOWS]->(f:Person RETURN f.name
MATCH (m:Movie) WHERE m.title = 'Heat RETURN m
MATCH (p:Person) RETURN p.name,
MATCH (p:Person) WHERE p.age > RETURN p
MATCH (p:Person) RETRUN p.name
CREATE (p:Person {name: 'X', age: 3,}) RETURN p
MATCH (c:Customer)-[:PLACED]->(o:`Order`)-[:INCLUDES]->(p:Product)-[:IN_CATEGORY]->(cat:Category) WHERE o.date >= date('2024-01-01') AND o.date < date('2025-01-01') WITH c, cat, sum(p.price) AS spent, count(DISTINCT o) AS orders WHERE spent > 250 WITH c, collect({category: cat.name, spent: spent, orders: orders}) AS breakdown, sum(spent) AS total ORDER BY total DESC LIMIT 20 RETURN c.name AS customer, c.email AS email, total, [b IN breakdown WHERE b.spent > total * 0.25 | b.category] AS mainCategories, size(breakdown) AS categoryCount
MATCH (p:Person)-[:ACTED_IN]->(m:Movie)<-[:ACTED_IN]-(co:Person) WHERE p.name = $actor AND co <> p WITH co, count(DISTINCT m) AS together, collect(DISTINCT m.title) AS titles WHERE together >= 2 OPTIONAL MATCH (co)-[:DIRECTED]->(d:Movie) RETURN co.name AS coActor, together, titles[..3] AS someTitles, count(d) AS directed, CASE WHEN count(d) > 0 THEN 'also directs' ELSE 'actor only' END AS role ORDER BY together DESC, coActor LIMIT 15
MATCH (u:Person {id: $userId})-[:PURCHASED]->(p:Product)<-[:PURCHASED]-(other:Person)-[:PURCHASED]->(rec:Product) WHERE NOT EXISTS { (u)-[:PURCHASED]->(rec) } AND rec.stock > 0 WITH rec, count(DISTINCT other) AS score, collect(DISTINCT other.name)[..5] AS buyers ORDER BY score DESC, rec.rating DESC LIMIT 10 RETURN rec.name AS product, rec.price AS price, score, buyers
MATCH (a:Account)-[t:TRANSFERRED]->(b:Account) WHERE t.at > datetime() - duration('PT24H') WITH a, count(t) AS transfers, sum(t.amount) AS volume, collect(DISTINCT b.id) AS targets WHERE transfers > 20 OR volume > 100000 OR size(targets) > 15 SET a.suspicious = true, a.reviewedAt = null RETURN a.id, transfers, volume, size(targets) AS distinctTargets ORDER BY volume DESC
MATCH (m:Movie) OPTIONAL MATCH (m)<-[r:REVIEWED]-(p:Person) OPTIONAL MATCH (m)-[:IN_GENRE]->(g:Genre) WITH m, avg(r.rating) AS rating, count(DISTINCT r) AS reviews, collect(DISTINCT g.name) AS genres RETURN m.title AS title, m.released AS year, coalesce(round(rating * 100) / 100, 0.0) AS rating, reviews, genres, CASE WHEN reviews = 0 THEN 'unrated' WHEN rating >= 4 THEN 'acclaimed' WHEN rating >= 2.5 THEN 'mixed' ELSE 'panned' END AS verdict ORDER BY reviews DESC, title SKIP 0 LIMIT 50
MATCH path = (start:City {name: $from})-[:ROAD*1..6]-(finish:City {name: $to}) WITH path, reduce(d = 0, r IN relationships(path) | d + r.km) AS distance ORDER BY distance LIMIT 3 RETURN [c IN nodes(path) | c.name] AS route, distance, size(relationships(path)) AS legs
MATCH (e:Person)-[:WORKS_AT]->(c:Company)-[:HEADQUARTERED_IN]->(city:City)-[:LOCATED_IN]->(k:Country) WITH k, c, count(e) AS staff, avg(e.salary) AS pay ORDER BY staff DESC WITH k, collect({company: c.name, staff: staff, pay: pay})[..3] AS top, sum(staff) AS workforce RETURN k.name AS country, workforce, top ORDER BY workforce DESC LIMIT 10
CALL { MATCH (p:Person)-[:ACTED_IN]->(m:Movie) RETURN p.name AS name, 'actor' AS role, count(m) AS credits UNION ALL MATCH (p:Person)-[:DIRECTED]->(m:Movie) RETURN p.name AS name, 'director' AS role, count(m) AS credits } WITH name, collect({role: role, credits: credits}) AS roles, sum(credits) AS total WHERE total > 3 RETURN name, roles, total ORDER BY total DESC LIMIT 25
MATCH (p:Person) WHERE p.email IS NOT NULL WITH p.email AS email, collect(p) AS dupes WHERE size(dupes) > 1 WITH email, head(dupes) AS keep, tail(dupes) AS rest UNWIND rest AS d OPTIONAL MATCH (d)-[r]->(x) FOREACH (ignored IN CASE WHEN x IS NULL THEN [] ELSE [1] END | MERGE (keep)-[:RELATED_TO]->(x)) DETACH DELETE d RETURN email, count(*) AS merged
MATCH (t:Tag) WITH t, COUNT { MATCH (t)<-[:TAGGED]-(m:Movie) WHERE m.released > 2015 RETURN m } AS recent, COUNT { MATCH (t)<-[:TAGGED]-(m:Movie) WHERE m.released <= 2015 RETURN m } AS older WHERE recent + older > 0 RETURN t.name AS tag, recent, older, toFloat(recent) / (recent + older) AS trend ORDER BY trend DESC, tag LIMIT 20
MATCH (o:`Order`)-[:SHIPPED_TO]->(city:City) WHERE o.status IN ['shipped', 'delivered'] AND o.shippedAt IS NOT NULL WITH city, o, duration.between(o.placedAt, o.shippedAt).days AS wait WITH city, avg(wait) AS avgWait, max(wait) AS worst, count(o) AS orders WHERE orders > 50 RETURN city.name AS city, avgWait, worst, orders ORDER BY avgWait DESC LIMIT 10
MATCH (a:Person)-[:KNOWS]-(b:Person)-[:KNOWS]-(c:Person)-[:KNOWS]-(a) WHERE id(a) < id(b) AND id(b) < id(c) RETURN a.name, b.name, c.name LIMIT 100
MATCH (p:Person {name: 'Tom Hanks'})-[:ACTED_IN]->(m:Movie) WHERE m.released > 1990 RETURN m.title, m.released, [(m)<-[:DIRECTED]-(d:Person) | d.name] AS directors, [(m)-[:IN_GENRE]->(g:Genre) | g.name] AS genres ORDER BY m.released
MATCH (c:Customer) WHERE c.signup > date('2023-06-01') AND NOT EXISTS { (c)-[:PLACED]->(:`Order`) } WITH c LIMIT 200 SET c:Inactive, c.nudgedAt = datetime() RETURN count(c) AS nudged
