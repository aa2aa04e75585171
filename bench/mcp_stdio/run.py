#!/usr/bin/env python3
"""Tool calls through `vorn mcp stdio`: sequential round trips (median) and a
burst of calls in flight at once, all answered. The first call is a mutation
under dry_run, which runs the whole pipeline without a YouTrack request.

With --fake, `get_server_version` is measured as well against the standalone
fake YouTrack (one GET per call, through the MCP server's one client), beside
the fake's raw rate: curl sending the same request over one kept-alive
connection, and the same tool served by an MCP server built with the official
Node SDK (node_server.mjs), all in the same run. Both servers are also driven
with WINDOW calls kept in flight (16 by default).

usage: bench/mcp_stdio/run.py VORN [CALLS] [IN_FLIGHT] [--fake FAKE_YOUTRACK] [--window WINDOW]
"""
import argparse, json, os, subprocess, sys, tempfile, time

NODE_SERVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "node_server.mjs")

TOKEN = "perm:bench"
CONFIG_PATH = "/api/config?fields=version,build"


class Session:
    """One MCP stdio server process (`vorn mcp stdio` by default) after the handshake."""

    def __init__(self, vorn, base_url, command=None):
        env = dict(os.environ, YOUTRACK_BASE_URL=base_url, YOUTRACK_TOKEN=TOKEN, VORN_LOG="off")
        self.proc = subprocess.Popen(command or [vorn, "mcp", "stdio"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, env=env, text=True, bufsize=1)
        self.send({"jsonrpc": "2.0", "id": 0, "method": "initialize",
                   "params": {"protocolVersion": "2025-11-25", "capabilities": {},
                              "clientInfo": {"name": "bench", "version": "1"}}})
        json.loads(self.proc.stdout.readline())
        self.send({"jsonrpc": "2.0", "method": "notifications/initialized"})

    def send(self, message):
        self.proc.stdin.write(json.dumps(message) + "\n")
        self.proc.stdin.flush()

    def read(self):
        return json.loads(self.proc.stdout.readline())

    def close(self):
        self.proc.stdin.close()
        self.proc.wait()


def call_message(i, tool, arguments):
    return {"jsonrpc": "2.0", "id": i, "method": "tools/call", "params": {"name": tool, "arguments": arguments}}


def measure(session, calls, in_flight, tool, arguments):
    """Sequential round trips, then a burst; returns (sorted rounds, burst seconds, answered)."""
    rounds = []
    for i in range(1, calls + 1):
        start = time.perf_counter()
        session.send(call_message(i, tool, arguments(i)))
        answer = session.read()
        rounds.append(time.perf_counter() - start)
        assert answer["id"] == i and not answer["result"].get("isError", False), answer

    ids = range(calls + 1, calls + 1 + in_flight)
    start = time.perf_counter()
    session.proc.stdin.write("".join(json.dumps(call_message(i, tool, arguments(i))) + "\n" for i in ids))
    session.proc.stdin.flush()
    seen = set()
    for _ in ids:
        answer = session.read()
        assert "result" in answer and not answer["result"].get("isError", False), answer
        seen.add(answer["id"])
    burst = time.perf_counter() - start
    rounds.sort()
    return rounds, burst, len(seen)


def windowed(session, calls, window, tool, first_id):
    """Calls per second with `window` calls kept in flight until `calls` are answered."""
    ids = iter(range(first_id, first_id + calls))
    lines = {i: json.dumps(call_message(i, tool, {})) + "\n" for i in range(first_id, first_id + calls)}
    start = time.perf_counter()
    session.proc.stdin.write("".join(lines[next(ids)] for _ in range(min(window, calls))))
    session.proc.stdin.flush()
    sent = min(window, calls)
    for _ in range(calls):
        answer = session.read()
        assert "result" in answer and not answer["result"].get("isError", False), answer
        if sent < calls:
            session.proc.stdin.write(lines[next(ids)])
            session.proc.stdin.flush()
            sent += 1
    return calls / (time.perf_counter() - start)


def report(label, calls, in_flight, rounds, burst, answered):
    print(f"{label} sequential: {calls} calls, median {rounds[len(rounds) // 2] * 1000:.3f} ms, "
          f"p99 {rounds[int(len(rounds) * 0.99)] * 1000:.3f} ms, {calls / sum(rounds):.0f} calls/s")
    print(f"{label} in flight: {in_flight} calls answered {answered}/{in_flight} in {burst * 1000:.1f} ms, "
          f"{answered / burst:.0f} calls/s")


def curl_rate(base_url, requests, tmp):
    """Requests per second of curl over one kept-alive connection."""
    with open(f"{tmp}/curl.cfg", "w") as f:
        f.write(f'header = "Authorization: Bearer {TOKEN}"\nheader = "Accept: application/json"\n')
        for _ in range(requests):
            f.write(f'url = "{base_url}{CONFIG_PATH}"\noutput = "/dev/null"\n')
    start = time.perf_counter()
    subprocess.run(["curl", "-s", "--globoff", "-K", f"{tmp}/curl.cfg"], check=True, stdout=subprocess.DEVNULL)
    return requests / (time.perf_counter() - start)


def server_version(vorn, fake, calls, in_flight, window):
    with tempfile.TemporaryDirectory() as tmp:
        with open(f"{tmp}/fixture.json", "w") as f:
            json.dump({"token": TOKEN, "routes": [
                {"path": "/api/config", "json": {"$type": "ApplicationConfig", "version": "2026.1", "build": "1234"}},
            ]}, f)
        server = subprocess.Popen([fake, f"{tmp}/fixture.json"], stdout=subprocess.PIPE, text=True)
        try:
            base = server.stdout.readline().strip()
            session = Session(vorn, base)
            rounds, burst, answered = measure(session, calls, in_flight, "get_server_version", lambda i: {})
            vorn_window = windowed(session, calls, window, "get_server_version", 10 * calls)
            session.close()
            node = Session(vorn, base, ["node", NODE_SERVER])
            node_rounds, node_burst, node_answered = measure(node, calls, in_flight, "get_server_version",
                                                             lambda i: {})
            node_window = windowed(node, calls, window, "get_server_version", 10 * calls)
            node.close()
            raw = curl_rate(base, calls, tmp)
        finally:
            server.terminate()
            server.wait()
    report("get_server_version", calls, in_flight, rounds, burst, answered)
    report("node SDK get_server_version", calls, in_flight, node_rounds, node_burst, node_answered)
    print(f"get_server_version at {window} in flight: vorn {vorn_window:.0f} calls/s, node SDK {node_window:.0f} calls/s, "
          f"vorn/node {vorn_window / node_window:.2f}")
    print(f"fake YouTrack raw (curl, one connection): {calls} requests, {raw:.0f} requests/s")
    print(f"sequential calls through vorn per raw request: {calls / sum(rounds) / raw:.2f}")
    return answered == in_flight and node_answered == in_flight


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("vorn")
    parser.add_argument("calls", nargs="?", type=int, default=2000)
    parser.add_argument("in_flight", nargs="?", type=int, default=100)
    parser.add_argument("--fake", help="the standalone fake YouTrack (fake-youtrack of a test build)")
    parser.add_argument("--window", type=int, default=16, help="calls kept in flight for the vorn/node comparison")
    args = parser.parse_args()

    session = Session(args.vorn, "http://127.0.0.1:9")
    rounds, burst, answered = measure(session, args.calls, args.in_flight, "delete_issue",
                                      lambda i: {"issue_id": f"A-{i}", "dry_run": True})
    session.close()
    report("dry run", args.calls, args.in_flight, rounds, burst, answered)
    ok = answered == args.in_flight
    if args.fake:
        ok = server_version(args.vorn, args.fake, args.calls, args.in_flight, args.window) and ok
    if not ok:
        sys.exit(1)


if __name__ == "__main__":
    main()
