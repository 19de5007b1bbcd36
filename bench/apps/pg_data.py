"""The sample's data sets on a throw-away PostgreSQL server, for the drivers'
--pg mode: the server of bench/gateways/pg/pg_bench_server.sh (a driver run
without it runs itself under that script), each size's tables made by the
engine itself (a control file whose programs open each data file, so the
gateway makes every table as it makes a missing one), the SQLite data set
copied in row for row, frozen and analysed; every run gets a fresh database
copied from that one.

The server's CPU time of a run: all its processes' user + system time
before and after (the postmaster's own and its children's, read from
/proc: a backend that has ended counts in the postmaster's reaped-children
time, so the run's end waits until the postmaster has reaped every backend
the run started).
"""
import csv
import io
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
SERVER = os.path.join(ROOT, "bench/gateways/pg/pg_bench_server.sh")
TABLES = ("customers", "orders", "order_lines")


def under_server(work):
    """Runs this driver again under a throw-away server (its folder in work)
    unless it already runs under one."""
    if os.environ.get("QUARN_BENCH_PG"):
        return
    os.makedirs(work, exist_ok=True)
    r = subprocess.run(["sh", SERVER, sys.executable] + sys.argv, env=dict(os.environ, TMPDIR=work))
    sys.exit(r.returncode)


def _ticks(pid):
    """(own, reaped children's) CPU seconds of a process."""
    with open("/proc/%d/stat" % pid) as f:
        rest = f.read().rsplit(")", 1)[1].split()
    hz = os.sysconf("SC_CLK_TCK")
    return (int(rest[11]) + int(rest[12])) / hz, (int(rest[13]) + int(rest[14])) / hz


def _children(pid):
    try:
        with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
            return {int(c) for c in f.read().split()}
    except OSError:
        return set()


class Server:
    def __init__(self):
        self.base = os.environ["QUARN_BENCH_PG"]
        with open(os.path.join(os.environ["QUARN_BENCH_PG_DATA"], "postmaster.pid")) as f:
            self.pid = int(f.readline())
        self.idle = _children(self.pid)

    def conninfo(self, db):
        return " ".join("dbname=" + db if p.startswith("dbname=") else p for p in self.base.split())

    def pin(self, cpu):
        """The postmaster and its processes on one CPU (a backend it starts
        inherits it)."""
        for p in {self.pid} | _children(self.pid):
            subprocess.run(["taskset", "-a", "-c", "-p", str(cpu), str(p)], check=True, stdout=subprocess.DEVNULL)

    def cpu(self):
        """CPU seconds of the server so far, once the backends of the
        clients that ended are reaped."""
        t0 = time.monotonic()
        while _children(self.pid) - self.idle and time.monotonic() - t0 < 10:
            time.sleep(0.002)
        own, reaped = _ticks(self.pid)
        total = own + reaped
        for c in _children(self.pid):
            try:
                total += _ticks(c)[0]
            except OSError:
                pass
        return total

    def sql(self, db, text, stdin=None):
        """The rows of a statement (psql's unaligned output), failing loudly."""
        r = subprocess.run(["psql", "-qAtX", "-v", "ON_ERROR_STOP=1", "-F", "\t", self.conninfo(db), "-c", text],
                           input=stdin, capture_output=True, text=True)
        if r.returncode != 0:
            sys.exit("psql %s: %s: %s" % (db, text[:200], r.stderr))
        return [l.split("\t") for l in r.stdout.splitlines()]

    def fresh(self, db, template):
        self.sql("postgres", 'DROP DATABASE IF EXISTS "%s" WITH (FORCE)' % db)
        self.sql("postgres", 'CREATE DATABASE "%s" TEMPLATE "%s" STRATEGY FILE_COPY' % (db, template))

    def settle(self, db):
        """Hint bits set, statistics made, nothing left for autovacuum: a
        copy of db starts every run alike."""
        self.sql(db, "VACUUM (FREEZE, ANALYZE)")
        for t in TABLES:
            self.sql(db, 'ALTER TABLE "%s" SET (autovacuum_enabled = false)' % t)
        self.sql(db, "CHECKPOINT")


