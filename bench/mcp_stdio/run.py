#!/usr/bin/env python3
"""Tool calls through `vorn mcp stdio`: sequential round trips (median) and a
burst of calls in flight at once, all answered. The call is a mutation under
dry_run, which runs the whole pipeline without a YouTrack request; a tool
that reads YouTrack can be measured the same way once its body exists.

usage: bench/mcp_stdio/run.py VORN [CALLS] [IN_FLIGHT]
"""
import json, os, subprocess, sys, time

def main():
    vorn = sys.argv[1]
    calls = int(sys.argv[2]) if len(sys.argv) > 2 else 2000
    in_flight = int(sys.argv[3]) if len(sys.argv) > 3 else 100
    env = dict(os.environ, YOUTRACK_BASE_URL="http://127.0.0.1:9", YOUTRACK_TOKEN="perm:bench", VORN_LOG="off")
    proc = subprocess.Popen([vorn, "mcp", "stdio"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, env=env, text=True, bufsize=1)

    def send(message):
        proc.stdin.write(json.dumps(message) + "\n")
        proc.stdin.flush()

    def call(i):
        return {"jsonrpc": "2.0", "id": i, "method": "tools/call",
                "params": {"name": "delete_issue", "arguments": {"issue_id": f"A-{i}", "dry_run": True}}}

    send({"jsonrpc": "2.0", "id": 0, "method": "initialize",
          "params": {"protocolVersion": "2025-11-25", "capabilities": {}, "clientInfo": {"name": "bench", "version": "1"}}})
    json.loads(proc.stdout.readline())
    send({"jsonrpc": "2.0", "method": "notifications/initialized"})

    rounds = []
    for i in range(1, calls + 1):
        start = time.perf_counter()
        send(call(i))
        answer = json.loads(proc.stdout.readline())
        rounds.append(time.perf_counter() - start)
        assert answer["id"] == i and not answer["result"]["isError"], answer

    start = time.perf_counter()
    ids = range(calls + 1, calls + 1 + in_flight)
    proc.stdin.write("".join(json.dumps(call(i)) + "\n" for i in ids))
    proc.stdin.flush()
    seen = set()
    for _ in ids:
        seen.add(json.loads(proc.stdout.readline())["id"])
    burst = time.perf_counter() - start
    proc.stdin.close()
    proc.wait()

    rounds.sort()
    print(f"sequential: {calls} calls, median {rounds[len(rounds) // 2] * 1000:.3f} ms, "
          f"p99 {rounds[int(len(rounds) * 0.99)] * 1000:.3f} ms, {calls / sum(rounds):.0f} calls/s")
    print(f"in flight: {in_flight} calls answered {len(seen)}/{in_flight} in {burst * 1000:.1f} ms")
    if len(seen) != in_flight:
        sys.exit(1)

if __name__ == "__main__":
    main()
