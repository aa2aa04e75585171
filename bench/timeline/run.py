#!/usr/bin/env python3
"""`vorn issue timeline -q <query> --json` over 2,000 issues (20 query pages and
2,000 issue reads) from the standalone fake YouTrack, against curl making the
same requests over one connection, in one run. Prints wall time of both and
the peak memory of vorn.

Targets: vorn within 1.3x of curl, vorn's peak RSS under 30 MiB.

usage: bench/timeline/run.py VORN FAKE_YOUTRACK [RUNS] [--distinct]
"""
import json, os, subprocess, sys, tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from against_curl import curl_replaying, time_both  # noqa: E402

TOKEN = "perm:bench"
COUNT = 2000


def issue(i):
    links = [{"$type": "IssueLink", "direction": "OUTWARD",
              "linkType": {"$type": "IssueLinkType", "name": "Depend", "sourceToTarget": "depends on",
                           "targetToSource": "is required for"},
              "issues": [{"$type": "Issue", "idReadable": f"DEMO-{(i + 1) % COUNT + 1}"}]},
             {"$type": "IssueLink", "direction": "INWARD",
              "linkType": {"$type": "IssueLinkType", "name": "Subtask", "sourceToTarget": "parent for",
                           "targetToSource": "subtask of"},
              "issues": [{"$type": "Issue", "idReadable": f"DEMO-{i // 10 + 1}"}]}]
    return {
        "$type": "Issue", "idReadable": f"DEMO-{i + 1}", "summary": f"Timeline issue number {i + 1} with a longer title",
        "customFields": [
            {"$type": "DateIssueCustomField", "name": "Start date", "value": 1704067200000 + i * 86400000},
            {"$type": "PeriodIssueCustomField", "name": "Estimation",
             "value": {"$type": "PeriodValue", "minutes": 90 + i, "presentation": "1h 30m"}},
            {"$type": "SingleUserIssueCustomField", "name": "Assignee",
             "value": {"$type": "User", "login": "ada", "fullName": "Ada L", "name": "Ada L"}},
            {"$type": "StateIssueCustomField", "name": "State",
             "value": {"$type": "StateBundleElement", "name": "Open", "presentation": "Open"}},
        ],
        "links": links,
    }


def fixture(distinct):
    routes = [{"path": "/api/issues", "list": [{"$type": "Issue", "idReadable": f"DEMO-{i + 1}"} for i in range(COUNT)]}]
    if distinct:
        # One route per issue: each read answers with its own issue, but the
        # fake then scans 2,000 routes per request and dominates both sides.
        routes += [{"path": f"/api/issues/DEMO-{i + 1}", "json": issue(i)} for i in range(COUNT)]
    else:
        routes += [{"path": "/api/issues/*", "json": issue(0)}]
    return {"token": TOKEN, "routes": routes}






def start_server(fake, tmp, log=False):
    args = [fake] + (["--log", f"{tmp}/requests.log"] if log else []) + [f"{tmp}/fixture.json"]
    server = subprocess.Popen(args, stdout=subprocess.PIPE, text=True)
    base = server.stdout.readline().strip()
    with open(f"{tmp}/config.yml", "w") as f:
        f.write(f"url: {base}\ntoken: {TOKEN}\n")
    return server, base


def main():
    distinct = "--distinct" in sys.argv
    args = [a for a in sys.argv[1:] if a != "--distinct"]
    vorn, fake = os.path.abspath(args[0]), os.path.abspath(args[1])
    runs = int(args[2]) if len(args) > 2 else 5
    with tempfile.TemporaryDirectory() as tmp:
        with open(f"{tmp}/fixture.json", "w") as f:
            json.dump(fixture(distinct), f)
        env = dict(os.environ, XDG_CONFIG_HOME=tmp)
        vorn_cmd = [vorn, "--config", f"{tmp}/config.yml", "issue", "timeline", "-q", "project: DEMO", "--json"]

        # A first run records the exact targets vorn sends.
        server, base = start_server(fake, tmp, log=True)
        out = subprocess.run(vorn_cmd, check=True, capture_output=True, env=env).stdout
        entries = json.loads(out)["entries"]
        assert len(entries) == COUNT and entries[-1]["end_date"] == ("2029-06-27" if distinct else "2024-01-02"), entries[-1]
        server.terminate()
        server.wait()
        targets = [line.split(" ", 1)[1].rstrip("\n") for line in open(f"{tmp}/requests.log")]
        assert len(targets) == COUNT // 100 + 1 + COUNT, len(targets)

        server, base = start_server(fake, tmp)
        curl_cmd = curl_replaying(tmp, base, TOKEN, targets)
        v, c, vorn_rss, curl_rss = time_both(vorn_cmd, curl_cmd, env, runs)
        server.terminate()
        server.wait()

    print(f"requests per run: {len(targets)}")
    print(f"vorn issue timeline --json: {v * 1000:.1f} ms median, peak RSS {vorn_rss / 1024:.1f} MiB")
    print(f"curl, one connection: {c * 1000:.1f} ms median, peak RSS {curl_rss / 1024:.1f} MiB")
    print(f"ratio: {v / c:.2f}x (target 1.30x), vorn RSS target 30 MiB")


if __name__ == "__main__":
    main()
