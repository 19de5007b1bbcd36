"""The sample's order-totals batch in Python on its sqlite3 module, in the
same shape as order_batch_sqlite.c: the orders read in key order a thousand
at a time, each order's lines summed in cents, each order's Total updated in
a transaction of its own.

    python3 order_batch_py.py DATABASE
"""
import sqlite3
import sys


def main(path):
    db = sqlite3.connect(path, isolation_level=None)
    db.execute("PRAGMA journal_mode=WAL")
    db.execute("PRAGMA synchronous=NORMAL")
    db.execute("PRAGMA foreign_keys=ON")
    last = -(1 << 63)
    while True:
        ids = [r[0] for r in db.execute(
            "SELECT OrderId FROM orders WHERE OrderId > ? ORDER BY OrderId LIMIT 1000", (last,))]
        if not ids:
            break
        for oid in ids:
            cents = 0
            for qty, price in db.execute(
                    "SELECT Qty, Price FROM order_lines WHERE OrderId = ? ORDER BY OrderId, LineNo", (oid,)):
                cents += qty * round(price * 100)
            if cents % 100 == 0:
                total = cents // 100
            else:
                a = abs(cents)
                total = float("%s%d.%02d" % ("-" if cents < 0 else "", a // 100, a % 100))
            db.execute("UPDATE orders SET Total = ? WHERE OrderId = ?", (total, oid))
        last = ids[-1]
    db.close()


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: order_batch_py.py DATABASE")
    main(sys.argv[1])
