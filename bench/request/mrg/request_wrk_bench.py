#!/usr/bin/env python3
"""A trivial program request as a client sends it: `quarn` in server mode
(background) answering "Echo" of the request server's application (one
integer argument, its value plus one as the result) over loopback HTTP,
beside a plain libmicrohttpd handler (mhd_peer.c, the engine's threading
mode) answering with the very bytes the engine sent. Both are loaded by wrk
with the same request, the same connections and threads; reported: requests
per second and the latency percentiles wrk gives (50 %, 90 %, 99 %), per way
and as the engine's ratio to the peer. The engine's reply is checked first
(return code 0, the value 42 for the argument 41), and the peer must send
the same body.

    request_wrk_bench.py --build BUILD [--connections 32] [--threads 4]
                         [--duration 10] [--runs 3] [--work /dev/shm/quarn_request_bench]
                         [--smoke]

--smoke: one short run of each (6 s, 4 connections) that checks the replies
and that wrk saw no errors and some answers; the figures are not meant to be
quoted.
"""
import argparse
import http.client
import os
import re
import shutil
import signal
import socket
import statistics
import struct
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(HERE)))
PASSWORD = "Bench5kettle"
PATH = "/qn/run/Server/Echo"
VALUES = "application/x-qn-values"
FLAGS = str(1 | 0x4000000)  # results and the return value
# One argument: the integer 41 (count, then type 4, length 4, the value).
BODY = struct.pack("<IBII", 1, 4, 4, 41)


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def wait_port(port, proc, seconds=60):
    end = time.time() + seconds
    while time.time() < end:
        if proc.poll() is not None:
            raise SystemExit("the server ended (code %s)" % proc.returncode)
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.05)
    raise SystemExit("nothing listens on port %d" % port)


def request_headers():
    return {"Content-Type": VALUES, "Accept": VALUES, "X-QN-User": "SUPERVISOR", "X-QN-Password": PASSWORD,
            "X-QN-Flags": FLAGS}


def one_request(port):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    c.request("POST", PATH, body=BODY, headers=request_headers())
    r = c.getresponse()
    body = r.read()
    headers = r.getheaders()
    c.close()
    return r.status, headers, body


def values_decode(data, at):
    (count,) = struct.unpack_from("<I", data, at)
    at += 4
    out = []
    for _ in range(count):
        t, n = struct.unpack_from("<BI", data, at)
        at += 5
        out.append((t, data[at:at + n]))
        at += n
    return out, at


def engine_start(build, work, port):
    app = os.path.join(work, "app")
    shutil.rmtree(app, ignore_errors=True)
    os.makedirs(app)
    subprocess.run([os.path.join(build, "tools/app_builder/quarn-app-build"),
                    os.path.join(ROOT, "tests/request/mrg/server_app.json"), "--out",
                    os.path.join(app, "server_app.kvf"), "--data", app], check=True, stdout=subprocess.DEVNULL)
    ini = os.path.join(app, "quarn.ini")
    lines = [
        "[QUARN_ENV]", "ApplicationStartup = B",
        "ConstFile = %s/data/qnconst.eng" % build,
        "ColorDefinitionFile = %s/color.new" % build,
        "FontDefinitionFile = %s/fonts.new" % build,
        "GatewayFolder = %s/gateways" % build,
        "TempPath = %s" % app, "GeneralErrorLog = %s/qnerror.log" % app,
        "StartApplication = 1", "DefaultDatabase = Server",
        "ActivateRequestsServer = Y", "MessagingServer = 127.0.0.1:%d" % port,
        "UsersPath = %s/usr.dat" % app,
        "[QUARN_GATEWAYS]", "QNDB04 = QNSQLITE",
        "[QUARN_SERVERS]", "DEFAULT = 1,NONE",
        "[QUARN_DATABASES]", "Server = 5, , , , , %s/server.db" % app,
        "[QUARN_SYSTEMS]", "System1 = Server,%s/SV,%s/server_app.kvf,5,Server,,N,N,Y" % (app, app),
    ]
    with open(ini, "w", newline="") as f:
        f.write("\r\n".join(lines) + "\r\n")
    env = dict(os.environ, QNENV=ini, QNSUPERPWD=PASSWORD)
    out = open(os.path.join(app, "engine.out"), "w")
    proc = subprocess.Popen([os.path.join(build, "quarn")], cwd=app, env=env, stdout=out, stderr=subprocess.STDOUT)
    wait_port(port, proc)
    return proc


def wrk_script(work):
    path = os.path.join(work, "request.lua")
    body = "".join("\\%d" % b for b in BODY)
    with open(path, "w") as f:
        f.write('wrk.method = "POST"\n')
        f.write('wrk.body = "%s"\n' % body)
        for k, v in request_headers().items():
            f.write('wrk.headers["%s"] = "%s"\n' % (k, v))
    return path


