#!/usr/bin/env python3
"""The engine's start-up as a user meets it: `quarn VERSION`, and the sample
application's whole run (the build's sample_orders.kvf in background mode on
a fresh copy of its database), each beside `sqlite3` opening that database
and running one query. The ways run in turn, each pinned to one CPU; every
run's CPU time (user + system) and wall time are the child's own, and the
ratios are medians of the pairs (the engine's run over the sqlite3 run just
before it). Also reported: the libraries each way loads (LD_DEBUG=files) and,
with --callgrind, its instructions.

    startup_bench.py --build BUILD [--runs 20] [--cpu 2] [--callgrind]
                     [--work /dev/shm/quarn_startup]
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
    ap.add_argument("--runs", type=int, default=20)
    ap.add_argument("--cpu", type=int, default=2)
    ap.add_argument("--work", default="/dev/shm/quarn_startup")
    ap.add_argument("--callgrind", action="store_true")
    a = ap.parse_args()
    build = os.path.abspath(a.build)
    quarn = os.path.join(build, "quarn")
    kvf = os.path.join(build, "data/apps/sample_orders.kvf")
    pristine = os.path.join(build, "data/apps/sample.db")
    sqlite3 = shutil.which("sqlite3")
    if not sqlite3:
        sys.exit("sqlite3 is not installed")
    for f in (quarn, kvf, pristine):
        if not os.path.exists(f):
            sys.exit("%s is missing: build quarn, sample_app and qnsqlite" % f)
    shutil.rmtree(a.work, ignore_errors=True)
    os.makedirs(a.work)
    db = os.path.join(a.work, "sample.db")
    ini = batch.settings(build, a.work, None, db)

    def fresh():
        for suffix in ("", "-wal", "-shm"):
            if os.path.exists(db + suffix):
                os.remove(db + suffix)
        shutil.copyfile(pristine, db)

    peer = [sqlite3, db, "SELECT COUNT(*) FROM orders"]
    ways = {
        "quarn VERSION": [quarn, "VERSION"],
        "sample run": [quarn, "/INI=" + ini, "/KVF=" + kvf],
    }
    fresh()
    _, _, version = run(ways["quarn VERSION"], a.work, None)
    if not version.strip():
        sys.exit("quarn VERSION printed nothing")
    _, _, count = run(peer, a.work, None)
    if not count.strip().isdigit():
        sys.exit("sqlite3 gave %r" % count)

    figures = {name: {"cpu": [], "wall": [], "cpu_ratio": [], "wall_ratio": []} for name in ways}
    peer_fig = {"cpu": [], "wall": []}
    for _ in range(a.runs):
        for name, cmd in ways.items():
            fresh()
            pc, pw, _ = run(peer, a.work, a.cpu)
            fresh()
            c, w, _ = run(cmd, a.work, a.cpu)
            peer_fig["cpu"].append(pc)
            peer_fig["wall"].append(pw)
            f = figures[name]
            f["cpu"].append(c)
            f["wall"].append(w)
            f["cpu_ratio"].append(c / pc if pc > 0 else float("inf"))
            f["wall_ratio"].append(w / pw)

    med = statistics.median
    print("%d pairs a way, pinned to CPU %d; medians" % (a.runs, a.cpu))
    print("%-16s %10s %10s %10s %10s %6s" % ("way", "cpu ms", "wall ms", "cpu ratio", "wall ratio", "libs"))
    print("%-16s %10.2f %10.2f %10s %10s %6d" % ("sqlite3 query", 1e3 * med(peer_fig["cpu"]),
                                                  1e3 * med(peer_fig["wall"]), "1", "1", libraries(peer, a.work)))
    for name, cmd in ways.items():
        f = figures[name]
        fresh()
        print("%-16s %10.2f %10.2f %10.2f %10.2f %6d" % (name, 1e3 * med(f["cpu"]), 1e3 * med(f["wall"]),
                                                          med(f["cpu_ratio"]), med(f["wall_ratio"]),
                                                          libraries(cmd, a.work)))
    if a.callgrind:
        fresh()
        base = instructions(peer, a.work, a.work)
        print("instructions: sqlite3 query %d" % base)
        for name, cmd in ways.items():
            fresh()
            n = instructions(cmd, a.work, a.work)
            print("instructions: %s %d (%.2fx)" % (name, n, n / base))


main()
