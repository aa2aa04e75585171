#!/usr/bin/env python3
"""`vorn version update` of a 50 MB build from the standalone fake registry
(the fake YouTrack serving a package's routes), against curl downloading the
same file and its sidecar plus `sha256sum -c` checking it, in one run each.
vorn's time includes the write-access probe, writing and swapping the file
and the smoke test of the new build (a shell script padded to 50 MB). Each
run updates a fresh copy of the binary, copied outside the timing.

Target: vorn within 1.2x of curl + sha256sum.

usage: bench/update/run.py VORN FAKE_YOUTRACK [RUNS]
"""
import hashlib, json, os, shutil, subprocess, sys, tempfile, time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from against_curl import peak_kib  # noqa: E402

PACKAGE = "/api/packages/ostrander/generic/vornkit"
ASSET = "vorn-windows-x86_64.exe"
SIZE = 50 * 1000 * 1000


def new_build():
    head = '#!/bin/sh\necho "vorn 9.9.9 (0123456789ab, built 2026-01-01T00:00:00Z)"\nexit 0\n'
    line = "#" + "x" * 98 + "\n"
    return head + line * ((SIZE - len(head)) // len(line))


def main():
    vorn, fake = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    build = new_build()
    digest = hashlib.sha256(build.encode()).hexdigest()
    with tempfile.TemporaryDirectory() as tmp:
        path = f"{PACKAGE}/latest/{ASSET}"
        fixture = {"routes": [
            {"path": path, "body": build, "content_type": "application/octet-stream"},
            {"path": path + ".sha256", "body": f"{digest}  asset\n"},
        ]}
        with open(f"{tmp}/fixture.json", "w") as f:
            json.dump(fixture, f)
        server = subprocess.Popen([fake, f"{tmp}/fixture.json"], stdout=subprocess.PIPE, text=True)
        base = server.stdout.readline().strip()
        install = f"{tmp}/install"
        os.mkdir(install)
        exe = f"{install}/vorn"
        update = [exe, "version", "update", "--train", "latest", "--url", base + PACKAGE]
        fetched = f"{tmp}/curl"
        os.mkdir(fetched)
        curl = ["sh", "-c", f'curl -sf -o asset "{base}{path}" -o asset.sha256 "{base}{path}.sha256" '
                            f"&& sha256sum -c --quiet asset.sha256", "curl"]

        def fresh():
            shutil.copy2(vorn, exe)

        def timed(argv, **kw):
            start = time.perf_counter()
            subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, **kw)
            return time.perf_counter() - start

        fresh()
        out = subprocess.run(update, check=True, capture_output=True, text=True).stdout
        assert out.endswith("-> 9.9.9\n"), out
        vorn_times, curl_times = [], []
        for _ in range(runs):
            fresh()
            vorn_times.append(timed(update))
            curl_times.append(timed(curl, cwd=fetched))
        fresh()
        vorn_rss = peak_kib(update)
        curl_rss = peak_kib(curl, cwd=fetched)
        server.terminate()
        server.wait()

    median = lambda xs: sorted(xs)[len(xs) // 2]
    v, c = median(vorn_times), median(curl_times)
    print(f"update of a {SIZE / 1e6:.0f} MB build: download, sidecar, verify, write, swap, smoke test")
    print(f"vorn version update: {v * 1000:.1f} ms median, peak RSS {vorn_rss / 1024:.1f} MiB")
    print(f"curl + sha256sum -c: {c * 1000:.1f} ms median, peak RSS {curl_rss / 1024:.1f} MiB")
    print(f"ratio: {v / c:.2f}x (target 1.20x)")


if __name__ == "__main__":
    main()
