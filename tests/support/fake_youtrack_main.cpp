// The fake YouTrack as a process of its own, for end-to-end tests and
// benchmarks: serves the routes of a JSON fixture file until SIGINT/SIGTERM.
// Prints its base URL on the first line of standard output; with --log it
// writes the requests it received to a file when it stops.
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>

#include "fake_youtrack.hpp"

int main(int argc, char** argv) {
  std::string fixture_path;
  unsigned port = 0;
  std::string log_path;  // on exit: one line per request, method and raw target
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      port = static_cast<unsigned>(std::stoul(argv[++i]));
    } else if (arg == "--log" && i + 1 < argc) {
      log_path = argv[++i];
    } else if (fixture_path.empty() && !arg.starts_with("-")) {
      fixture_path = arg;
    } else {
      std::cerr << "usage: fake-youtrack [--port N] [--log FILE] FIXTURE.json\n";
      return 2;
    }
  }
  if (fixture_path.empty()) {
    std::cerr << "usage: fake-youtrack [--port N] [--log FILE] FIXTURE.json\n";
    return 2;
  }

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // the server thread inherits the mask

  try {
    std::ifstream in(fixture_path);
    if (!in) throw std::runtime_error("cannot open " + fixture_path);
    auto fixture = vorn::testing::Json::parse(in);
    vorn::testing::FakeYouTrack server(static_cast<std::uint16_t>(port));
    vorn::testing::load_fixture(server, fixture);
    std::cout << server.base_url() << std::endl;
    int received = 0;
    sigwait(&signals, &received);
    if (!log_path.empty()) {
      std::ofstream log(log_path);
      for (const auto& request : server.requests()) log << request.method << ' ' << request.target << '\n';
    }
  } catch (const std::exception& e) {
    std::cerr << "fake-youtrack: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
