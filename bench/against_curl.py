"""Timing a vorn command against curl making the same requests on one
connection: what the request-replay benchmarks share."""
import subprocess, time


def measure(argv, **kw):
    start = time.perf_counter()
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, **kw)
    return time.perf_counter() - start


def peak_kib(argv, **kw):
    """Peak RSS of one run of argv in KiB, as GNU time reports it for the child."""
    out = subprocess.run(["/usr/bin/time", "-f", "%M", *argv], check=True, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, text=True, **kw)
    return int(out.stderr.strip().splitlines()[-1])


def curl_replaying(tmp, base, token, targets):
    """A curl command that sends every target in order over one connection."""
    with open(f"{tmp}/curl.cfg", "w") as f:
        f.write(f'header = "Authorization: Bearer {token}"\nheader = "Accept: application/json"\n')
        for t in targets:
            f.write(f'url = "{base}{t}"\noutput = "/dev/null"\n')
    return ["curl", "-s", "--globoff", "-K", f"{tmp}/curl.cfg"]


def time_both(vorn_cmd, curl_cmd, env, runs):
    """Median wall times and peak RSS (KiB) of both, runs interleaved."""
    vorn_times, curl_times = [], []
    for _ in range(runs):
        vorn_times.append(measure(vorn_cmd, env=env))
        curl_times.append(measure(curl_cmd))
    median = lambda xs: sorted(xs)[len(xs) // 2]
    return median(vorn_times), median(curl_times), peak_kib(vorn_cmd, env=env), peak_kib(curl_cmd)
