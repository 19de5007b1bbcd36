#!/usr/bin/env python3
"""The engine's start-up as a user meets it: `quarn VERSION`, and the sample
application's whole run (the build's sample_orders.kvf in background mode on
a fresh copy of its database), each beside `sqlite3` opening that database
and running one query. The ways run in turn, each pinned to one CPU; every
run's CPU time (user + system) and wall time are the child's own, and the
ratios are medians of the pairs (the engine's run over the sqlite3 run just
before it). Also reported: the libraries each way loads (LD_DEBUG=files) and,
with --callgrind, its instructions.

    startup_bench.py --build BUILD [--before BUILD] [--runs 20] [--cpu 2]
                     [--callgrind] [--work /dev/shm/quarn_startup]

With --before, a second build's ways run in the same rounds, each pair
beside its own sqlite3 run, so that both builds meet the same load.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

import order_batch_bench as batch


def run(cmd, cwd, cpu, env=None):
    """CPU and wall seconds of one run; a failure or unexpected output stops."""
    if cpu is not None:
        cmd = ["taskset", "-c", str(cpu)] + cmd
    t0 = time.monotonic()
    p = subprocess.Popen(cmd, cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    out = p.stdout.read()
    _, status, ru = os.wait4(p.pid, 0)
    wall = time.monotonic() - t0
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("%s failed (%d): %s" % (cmd, os.waitstatus_to_exitcode(status), out.decode(errors="replace")))
    return ru.ru_utime + ru.ru_stime, wall, out


def libraries(cmd, cwd):
    """The shared objects the run initialises, the loader's and the ones opened later included."""
    env = dict(os.environ, LD_DEBUG="files")
    p = subprocess.run(cmd, cwd=cwd, env=env, capture_output=True, text=True)
    return sum(1 for line in p.stderr.splitlines() if "calling init:" in line)


def instructions(cmd, cwd, work):
    out = os.path.join(work, "callgrind.out")
    r = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out] + cmd, cwd=cwd,
                       capture_output=True, text=True)
    for line in r.stderr.splitlines():
        if "Collected :" in line:
            return int(line.split(":")[-1].replace(",", ""))
    sys.exit("callgrind gave no count for %s: %s" % (cmd, r.stderr[-2000:]))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", required=True)
    ap.add_argument("--before", help="a second build measured in the same rounds (its rows marked \"before\")")
    ap.add_argument("--runs", type=int, default=20)
    ap.add_argument("--cpu", type=int, default=2)
    ap.add_argument("--work", default="/dev/shm/quarn_startup")
    ap.add_argument("--callgrind", action="store_true")
    a = ap.parse_args()
    sqlite3 = shutil.which("sqlite3")
    if not sqlite3:
        sys.exit("sqlite3 is not installed")
    builds = [("", a.build)] + ([("before", a.before)] if a.before else [])
    shutil.rmtree(a.work, ignore_errors=True)
    os.makedirs(a.work)
    pristine = None
    ways = {}
    fresh_of = {}
    for label, path in builds:
        build = os.path.abspath(path)
        quarn = os.path.join(build, "quarn")
        kvf = os.path.join(build, "data/apps/sample_orders.kvf")
        db_file = os.path.join(build, "data/apps/sample.db")
        for f in (quarn, kvf, db_file):
            if not os.path.exists(f):
                sys.exit("%s is missing: build quarn, sample_app and qnsqlite" % f)
        pristine = pristine or db_file
        run_dir = os.path.join(a.work, label or "build")
        os.makedirs(run_dir)
        db = os.path.join(run_dir, "sample.db")
        ini = batch.settings(build, run_dir, None, db)
        suffix = " (%s)" % label if label else ""
        for name, cmd in (("quarn VERSION", [quarn, "VERSION"]), ("sample run", [quarn, "/INI=" + ini, "/KVF=" + kvf])):
            ways[name + suffix] = (cmd, run_dir)
            fresh_of[name + suffix] = db
    peer_db = os.path.join(a.work, "sample.db")

    def fresh(db):
        for suffix in ("", "-wal", "-shm"):
            if os.path.exists(db + suffix):
                os.remove(db + suffix)
        shutil.copyfile(pristine, db)

    peer = [sqlite3, peer_db, "SELECT COUNT(*) FROM orders"]
    for name, (cmd, cwd) in ways.items():
        if name.startswith("quarn VERSION"):
            _, _, version = run(cmd, cwd, None)
            if not version.strip():
                sys.exit("%s printed nothing" % name)
    fresh(peer_db)
    _, _, count = run(peer, a.work, None)
    if not count.strip().isdigit():
        sys.exit("sqlite3 gave %r" % count)

    figures = {name: {"cpu": [], "wall": [], "cpu_ratio": [], "wall_ratio": []} for name in ways}
    peer_fig = {"cpu": [], "wall": []}
    for _ in range(a.runs):
        for name, (cmd, cwd) in ways.items():
            fresh(peer_db)
            pc, pw, _ = run(peer, a.work, a.cpu)
            fresh(fresh_of[name])
            c, w, _ = run(cmd, cwd, a.cpu)
            peer_fig["cpu"].append(pc)
            peer_fig["wall"].append(pw)
            f = figures[name]
            f["cpu"].append(c)
            f["wall"].append(w)
            f["cpu_ratio"].append(c / pc if pc > 0 else float("inf"))
            f["wall_ratio"].append(w / pw)

    med = statistics.median
    print("%d pairs a way, pinned to CPU %d; medians" % (a.runs, a.cpu))
    print("%-25s %10s %10s %10s %10s %6s" % ("way", "cpu ms", "wall ms", "cpu ratio", "wall ratio", "libs"))
    fresh(peer_db)
    print("%-25s %10.2f %10.2f %10s %10s %6d" % ("sqlite3 query", 1e3 * med(peer_fig["cpu"]),
                                                  1e3 * med(peer_fig["wall"]), "1", "1", libraries(peer, a.work)))
    for name, (cmd, cwd) in ways.items():
        f = figures[name]
        fresh(fresh_of[name])
        print("%-25s %10.2f %10.2f %10.2f %10.2f %6d" % (name, 1e3 * med(f["cpu"]), 1e3 * med(f["wall"]),
                                                          med(f["cpu_ratio"]), med(f["wall_ratio"]),
                                                          libraries(cmd, cwd)))
    if a.callgrind:
        fresh(peer_db)
        base = instructions(peer, a.work, a.work)
        print("instructions: sqlite3 query %d" % base)
        for name, (cmd, cwd) in ways.items():
            fresh(fresh_of[name])
            n = instructions(cmd, cwd, a.work)
            print("instructions: %s %d (%.2fx)" % (name, n, n / base))


main()
