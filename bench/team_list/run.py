#!/usr/bin/env python3
"""`vorn project team list P --all --json` for a project team of 2,000 users
(1,000 of them direct members) over 20 groups, with 2,000 role assignments
on the project, from the standalone fake YouTrack, against curl making the
same paged requests over one connection, in one run. Prints wall time and
peak memory of both.

usage: bench/team_list/run.py VORN FAKE_YOUTRACK [RUNS]
"""
import json, os, sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from against_curl import against_fake  # noqa: E402

TEAM = "/api/admin/projects/0-1/team"
ROLES = ["Developer", "Observer", "Reporter", "Lead"]


def fixture(users, groups, direct):
    people = [{"id": f"1-{i}", "login": f"user{i}", "fullName": f"User Number {i}", "email": f"user{i}@example.com",
               "banned": False} for i in range(users)]
    teams = [{"id": f"3-{g}", "$type": "UserGroup", "name": f"group {g}", "ringId": f"ring-{g}"} for g in range(groups)]
    roles = []
    for i in range(users):
        role = ROLES[i % len(ROLES)]
        roles.append({"id": f"a-{i}", "role": {"id": f"r-{role}", "name": role, "description": ""},
                      "holder": {"id": f"1-{i}", "$type": "User", "name": f"user{i}", "login": f"user{i}",
                                 "fullName": f"User Number {i}"},
                      "scope": {"id": "s-1", "$type": "ProjectScope",
                                "project": {"id": "0-1", "shortName": "P", "name": "Project"}}})
    return {"token": "perm:bench", "routes": [
        {"path": "/api/admin/projects", "list": [{"id": "0-1", "shortName": "P", "name": "Project"}]},
        {"path": TEAM, "json": {"id": "5-1", "name": "P Team", "ringId": "ring-team", "usersCount": users}},
        {"path": TEAM + "/ownUsers", "list": people[:direct]},
        {"path": TEAM + "/groups", "list": teams},
        {"path": TEAM + "/users", "list": people},
        {"path": "/api/assignedRoles", "list": roles},
    ]}


def main():
    vorn, fake = sys.argv[1], sys.argv[2]
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    targets, out, v, c, vorn_rss, curl_rss = against_fake(
        vorn, fake, fixture(2000, 20, 1000), ["project", "team", "list", "P", "--all", "--json"], runs)
    listing = json.loads(out)
    print(f"requests per run: {len(targets)}; members {len(listing['members'])}, others {len(listing['others'])}, "
          f"roles {len(listing['roles'])}; JSON {len(out) / 1024:.0f} KiB")
    print(f"vorn project team list --all --json: {v * 1000:.1f} ms median, peak RSS {vorn_rss / 1024:.1f} MiB")
    print(f"curl, one connection: {c * 1000:.1f} ms median, peak RSS {curl_rss / 1024:.1f} MiB")
    print(f"ratio: {v / c:.2f}x")


if __name__ == "__main__":
    main()
