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


def against_fake(vorn, fake, fixture, vorn_args, runs):
    """One warm-up run of `vorn --config ... vorn_args` against the standalone
    fake serving the fixture records which requests it makes; then vorn and a
    curl replaying them are timed against a fresh fake. Returns the request
    targets, the warm-up's standard output, and what time_both returns."""
    import json, os, tempfile
    with tempfile.TemporaryDirectory() as tmp:
        with open(f"{tmp}/fixture.json", "w") as f:
            json.dump(fixture, f)

        def start(*extra):
            server = subprocess.Popen([fake, *extra, f"{tmp}/fixture.json"], stdout=subprocess.PIPE, text=True)
            base = server.stdout.readline().strip()
            with open(f"{tmp}/config.yml", "w") as f:
                f.write(f"url: {base}\ntoken: {fixture['token']}\n")
            return server, base

        def stop(server):
            server.terminate()
            server.wait()

        env = dict(os.environ, XDG_CONFIG_HOME=tmp)
        vorn_cmd = [vorn, "--config", f"{tmp}/config.yml", *vorn_args]
        server, _ = start("--log", f"{tmp}/requests.log")
        out = subprocess.run(vorn_cmd, check=True, stdout=subprocess.PIPE, env=env).stdout
        stop(server)
        targets = [line.split(" ", 1)[1].rstrip("\n") for line in open(f"{tmp}/requests.log")]

        server, base = start()
        curl_cmd = curl_replaying(tmp, base, fixture["token"], targets)
        timings = time_both(vorn_cmd, curl_cmd, env, runs)
        stop(server)
    return (targets, out, *timings)