def to_ms(text):
    m = re.match(r"([\d.]+)(us|ms|s)$", text)
    if not m:
        return float("nan")
    v = float(m.group(1))
    return {"us": v / 1000, "ms": v, "s": v * 1000}[m.group(2)]


def wrk(port, script, args):
    cmd = ["wrk", "-t%d" % args.threads, "-c%d" % args.connections, "-d%ds" % args.duration, "--latency",
           "--timeout", "30s", "-s", script, "http://127.0.0.1:%d%s" % (port, PATH)]
    text = subprocess.run(cmd, check=True, capture_output=True, text=True).stdout
    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", text).group(1))
    done = int(re.search(r"(\d+) requests in", text).group(1))
    pct = {p: to_ms(v) for p, v in re.findall(r"^\s+(50|75|90|99)%\s+(\S+)", text, re.M)}
    errors = re.search(r"Non-2xx or 3xx responses: (\d+)", text)
    sock = re.search(r"Socket errors: (.*)", text)
    return {"rps": rps, "done": done, "p50": pct.get("50"), "p90": pct.get("90"), "p99": pct.get("99"),
            "non2xx": int(errors.group(1)) if errors else 0, "socket": sock.group(1) if sock else "", "text": text}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--connections", type=int, default=32)
    ap.add_argument("--threads", type=int, default=4)
    ap.add_argument("--duration", type=int, default=10)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--work", default="/dev/shm/quarn_request_bench")
    ap.add_argument("--smoke", action="store_true")
    args = ap.parse_args()
    if args.smoke:
        args.connections, args.threads, args.duration, args.runs = 4, 2, 6, 1
    if not shutil.which("wrk"):
        print("wrk is not installed (scripts/packages.txt lists it)", file=sys.stderr)
        return 77 if args.smoke else 2
    build = os.path.abspath(args.build)
    os.makedirs(args.work, exist_ok=True)
    engine_port, peer_port = free_port(), free_port()
    engine = engine_start(build, args.work, engine_port)
    peer = None
    try:
        status, headers, body = one_request(engine_port)
        head = dict((k.lower(), v) for k, v in headers)
        results, at = values_decode(body, 0)
        if status != 200 or head.get("x-qn-rc") != "0" or not results or results[0][0] != 4 or \
                struct.unpack("<i", results[0][1])[0] != 42:
            raise SystemExit("the engine's reply is not the echo's: %s %s %r" % (status, head, body))
        with open(os.path.join(args.work, "reply.headers"), "w") as f:
            for k, v in headers:
                f.write("%s: %s\r\n" % (k, v))
        with open(os.path.join(args.work, "reply.body"), "wb") as f:
            f.write(body)
        peer = subprocess.Popen([os.path.join(build, "bench/request/mrg/bench_request_mrg_mhd_peer"), str(peer_port),
                                 os.path.join(args.work, "reply.headers"), os.path.join(args.work, "reply.body")])
        wait_port(peer_port, peer)
        if one_request(peer_port)[2] != body:
            raise SystemExit("the peer does not send the engine's bytes")
        script = wrk_script(args.work)
        runs = {"quarn": [], "libmicrohttpd": []}
        for _ in range(args.runs):
            runs["quarn"].append(wrk(engine_port, script, args))
            runs["libmicrohttpd"].append(wrk(peer_port, script, args))
        failed = False
        for way, rs in runs.items():
            for r in rs:
                if r["non2xx"] or r["socket"] or r["done"] == 0:
                    failed = True
                    print("%s: wrk saw errors:\n%s" % (way, r["text"]), file=sys.stderr)
        med = {w: {k: statistics.median(r[k] for r in rs) for k in ("rps", "p50", "p90", "p99")}
               for w, rs in runs.items()}
        print("%d connections, %d threads, %d s a run, %d runs (medians)" %
              (args.connections, args.threads, args.duration, args.runs))
        print("%-14s %12s %10s %10s %10s" % ("", "requests/s", "p50 ms", "p90 ms", "p99 ms"))
        for w, m in med.items():
            print("%-14s %12.1f %10.2f %10.2f %10.2f" % (w, m["rps"], m["p50"], m["p90"], m["p99"]))
        q, p = med["quarn"], med["libmicrohttpd"]
        if p["rps"] > 0 and p["p99"] > 0:
            print("quarn / libmicrohttpd: throughput %.2g, p99 %.3gx" % (q["rps"] / p["rps"], q["p99"] / p["p99"]))
        # The engine still answers rightly after the load.
        status, headers, body2 = one_request(engine_port)
        if status != 200 or values_decode(body2, 0)[0][0][1] != results[0][1]:
            failed = True
            print("the engine's reply after the load differs", file=sys.stderr)
        return 1 if failed else 0
    finally:
        for p in (peer, engine):
            if p and p.poll() is None:
                p.send_signal(signal.SIGTERM if p is peer else signal.SIGKILL)
                p.wait()


if __name__ == "__main__":
    sys.exit(main())
