// Process entry: the runtime, the command line, logging, run flags,
// dispatch and the exit status.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <unistd.h>

#include "cli.hpp"
#include "dispatch.hpp"
#include "platform/cli/parser.hpp"
#include "platform/error.hpp"
#include "runtime.hpp"
#include "tracing.hpp"

namespace {

void write_all(std::FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

// Steps of one run up to the exit status; errors of the command come back as
// the report, usage errors end inside the parser.
boost::asio::awaitable<int> main_body(std::vector<std::string> args, std::string bin_name) {
  const platform::cli::Command grammar = vorn::cli::vorn_command();
  platform::cli::ParseOptions options{
      .bin_name = std::move(bin_name),
      .color_stdout = ::isatty(STDOUT_FILENO) == 1,
      .color_stderr = ::isatty(STDERR_FILENO) == 1,
  };
  auto matches = platform::cli::parse(grammar, args, options);
  if (!matches) {
    write_all(matches.error().to_stdout ? stdout : stderr, matches.error().text);
    co_return matches.error().status;
  }
  auto cli = vorn::cli::build_cli(*matches);
  if (!cli) {
    auto exit = platform::cli::usage_error(cli.error(), options.color_stderr);
    write_all(stderr, exit.text);
    co_return exit.status;
  }
  vorn::init_tracing(cli->verbose, cli->command == "mcp");
  vorn::runtime::install(cli->quiet, cli->dry_run);
  try {
    vorn::commands::dispatch(std::move(*cli));
  } catch (...) {
    std::fflush(stdout);
    write_all(stderr, platform::error_report(platform::current_error_chain()));
    co_return 1;
  }
  std::fflush(stdout);
  co_return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : argc), argv + argc);
  std::string bin_name = argc > 0 ? std::filesystem::path(argv[0]).filename().string() : "vorn";
  if (bin_name.empty()) bin_name = "vorn";

  // The main body runs on this thread. No worker threads are started here:
  // most commands never spawn a task, and starting one thread per processor
  // would dominate the start-up time; whatever spawns tasks starts its pool.
  std::optional<boost::asio::io_context> io;
  try {
    io.emplace(1);
  } catch (const std::exception& e) {
    vorn::internal_fault("Failed building the Runtime", e.what());
  }

  int status = 1;
  std::exception_ptr fault;
  boost::asio::co_spawn(*io, main_body(std::move(args), std::move(bin_name)),
                        [&](std::exception_ptr e, int result) {
                          fault = e;
                          status = result;
                        });
  io->run();
  if (fault) {
    std::string what = "unknown error";
    try {
      std::rethrow_exception(fault);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    vorn::internal_fault("internal error", what);
  }
  return status;
}
