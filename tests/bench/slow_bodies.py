#!/usr/bin/env python3
"""The operator beside a crowd of slow request bodies, against the real daemon.

A crowd of 64 addresses (127.0.5.1 and on) of 64 connections each, as many
as the web server's table holds, sends a POST's headers without the login
and then its body a byte every 2 s, and opens again every connection that the
server closes.  Meanwhile an operator from 127.0.0.1 asks for "/status" twice
a second, each time on a new connection (waiting up to 15 s for each, the
next asked on time whatever became of the last), and uploads the configuration with
its login at a third and at two thirds of the run.  The daemon runs in
private mount and network namespaces (tests/fixtures/run_daemon_ns.sh) with a
configuration of no channels and a password.

  sudo tests/bench/slow_bodies.py [--bin DIR] [SECONDS]

  --bin DIR   folder of the program (default: build/bin of this tree)
  SECONDS     length of the operator's run (default 30, at most 300)

Prints the operator's figures: "/status" asked and answered, the p50, p99
and slowest answer, the uploads' statuses, and how often the server closed a
connection of the crowd.  Not part of the test suite.
"""

import asyncio
import os
import resource
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
LAUNCHER = os.path.join(ROOT, "tests", "fixtures", "run_daemon_ns.sh")

PORT = 9527
PASSWORD = "pw"
ADDRESSES, PER_ADDRESS = 64, 64
BODY = 5000
EVERY = 2.0


def config(memo=""):
    return ('{"name": "slow", "global": {"log": 0, "loginPass": "%s", "memo": "%s"}, '
            '"channels": []}' % (PASSWORD, memo))


def ask(request, timeout):
    """One request from 127.0.0.1 on a new connection: (status, seconds), status -1 when
    it was not answered in time."""
    begin = time.monotonic()
    try:
        with socket.create_connection(("127.0.0.1", PORT), timeout=timeout,
                                      source_address=("127.0.0.1", 0)) as s:
            s.settimeout(max(0.1, timeout - (time.monotonic() - begin)))
            s.sendall(request)
            data = b""
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
        status = int(data.split(b" ", 2)[1]) if data.startswith(b"HTTP/") else -1
    except (OSError, ValueError, IndexError):
        status = -1
    return status, time.monotonic() - begin


def operator(seconds, out):
    """Asks on a fixed schedule, each request on a thread of its own, so that one
    left unanswered does not hold back the next."""
    status_req = b"GET /status HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n"
    lock = threading.Lock()

    def one(kind, req, timeout):
        result = ask(req, timeout)
        with lock:
            out[kind].append(result)

    threads = []
    uploads = 0
    begin = time.monotonic()
    while time.monotonic() - begin < seconds:
        now = time.monotonic() - begin
        if uploads < 2 and now > seconds * (uploads + 1) / 3:
            body = config("operator %d" % uploads).encode()
            req = (b"POST /config HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n"
                   b"Cookie: auth=" + PASSWORD.encode() + b"\r\n"
                   b"Content-Length: %d\r\n\r\n" % len(body)) + body
            threads.append(threading.Thread(target=one, args=("uploads", req, 20)))
            uploads += 1
        else:
            threads.append(threading.Thread(target=one, args=("status", status_req, 15)))
        threads[-1].start()
        time.sleep(0.5)
    for t in threads:
        t.join()


async def trickler(src, head, state, offset):
    while not state["stop"]:
        try:
            reader, writer = await asyncio.open_connection("127.0.0.1", PORT, local_addr=(src, 0))
        except OSError:
            await asyncio.sleep(0.2)
            continue
        state["open"] += 1
        writer.write(head)
        closed = asyncio.ensure_future(reader.read(65536))
        done, _ = await asyncio.wait({closed}, timeout=offset)
        sent = 0
        while not done and not state["stop"] and sent < BODY:
            writer.write(b"x")
            sent += 1
            done, _ = await asyncio.wait({closed}, timeout=EVERY)
        if done:
            state["closed"] += 1
        closed.cancel()
        writer.close()
        state["open"] -= 1


async def crowd(seconds, out):
    head = ("POST /config HTTP/1.1\r\nHost: localhost\r\nContent-Length: %d\r\n\r\n" % BODY).encode()
    state = {"stop": False, "open": 0, "closed": 0}
    tasks = []
    i = 0
    for a in range(ADDRESSES):
        for _ in range(PER_ADDRESS):
            tasks.append(asyncio.ensure_future(
                trickler("127.0.5.%d" % (a + 1), head, state, (i * 37 % 2000) / 1000.0)))
            i += 1
    while state["open"] < ADDRESSES * PER_ADDRESS * 0.98:
        await asyncio.sleep(0.1)
    await asyncio.sleep(3)   # the server takes them from its queue
    closed_before = state["closed"]
    op = threading.Thread(target=operator, args=(seconds, out))
    op.start()
    while op.is_alive():
        await asyncio.sleep(0.2)
    out["crowd_closed"] = state["closed"] - closed_before
    state["stop"] = True
    for t in tasks:
        t.cancel()
    await asyncio.gather(*tasks, return_exceptions=True)


def inner(seconds):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    want = 16384
    resource.setrlimit(resource.RLIMIT_NOFILE, (want, max(hard, want)))
    out = {"status": [], "uploads": []}
    asyncio.run(crowd(seconds, out))
    answered = sorted(t for s, t in out["status"] if s == 200)

    def at(q):
        return "%d ms" % (1000 * answered[int(q * (len(answered) - 1))]) if answered else "-"
    print("status: %d asked, %d answered; p50 %s, p99 %s, slowest %s" %
          (len(out["status"]), len(answered), at(0.5), at(0.99), at(1.0)))
    print("uploads: " + ", ".join("%d in %d ms" % (s, 1000 * t) for s, t in out["uploads"]))
    print("crowd connections closed by the server during the run: %d" % out["crowd_closed"])
    return 0


def main():
    args = sys.argv[1:]
    if args[:1] == ["--inner"]:
        return inner(float(args[1]))
    bin_dir = os.path.join(ROOT, "build", "bin")
    if args[:1] == ["--bin"]:
        bin_dir = args[1]
        args = args[2:]
    seconds = float(args[0]) if args else 30
    if not 0 < seconds <= 300:
        print("slow_bodies.py: from 1 to 300 seconds", file=sys.stderr)
        return 2
    if os.geteuid() != 0:
        print("slow_bodies.py: needs root (private namespaces)", file=sys.stderr)
        return 2
    with tempfile.TemporaryDirectory(prefix="tovu_slow_") as etc:
        with open(os.path.join(etc, "tovul.json"), "w") as f:
            f.write(config() + "\n")
        return subprocess.call([LAUNCHER, "--etc", etc, "--bin", bin_dir, "--wait-port", "--",
                                sys.executable, os.path.abspath(__file__), "--inner", str(seconds)])


if __name__ == "__main__":
    sys.exit(main())
