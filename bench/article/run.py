#!/usr/bin/env python3
"""`vorn article pull` of a 1 MB article, then `push` unchanged and `push` with
an edited body, against the standalone fake YouTrack, beside curl making the
same GETs and POST, one curl process per vorn command. Hashing and YAML are in vorn's time.

Target: vorn within 1.3x of curl.

usage: bench/article/run.py VORN FAKE_YOUTRACK [RUNS]
"""
import json, os, subprocess, sys, tempfile, time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from against_curl import peak_kib  # noqa: E402

TOKEN = "perm:bench"


def article(content, updated):
    return {"$type": "Article", "id": "227-1", "idReadable": "KB-1", "summary": "A long article",
            "content": content, "updated": updated, "created": 1700000000000, "hasChildren": False,
            "project": {"$type": "Project", "id": "0-1", "shortName": "KB", "name": "Knowledge"},
            "tags": [], "reporter": {"$type": "User", "login": "ada", "fullName": "Ada L"}}


def body():
    line = "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor. Ünïcødé ✓\n"
    return "# A long article\n\n" + line * (1_000_000 // len(line.encode()))


def main():
    vorn, fake = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    content = body()
    edited = content + "One more line.\n"
    with tempfile.TemporaryDirectory() as tmp:
        fixture = {"token": TOKEN, "routes": [
            {"path": "/api/articles/*", "json": article(content, 1700000000000)},
            {"method": "POST", "path": "/api/articles/*", "json": article(edited, 1700000000000)},
        ]}
        with open(f"{tmp}/fixture.json", "w") as f:
            json.dump(fixture, f)
        server = subprocess.Popen([fake, "--log", f"{tmp}/requests.log", f"{tmp}/fixture.json"],
                                  stdout=subprocess.PIPE, text=True)
        base = server.stdout.readline().strip()
        with open(f"{tmp}/config.yml", "w") as f:
            f.write(f"url: {base}\ntoken: {TOKEN}\n")
        env = dict(os.environ, XDG_CONFIG_HOME=tmp)
        work = f"{tmp}/work"
        os.mkdir(work)
        md = f"{work}/KB-1.md"
        vorn_base = [vorn, "--config", f"{tmp}/config.yml", "article"]
        pull = vorn_base + ["pull", "KB-1", "--out", md, "--overwrite"]
        push = vorn_base + ["push", md]

        def edit():
            with open(md, "r+", encoding="utf-8") as f:
                text = f.read()
                f.seek(0)
                f.write(text + "One more line.\n")

        def vorn_sequence():
            start = time.perf_counter()
            subprocess.run(pull, check=True, stdout=subprocess.DEVNULL, env=env, cwd=work)
            subprocess.run(push, check=True, stdout=subprocess.DEVNULL, env=env, cwd=work)
            middle = time.perf_counter()
            edit()
            resumed = time.perf_counter()
            subprocess.run(push, check=True, stdout=subprocess.DEVNULL, env=env, cwd=work)
            return (middle - start) + (time.perf_counter() - resumed)

        vorn_sequence()  # warm-up, and the request list
        server.terminate()
        server.wait()
        sent = [line.rstrip("\n").split(" ", 1) for line in open(f"{tmp}/requests.log")]
        assert [m for m, _ in sent] == ["GET", "GET", "GET", "POST"], sent

        server = subprocess.Popen([fake, f"{tmp}/fixture.json"], stdout=subprocess.PIPE, text=True)
        base = server.stdout.readline().strip()
        with open(f"{tmp}/config.yml", "w") as f:
            f.write(f"url: {base}\ntoken: {TOKEN}\n")
        with open(f"{tmp}/post.json", "w", encoding="utf-8") as f:
            json.dump({"summary": "A long article", "content": edited}, f, ensure_ascii=False)
        # One curl process per vorn command, each making that command's requests.
        steps = [sent[0:1], sent[1:2], sent[2:4]]
        curl_cmds = []
        for n, step in enumerate(steps):
            with open(f"{tmp}/curl{n}.cfg", "w") as f:
                for i, (method, target) in enumerate(step):
                    if i:
                        f.write("next\n")
                    f.write(f'header = "Authorization: Bearer {TOKEN}"\nheader = "Accept: application/json"\n')
                    if method == "POST":
                        f.write(f'header = "Content-Type: application/json"\ndata-binary = "@{tmp}/post.json"\n')
                    f.write(f'url = "{base}{target}"\noutput = "/dev/null"\n')
            curl_cmds.append(["curl", "-s", "--globoff", "-K", f"{tmp}/curl{n}.cfg"])

        vorn_times, curl_times = [], []
        for _ in range(runs):
            vorn_times.append(vorn_sequence())
            start = time.perf_counter()
            for cmd in curl_cmds:
                subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
            curl_times.append(time.perf_counter() - start)
        vorn_rss = max(peak_kib(pull, env=env, cwd=work), peak_kib(push, env=env, cwd=work))
        server.terminate()
        server.wait()

    median = lambda xs: sorted(xs)[len(xs) // 2]
    v, c = median(vorn_times), median(curl_times)
    print(f"article of {len(content.encode()) / 1e6:.2f} MB: pull, push unchanged, push edited ({len(sent)} requests)")
    print(f"vorn: {v * 1000:.1f} ms median, peak RSS {vorn_rss / 1024:.1f} MiB")
    print(f"curl, one process per command: {c * 1000:.1f} ms median")
    print(f"ratio: {v / c:.2f}x (target 1.30x)")


if __name__ == "__main__":
    main()
