#!/usr/bin/env python3
"""The sample's order-totals batch as a user runs it: `quarn` as a process
over a data set generated like the sample's (its description with the
orders scaled, three lines an order, a customer for every 2.5 orders), beside
a C program on sqlite3 doing the same work order by order
(order_batch_sqlite.c) and Python's sqlite3 module (order_batch_py.py).

Each size is generated once (quarn-app-build); every run works on a fresh
copy of that database in the work folder (tmpfs by default), the three ways
interleaved, each pinned to one CPU. Reported per way and size: the median
CPU time (user + system), the CPU per order, the peak memory (maximum
resident set) and the WAL file's peak size; then the engine's ratios to C and
to Python and its linearity (CPU per order at each size over that at the
first). Every way's totals are checked against the others' (the same value
and type in every row) and against the sum of Qty * Price.

    order_batch_bench.py --build BUILD [--sizes 10000,100000] [--million]
                         [--runs 3] [--work /dev/shm/quarn_order_batch]
                         [--callgrind N] [--cpu 2] [--pg [--server-cpu 3]]

--callgrind N runs each way once under callgrind over N orders and reports
its instructions (total and per order).

--pg runs the batch on PostgreSQL instead (pg_data.py: a throw-away server,
each size's data set copied in, a fresh copy for every run): `quarn` on the
PostgreSQL gateway beside a C program on libpq doing the same work order by
order (order_batch_pg.c), the server pinned to --server-cpu. Reported per
way and size: the median CPU time of the process, of the server for the
run, and the wall time, the peak memory; the engine's ratios to C of each
and its linearity. Every run's totals are checked against the other way's
(the same text in every row) and against SUM(Qty * Price) on the server.
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))


def sizes_of(a):
    """The order counts of --sizes, and 10^6 with --million."""
    sizes = [int(s) for s in a.sizes.split(",") if s]
    if a.million:
        sizes.append(1000000)
    return sizes


def description(orders):
    d = json.load(open(os.path.join(ROOT, "data/apps/sample_orders.json")))
    rows = {"Customers": max(20, orders * 2 // 5), "Orders": orders, "Order lines": orders * 3}
    for f in d["files"]:
        f["rows"] = rows[f["name"]]
    for p in d["programs"]:
        if p["id"] == 1:
            # The main program runs the batch alone.
            p["task"]["handlers"][0]["operations"] = [{"op": "call", "program": 2}]
    return d


def generate(build, work, orders):
    """The control file and pristine database of a size (kept between runs)."""
    folder = os.path.join(work, "data_%d" % orders)
    db = os.path.join(folder, "sample.db")
    kvf = os.path.join(folder, "batch.kvf")
    if os.path.exists(db) and os.path.exists(kvf):
        return kvf, db
    os.makedirs(folder, exist_ok=True)
    app_build(build, description(orders), os.path.join(folder, "batch.json"), kvf, data=folder)
    return kvf, db


def app_build(build, desc, desc_path, kvf, data=None):
    """The control file kvf (and with data, the database in that folder) of
    the description desc, written to desc_path first."""
    with open(desc_path, "w") as f:
        json.dump(desc, f)
    cmd = [os.path.join(build, "tools/app_builder/quarn-app-build"), desc_path, "--out", kvf]
    if data:
        cmd += ["--data", data]
    subprocess.run(cmd + ["--fixed-seed", "1"], check=True)


def settings(build, run_dir, kvf, db):
    """The engine's settings in run_dir: the build's files, the SQLite database
    db, and (unless kvf is None) the application kvf as System1."""
    ini = os.path.join(run_dir, "quarn.ini")
    lines = [
        "[QUARN_ENV]", "ApplicationStartup = B",
        "ConstFile = %s/data/qnconst.eng" % build,
        "ColorDefinitionFile = %s/color.new" % build,
        "FontDefinitionFile = %s/fonts.new" % build,
        "GatewayFolder = %s/gateways" % build,
        "TempPath = %s" % run_dir,
        "GeneralErrorLog = %s/qnerror.log" % run_dir,
        "StartApplication = 1", "DefaultDatabase = Sample",
        "[QUARN_GATEWAYS]", "QNDB04 = QNSQLITE",
        "[QUARN_SERVERS]", "DEFAULT = 1,NONE",
        "[QUARN_DATABASES]", "Sample = 5, , , , , %s" % db,
    ]
    if kvf is not None:
        lines += ["[QUARN_SYSTEMS]", "System1 = Sample,%s/SA,%s,5,Sample,,N,N,Y" % (run_dir, kvf)]
    with open(ini, "w", newline="") as f:
        f.write("\r\n".join(lines) + "\r\n")
    return ini


class WalWatch(threading.Thread):
    def __init__(self, path):
        super().__init__(daemon=True)
        self.path, self.peak, self.done = path, 0, False

    def run(self):
        while not self.done:
            try:
                self.peak = max(self.peak, os.stat(self.path).st_size)
            except OSError:
                pass
            time.sleep(0.005)


def timed(cmd, cwd, env, wal, cpu):
    """CPU seconds (user + system), peak resident KiB, WAL peak bytes and
    wall seconds."""
    if cpu is not None:
        cmd = ["taskset", "-c", str(cpu)] + cmd
    # The peak resident set as GNU time reports it: a child forked from this
    # (larger) process would report this process's pages as its own.
    rss_file = os.path.join(cwd, "rss.txt")
    cmd = ["/usr/bin/time", "-f", "%M", "-o", rss_file] + cmd
    watch = WalWatch(wal)
    watch.start()
    t0 = time.monotonic()
    p = subprocess.Popen(cmd, cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    out = p.stdout.read()
    _, status, ru = os.wait4(p.pid, 0)
    wall = time.monotonic() - t0
    watch.done = True
    watch.join()
    if os.waitstatus_to_exitcode(status) != 0 or out:
        sys.exit("%s failed (%d): %s" % (cmd, os.waitstatus_to_exitcode(status), out.decode(errors="replace")))
    rss = int(open(rss_file).read().split()[-1])
    return ru.ru_utime + ru.ru_stime, rss, watch.peak, wall


def totals(db):
    import sqlite3
    c = sqlite3.connect(db)
    rows = c.execute("SELECT OrderId, Total, typeof(Total) FROM orders ORDER BY OrderId").fetchall()
    want = dict(c.execute("SELECT OrderId, SUM(Qty * CAST(ROUND(Price * 100) AS INTEGER)) FROM order_lines "
                          "GROUP BY OrderId").fetchall())
    c.close()
    for oid, total, _ in rows:
        if round(total * 100) != (want.get(oid) or 0):
            sys.exit("%s: order %d has total %r, its lines sum to %d cents" % (db, oid, total, want.get(oid) or 0))
    return rows


def ways(build, run_dir, kvf, peer_c):
    env = dict(os.environ)
    ini = os.path.join(run_dir, "quarn.ini")
    return {
        "quarn": ([os.path.join(build, "quarn")], dict(env, QNENV=ini)),
        "C sqlite3": ([peer_c, os.path.join(run_dir, "sample.db")], env),
        "Python sqlite3": ([sys.executable, os.path.join(HERE, "order_batch_py.py"), os.path.join(run_dir, "sample.db")],
                           env),
    }


def fresh(run_dir, db):
    for tail in ("", "-wal", "-shm", ".qnlock"):
        try:
            os.unlink(os.path.join(run_dir, "sample.db" + tail))
        except FileNotFoundError:
            pass
    shutil.copyfile(db, os.path.join(run_dir, "sample.db"))


def peer_build(work, name="order_batch_sqlite", libs=("-lsqlite3", "-lm")):
    exe = os.path.join(work, name)
    src = os.path.join(HERE, name + ".c")
    if not os.path.exists(exe) or os.path.getmtime(exe) < os.path.getmtime(src):
        flags = []
        if name.endswith("_pg"):
            flags = subprocess.run(["pkg-config", "--cflags", "libpq"], check=True, capture_output=True,
                                   text=True).stdout.split()
        subprocess.run(["cc", "-O2", "-Wall", "-Wextra"] + flags + ["-o", exe, src] + list(libs), check=True)
    return exe


def callgrind_ways(ways_, run_dir, orders, before, after=None):
    """Each way once under callgrind (before it: before(); after it: after()),
    its instruction count printed in all and per order."""
    for name, (cmd, env) in ways_.items():
        before()
        out = os.path.join(run_dir, "callgrind.%s.out" % name.split()[0])
        r = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out] + cmd, cwd=run_dir,
                           env=env, capture_output=True, text=True)
        if after:
            after()
        ir = [l for l in r.stderr.splitlines() if "Collected" in l]
        n = int(ir[-1].split()[-1]) if ir else -1
        print("  %-15s %14d  %10.0f per order   (%s)" % (name, n, n / orders, out))


def pg_ways(build, run_dir, peer, conninfo):
    ini = os.path.join(run_dir, "quarn.ini")
    return {
        "quarn": ([os.path.join(build, "quarn")], dict(os.environ, QNENV=ini)),
        "C libpq": ([peer, conninfo], dict(os.environ)),
    }


def main_pg(a, build):
    import pg_data
    pg_data.under_server(a.work)
    server = pg_data.Server()
    server.pin(a.server_cpu)
    peer = peer_build(a.work, "order_batch_pg", ("-lpq",))
    if a.callgrind:
        kvf, db = generate(build, a.work, a.callgrind)
        template = "sample_%d" % a.callgrind
        pg_data.load(server, build, a.work, a.callgrind, db, template)
        run_dir = os.path.join(a.work, "cg_pg_%d" % a.callgrind)
        os.makedirs(run_dir, exist_ok=True)
        pg_data.settings(build, run_dir, kvf, server.conninfo("run"))
        print("instructions (callgrind, the client process), %d orders on PostgreSQL" % a.callgrind)
        callgrind_ways(pg_ways(build, run_dir, peer, server.conninfo("run")), run_dir, a.callgrind,
                       lambda: server.fresh("run", template), lambda: pg_data.totals(server, "run"))
        return

    sizes = sizes_of(a)
    results = {}
    for n in sizes:
        kvf, db = generate(build, a.work, n)
        template = "sample_%d" % n
        pg_data.load(server, build, a.work, n, db, template)
        run_dir = os.path.join(a.work, "run_pg_%d" % n)
        os.makedirs(run_dir, exist_ok=True)
        pg_data.settings(build, run_dir, kvf, server.conninfo("run"))
        runs = {}
        reference = None
        for _ in range(a.runs):
            for name, (cmd, env) in pg_ways(build, run_dir, peer, server.conninfo("run")).items():
                server.fresh("run", template)
                before = server.cpu()
                cpu, rss, _, wall = timed(cmd, run_dir, env, os.path.join(run_dir, "none"), a.cpu)
                server_cpu = server.cpu() - before
                got = pg_data.totals(server, "run")
                if reference is None:
                    reference = got
                elif got != reference:
                    sys.exit("%s at %d orders: its totals differ from the other's" % (name, n))
                runs.setdefault(name, []).append((cpu, server_cpu, wall, rss))
        results[n] = {name: tuple(statistics.median(r[i] for r in v) for i in range(3)) + (max(r[3] for r in v),)
                      for name, v in runs.items()}
        # Each size's databases are gone before the next is loaded.
        server.sql("postgres", 'DROP DATABASE IF EXISTS "run" WITH (FORCE)')
        server.sql("postgres", 'DROP DATABASE IF EXISTS "%s" WITH (FORCE)' % template)

    print("PostgreSQL: the client pinned to CPU %d, the server to CPU %d" % (a.cpu, a.server_cpu))
    print("%-10s %9s %9s %12s %9s %13s %13s %10s" % ("way", "orders", "CPU s", "server CPU s", "wall s",
                                                    "us per order", "wall us/ord", "peak MiB"))
    for n, res in results.items():
        for name, (cpu, scpu, wall, rss) in res.items():
            print("%-10s %9d %9.3f %12.3f %9.3f %13.2f %13.2f %10.1f" % (name, n, cpu, scpu, wall, cpu / n * 1e6,
                                                                          wall / n * 1e6, rss / 1024))
    first = sizes[0]
    print()
    print("%9s %10s %14s %16s %12s %14s %15s" % ("orders", "CPU / C", "server / C", "CPU+server / C", "wall / C",
                                                 "CPU lin", "wall lin"))
    for n, res in results.items():
        q, c = res["quarn"], res["C libpq"]
        f = results[first]["quarn"]
        print("%9d %10.2f %14.2f %16.2f %12.2f %14.2f %15.2f" % (
            n, q[0] / c[0], q[1] / c[1], (q[0] + q[1]) / (c[0] + c[1]), q[2] / c[2],
            (q[0] / n) / (f[0] / first), (q[2] / n) / (f[2] / first)))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--sizes", default="10000,100000")
    ap.add_argument("--million", action="store_true", help="add 10^6 orders")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--work", default="/dev/shm/quarn_order_batch")
    ap.add_argument("--callgrind", type=int, default=0)
    ap.add_argument("--cpu", type=int, default=2)
    ap.add_argument("--pg", action="store_true", help="on PostgreSQL beside libpq")
    ap.add_argument("--server-cpu", type=int, default=3)
    a = ap.parse_args()
    build = os.path.abspath(a.build)
    os.makedirs(a.work, exist_ok=True)
    if a.pg:
        return main_pg(a, build)
    peer_c = peer_build(a.work)

    if a.callgrind:
        kvf, db = generate(build, a.work, a.callgrind)
        run_dir = os.path.join(a.work, "cg_%d" % a.callgrind)
        os.makedirs(run_dir, exist_ok=True)
        settings(build, run_dir, kvf, os.path.join(run_dir, "sample.db"))
        print("instructions (callgrind), %d orders" % a.callgrind)
        callgrind_ways(ways(build, run_dir, kvf, peer_c), run_dir, a.callgrind, lambda: fresh(run_dir, db))
        return

    sizes = sizes_of(a)
    results = {}
    for n in sizes:
        kvf, db = generate(build, a.work, n)
        run_dir = os.path.join(a.work, "run_%d" % n)
        os.makedirs(run_dir, exist_ok=True)
        settings(build, run_dir, kvf, os.path.join(run_dir, "sample.db"))
        runs = {}
        reference = None
        for _ in range(a.runs):
            for name, (cmd, env) in ways(build, run_dir, kvf, peer_c).items():
                fresh(run_dir, db)
                cpu, rss, wal, _ = timed(cmd, run_dir, env, os.path.join(run_dir, "sample.db-wal"), a.cpu)
                got = totals(os.path.join(run_dir, "sample.db"))
                if reference is None:
                    reference = got
                elif got != reference:
                    sys.exit("%s at %d orders: its totals differ from the others'" % (name, n))
                runs.setdefault(name, []).append((cpu, rss, wal))
        results[n] = {name: (statistics.median(r[0] for r in v), max(r[1] for r in v), max(r[2] for r in v))
                      for name, v in runs.items()}

    print("%-15s %9s %10s %13s %10s %10s" % ("way", "orders", "CPU s", "us per order", "peak MiB", "WAL MiB"))
    for n, res in results.items():
        for name, (cpu, rss, wal) in res.items():
            print("%-15s %9d %10.3f %13.2f %10.1f %10.1f" % (name, n, cpu, cpu / n * 1e6, rss / 1024, wal / 2**20))
    first = sizes[0]
    print()
    print("%9s %12s %15s %22s" % ("orders", "quarn / C", "quarn / Python", "per order / at %d" % first))
    for n, res in results.items():
        q = res["quarn"][0]
        lin = (q / n) / (results[first]["quarn"][0] / first)
        print("%9d %12.2f %15.2f %22.2f" % (n, q / res["C sqlite3"][0], q / res["Python sqlite3"][0], lin))


if __name__ == "__main__":
    main()
