-- The indexes the qxserver fixture (csv2qx.py) has beyond the primary keys,
-- for SQLite and PostgreSQL alike (run-peers.sh, PEER_INDEXES=1).  Without
-- them a correlated subquery on orders.customer (S1, S3) reads the whole
-- orders table once per customer in SQLite.
CREATE INDEX orders_customer ON orders (customer);
CREATE INDEX orders_created ON orders (created);
