// Runs `vorn --version`, `vorn --help` and /bin/true many times each and
// prints the median wall time and the median peak resident set size.
// Usage: startup_bench [runs] [vorn binary]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// One child run's figures: wall time in milliseconds and peak resident set in megabytes.
struct Sample {
  double wall_ms;
  double peak_mb;
};

// The timer spans fork, exec and wait4, so process creation and teardown count toward the wall
// time; execv takes argv[0] as a path with no PATH search.
Sample run_once(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    // Output goes to /dev/null so that terminal writes do not add to the measured time.
    int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    execv(args[0], args.data());
    // Reached only if execv fails; status 127 makes the parent's exit check stop the whole
    // benchmark.
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  // wait4 fills in the child's resource usage; the return below divides ru_maxrss by 1024, reading
  // it as kilobytes as Linux reports it.
  wait4(pid, &status, 0, &usage);
  auto end = std::chrono::steady_clock::now();
  // A failed or killed run ends the benchmark with status 1 rather than entering the medians.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s exited abnormally\n", argv[0].c_str());
    std::exit(1);
  }
  return {std::chrono::duration<double, std::milli>(end - start).count(), usage.ru_maxrss / 1024.0};
}

// Takes its own copy to sort; an even count averages the middle pair, e.g. {1, 2, 3, 4} gives 2.5.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 200;
  // VORN_BINARY is a compile-time definition, used when no second argument is given.
  std::string vorn = argc > 2 ? argv[2] : VORN_BINARY;
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"/bin/true", {"/bin/true"}},
      {"vorn --version", {vorn, "--version"}},
      {"vorn --help", {vorn, "--help"}},
  };
  std::printf("%-16s %12s %14s   (%d runs each, %s)\n", "command", "median ms", "median peak MB", runs, vorn.c_str());
  // Interleaved, so that drift in machine load touches every case alike.
  std::vector<std::vector<double>> wall(cases.size()), peak(cases.size());
  for (int i = 0; i < runs; ++i) {
    for (std::size_t c = 0; c < cases.size(); ++c) {
      Sample s = run_once(cases[c].second);
      wall[c].push_back(s.wall_ms);
      peak[c].push_back(s.peak_mb);
    }
  }
  for (std::size_t c = 0; c < cases.size(); ++c)
    std::printf("%-16s %12.3f %14.2f\n", cases[c].first.c_str(), median(wall[c]), median(peak[c]));
  return 0;
}
