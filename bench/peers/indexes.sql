-- The indexes the qxserver fixture (csv2qx.py) has beside the primary keys,
-- for SQLite (peer sqlite; sqlite-noidx has the primary keys only) and
-- PostgreSQL: run-peers.sh reads this file after loading the data.
CREATE INDEX orders_customer ON orders (customer);
CREATE INDEX orders_created ON orders (created);
