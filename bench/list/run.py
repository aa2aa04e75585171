#!/usr/bin/env python3
"""`vorn list --json` over 2,000 issues (20 pages and 2,000 sprint reads) from the
standalone fake YouTrack, against curl making the same requests over one
connection, in one run. Prints wall time and peak memory of both.

usage: bench/list/run.py VORN FAKE_YOUTRACK [RUNS]
"""
import os, sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from against_curl import against_fake  # noqa: E402

def fixture(count):
    issues = []
    for i in range(count):
        issues.append({
            "$type": "Issue", "id": f"2-{i}", "idReadable": f"DEMO-{i + 1}", "summary": f"Issue number {i + 1}",
            "customFields": [
                {"$type": "SingleEnumIssueCustomField", "name": "Type", "value": {"$type": "EnumBundleElement", "name": "Bug"}},
                {"$type": "StateIssueCustomField", "name": "State", "value": {"$type": "StateBundleElement", "name": "Open"}},
                {"$type": "SingleUserIssueCustomField", "name": "Assignee", "value": {"$type": "User", "login": "ada", "fullName": "Ada L"}},
                {"$type": "PeriodIssueCustomField", "name": "Estimation", "value": {"$type": "PeriodValue", "minutes": 90, "presentation": "1h 30m"}},
            ],
        })
    return {"token": "perm:bench", "routes": [
        {"path": "/api/issues", "list": issues},
        {"path": "/api/issues/*/sprints", "json": [{"$type": "Sprint", "id": "s1", "name": "Sprint 1"}]},
    ]}



def main():
    vorn, fake = sys.argv[1], sys.argv[2]
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    targets, _, v, c, vorn_rss, curl_rss = against_fake(vorn, fake, fixture(2000), ["list", "--json"], runs)

    print(f"requests per run: {len(targets)}")
    print(f"vorn list --json: {v * 1000:.1f} ms median, peak RSS {vorn_rss / 1024:.1f} MiB")
    print(f"curl, one connection: {c * 1000:.1f} ms median, peak RSS {curl_rss / 1024:.1f} MiB")
    print(f"ratio: {v / c:.2f}x")

if __name__ == "__main__":
    main()