def settings(build, run_dir, kvf, conninfo):
    """The engine's settings in run_dir as order_batch_bench.settings writes
    them, the database on the PostgreSQL gateway at conninfo."""
    import order_batch_bench as batch
    ini = batch.settings(build, run_dir, kvf, conninfo)
    with open(ini, newline="") as f:
        text = f.read()
    with open(ini, "w", newline="") as f:
        f.write(text.replace("QNDB04 = QNSQLITE", "QNDB04 = QNPGSQL"))
    return ini


def tables_control(build, folder, orders):
    """A control file whose main program opens each data file once (the
    gateway makes each missing table from its definition)."""
    import order_batch_bench as batch
    kvf = os.path.join(folder, "tables.kvf")
    if os.path.exists(kvf):
        return kvf
    d = batch.description(orders)
    ops = []
    for f in d["files"]:
        pid = 100 + f["id"]
        d["programs"].append({"id": pid, "name": "Open " + f["name"], "kind": "B", "folder": 1,
                              "task": {"id": 1, "name": f["name"], "file": f["id"], "key": 1, "open": "R",
                                       "columns": [{"name": "K", "field": f["fields"][0]["name"]}]}})
        ops.append({"op": "call", "program": pid})
    for p in d["programs"]:
        if p["id"] == 1:
            p["task"]["handlers"][0]["operations"] = ops
    batch.app_build(build, d, os.path.join(folder, "tables.json"), kvf)
    return kvf


def load(server, build, work, orders, sqlite_db, name):
    """Database name on the server: the tables the engine makes, the rows of
    sqlite_db copied in its row order, settled."""
    import sqlite3
    folder = os.path.dirname(sqlite_db)
    kvf = tables_control(build, folder, orders)
    server.sql("postgres", 'DROP DATABASE IF EXISTS "%s" WITH (FORCE)' % name)
    server.sql("postgres", 'CREATE DATABASE "%s"' % name)
    run_dir = os.path.join(work, "tables_%s" % name)
    os.makedirs(run_dir, exist_ok=True)
    ini = settings(build, run_dir, kvf, server.conninfo(name))
    r = subprocess.run([os.path.join(build, "quarn")], cwd=run_dir, env=dict(os.environ, QNENV=ini),
                       capture_output=True, text=True)
    if r.returncode != 0 or r.stdout or r.stderr:
        sys.exit("making the tables of %s: %s%s" % (name, r.stdout, r.stderr))
    c = sqlite3.connect(sqlite_db)
    for t in TABLES:
        cur = c.execute('SELECT * FROM "%s" ORDER BY rowid' % t)
        cols = ", ".join('"%s"' % d[0] for d in cur.description)
        buf = io.StringIO()
        # Texts quoted, numbers bare, NULL empty.
        csv.writer(buf, quoting=csv.QUOTE_NONNUMERIC, lineterminator="\n").writerows(cur)
        server.sql(name, '\\copy "%s" (%s) FROM STDIN WITH (FORMAT csv)' % (t, cols), stdin=buf.getvalue())
        want = c.execute('SELECT COUNT(*) FROM "%s"' % t).fetchone()[0]
        got = int(server.sql(name, 'SELECT COUNT(*) FROM "%s"' % t)[0][0])
        if got != want:
            sys.exit("%s.%s: %d rows loaded of %d" % (name, t, got, want))
    c.close()
    server.settle(name)


def totals(server, db):
    """Every order's Total as the server prints it, each checked against the
    sum of its lines' Qty * Price."""
    rows = server.sql(db, 'SELECT o."OrderId", o."Total", COALESCE(s.t, 0) = o."Total" FROM orders o LEFT JOIN '
                          '(SELECT "OrderId", SUM("Qty" * "Price") AS t FROM order_lines GROUP BY 1) s '
                          'ON s."OrderId" = o."OrderId" ORDER BY 1')
    for oid, total, same in rows:
        if same != "t":
            sys.exit("%s: order %s has total %r, not the sum of its lines" % (db, oid, total))
    return [(int(oid), total) for oid, total, _ in rows]
