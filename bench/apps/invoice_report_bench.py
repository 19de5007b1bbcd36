#!/usr/bin/env python3
"""The sample's invoice report as a user runs it: `quarn` as a process
writing invoices.txt on the database the order-totals batch left, beside
invoice_report_py.py writing the same report from SQL in Python.

Each size is generated like order_batch_bench.py's (kept in the same work
folder), the batch run once through `quarn` to store the totals, and a
second control file made whose main program runs the report alone. Every
run works on a fresh copy of that database, the two ways interleaved, each
pinned to one CPU; before any time counts, both reports must be the same
bytes. Reported per way and size: the median CPU time, the CPU per order,
the peak memory, the report's size; then the engine's ratio to Python and
its linearity (CPU per order at each size over that at the first).

    invoice_report_bench.py --build BUILD [--sizes 10000,100000] [--runs 3]
                            [--work /dev/shm/quarn_order_batch] [--cpu 2]
                            [--callgrind N]

--callgrind N runs each way once under callgrind over N orders (after the
same check of the two reports) and reports its instructions.

--pg runs the report on PostgreSQL instead (pg_data.py: a throw-away
server, the server pinned to --server-cpu): the data set copied in, the
batch run once through `quarn` on it, that database frozen and every run
made on a fresh copy of it. The report must be the same bytes as the Python
writer's over the SQLite database the batch left; reported per size: the
median CPU time of `quarn`, of the server for the run, the wall time, the
peak memory, and the linearity of each.

    invoice_report_bench.py --build BUILD --pg [--sizes 10000,100000]
                            [--runs 3] [--cpu 2] [--server-cpu 3]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys

import order_batch_bench as batch

HERE = os.path.dirname(os.path.abspath(__file__))


def report_control(build, work, orders):
    """A control file of the sample whose main program runs the report alone."""
    folder = os.path.join(work, "data_%d" % orders)
    kvf = os.path.join(folder, "report.kvf")
    if os.path.exists(kvf):
        return kvf
    d = batch.description(orders)
    for p in d["programs"]:
        if p["id"] == 1:
            p["task"]["handlers"][0]["operations"] = [{"op": "call", "program": 3}]
    batch.app_build(build, d, os.path.join(folder, "report.json"), kvf)
    return kvf


def after_batch(build, work, orders, cpu):
    """The database as the batch through `quarn` leaves it (made once)."""
    kvf, db = batch.generate(build, work, orders)
    done = os.path.join(os.path.dirname(db), "after_batch.db")
    if os.path.exists(done):
        return done
    run_dir = os.path.join(work, "batch_once_%d" % orders)
    os.makedirs(run_dir, exist_ok=True)
    ini = batch.settings(build, run_dir, kvf, os.path.join(run_dir, "sample.db"))
    batch.fresh(run_dir, db)
    batch.timed([os.path.join(build, "quarn")], run_dir, dict(os.environ, QNENV=ini),
                os.path.join(run_dir, "sample.db-wal"), cpu)
    batch.totals(os.path.join(run_dir, "sample.db"))
    # A checkpoint folds the WAL into the file that is kept.
    import sqlite3
    c = sqlite3.connect(os.path.join(run_dir, "sample.db"))
    c.execute("PRAGMA wal_checkpoint(TRUNCATE)")
    c.close()
    shutil.copyfile(os.path.join(run_dir, "sample.db"), done)
    return done


def main_pg(a, build):
    import pg_data
    pg_data.under_server(a.work)
    server = pg_data.Server()
    server.pin(a.server_cpu)
    sizes = [int(s) for s in a.sizes.split(",") if s]
    results = {}
    for n in sizes:
        kvf_batch, db = batch.generate(build, a.work, n)
        # The reference: the Python writer over the database the batch left
        # on SQLite.
        lite = after_batch(build, a.work, n, a.cpu)
        ref_dir = os.path.join(a.work, "report_ref_%d" % n)
        os.makedirs(ref_dir, exist_ok=True)
        shutil.copyfile(lite, os.path.join(ref_dir, "sample.db"))
        out_p = os.path.join(ref_dir, "invoices_py.txt")
        subprocess.run([sys.executable, os.path.join(HERE, "invoice_report_py.py"), os.path.join(ref_dir, "sample.db"),
                        out_p], check=True)
        with open(out_p, "rb") as f:
            reference = f.read()
        # The database the batch leaves on PostgreSQL.
        template = "sample_%d" % n
        pg_data.load(server, build, a.work, n, db, template)
        once = os.path.join(a.work, "batch_once_pg_%d" % n)
        os.makedirs(once, exist_ok=True)
        ini = pg_data.settings(build, once, kvf_batch, server.conninfo(template))
        batch.timed([os.path.join(build, "quarn")], once, dict(os.environ, QNENV=ini), os.path.join(once, "none"),
                    a.cpu)
        pg_data.totals(server, template)
        server.settle(template)
        kvf = report_control(build, a.work, n)
        run_dir = os.path.join(a.work, "report_pg_%d" % n)
        os.makedirs(run_dir, exist_ok=True)
        ini = pg_data.settings(build, run_dir, kvf, server.conninfo("run"))
        out_q = os.path.join(run_dir, "invoices.txt")
        runs = []
        for _ in range(a.runs):
            server.fresh("run", template)
            if os.path.exists(out_q):
                os.unlink(out_q)
            before = server.cpu()
            cpu, rss, _, wall = batch.timed([os.path.join(build, "quarn")], run_dir, dict(os.environ, QNENV=ini),
                                            os.path.join(run_dir, "none"), a.cpu)
            server_cpu = server.cpu() - before
            with open(out_q, "rb") as f:
                if f.read() != reference:
                    sys.exit("quarn on PostgreSQL at %d orders: its report differs from the Python writer's (%s, %s)" %
                             (n, out_q, out_p))
            runs.append((cpu, server_cpu, wall, rss))
        results[n] = tuple(statistics.median(r[i] for r in runs) for i in range(3)) + (max(r[3] for r in runs),
                                                                                        len(reference))
        server.sql("postgres", 'DROP DATABASE IF EXISTS "run" WITH (FORCE)')
        server.sql("postgres", 'DROP DATABASE IF EXISTS "%s" WITH (FORCE)' % template)

    print("quarn on PostgreSQL: the client pinned to CPU %d, the server to CPU %d" % (a.cpu, a.server_cpu))
    print("%9s %9s %12s %9s %13s %10s %12s %9s %10s %9s" % ("orders", "CPU s", "server CPU s", "wall s",
                                                           "us per order", "peak MiB", "report MiB", "CPU lin",
                                                           "server lin", "wall lin"))
    first = sizes[0]
    f = results[first]
    for n, (cpu, scpu, wall, rss, size) in results.items():
        print("%9d %9.3f %12.3f %9.3f %13.2f %10.1f %12.2f %9.2f %10.2f %9.2f" % (
            n, cpu, scpu, wall, cpu / n * 1e6, rss / 1024, size / 2**20, (cpu / n) / (f[0] / first),
            (scpu / n) / (f[1] / first), (wall / n) / (f[2] / first)))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--sizes", default="10000,100000")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--work", default="/dev/shm/quarn_order_batch")
    ap.add_argument("--cpu", type=int, default=2)
    ap.add_argument("--callgrind", type=int, default=0)
    ap.add_argument("--pg", action="store_true", help="on PostgreSQL")
    ap.add_argument("--server-cpu", type=int, default=3)
    a = ap.parse_args()
    build = os.path.abspath(a.build)
    os.makedirs(a.work, exist_ok=True)
    if a.pg:
        return main_pg(a, build)
    if a.callgrind:
        a.sizes, a.runs = str(a.callgrind), 1
    sizes = [int(s) for s in a.sizes.split(",") if s]
    results = {}
    for n in sizes:
        db = after_batch(build, a.work, n, a.cpu)
        kvf = report_control(build, a.work, n)
        run_dir = os.path.join(a.work, "report_%d" % n)
        os.makedirs(run_dir, exist_ok=True)
        ini = batch.settings(build, run_dir, kvf, os.path.join(run_dir, "sample.db"))
        out_q = os.path.join(run_dir, "invoices.txt")
        out_p = os.path.join(run_dir, "invoices_py.txt")
        ways = {
            "quarn": ([os.path.join(build, "quarn")], dict(os.environ, QNENV=ini), out_q),
            "Python sqlite3": ([sys.executable, os.path.join(HERE, "invoice_report_py.py"),
                                os.path.join(run_dir, "sample.db"), out_p], dict(os.environ), out_p),
        }
        runs = {}
        reference = None
        for _ in range(a.runs):
            for name, (cmd, env, out) in ways.items():
                batch.fresh(run_dir, db)
                if os.path.exists(out):
                    os.unlink(out)
                cpu, rss, _, _ = batch.timed(cmd, run_dir, env, os.path.join(run_dir, "sample.db-wal"), a.cpu)
                with open(out, "rb") as f:
                    got = f.read()
                if reference is None:
                    reference = got
                elif got != reference:
                    sys.exit("%s at %d orders: its report differs from the other's (%s, %s)" % (name, n, out_q, out_p))
                runs.setdefault(name, []).append((cpu, rss))
        results[n] = {name: (statistics.median(r[0] for r in v), max(r[1] for r in v), len(reference))
                      for name, v in runs.items()}
        if a.callgrind:
            print("instructions (callgrind), %d orders" % n)
            for name, (cmd, env, out) in ways.items():
                batch.fresh(run_dir, db)
                cg = os.path.join(run_dir, "callgrind.%s.out" % name.split()[0])
                r = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + cg] + cmd,
                                   cwd=run_dir, env=env, capture_output=True, text=True)
                with open(out, "rb") as f:
                    if f.read() != reference:
                        sys.exit("%s under callgrind: its report differs" % name)
                ir = [l for l in r.stderr.splitlines() if "Collected" in l]
                count = int(ir[-1].split()[-1]) if ir else -1
                print("  %-15s %14d  %10.0f per order   (%s)" % (name, count, count / n, cg))
            return

    print("%-15s %9s %10s %13s %10s %12s" % ("way", "orders", "CPU s", "us per order", "peak MiB", "report MiB"))
    for n, res in results.items():
        for name, (cpu, rss, size) in res.items():
            print("%-15s %9d %10.3f %13.2f %10.1f %12.2f" % (name, n, cpu, cpu / n * 1e6, rss / 1024, size / 2**20))
    first = sizes[0]
    print()
    print("%9s %15s %22s" % ("orders", "quarn / Python", "per order / at %d" % first))
    for n, res in results.items():
        q = res["quarn"][0]
        lin = (q / n) / (results[first]["quarn"][0] / first)
        print("%9d %15.2f %22.2f" % (n, q / res["Python sqlite3"][0], lin))


if __name__ == "__main__":
    main()
