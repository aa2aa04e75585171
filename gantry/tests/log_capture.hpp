// Catches the JSON log lines written to standard error while it lives.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/log/log.hpp"

namespace gantry::testing {

// Sends file descriptor 2 into a fresh temporary file while the object lives and parses each
// captured line as one JSON event. Copying is deleted so that standard error is restored and the
// file unlinked exactly once.
class LogCapture {
 public:
  LogCapture() {
    // The function-local static runs the logger setup once per process, in JSON at trace level,
    // however many captures are made.
    static const bool installed = platform::log::install({*platform::log::Filter::parse("gantry=trace,marrow=trace"),
                                                          platform::log::Format::json, false})
                                      .has_value();
    (void)installed;
    // The process id and a per-process counter keep any two captures from sharing a file.
    path_ = "/tmp/gantry-log-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++) + ".log";
    saved_ = ::dup(2);
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 2);
    ::close(fd);
  }
  ~LogCapture() {
    restore();
    ::unlink(path_.c_str());
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Ends the capture and returns the events, oldest first.
  std::vector<nlohmann::json> events() {
    restore();
    std::vector<nlohmann::json> out;
    std::ifstream in(path_);
    for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
    return out;
  }
  // The events with this message.
  std::vector<nlohmann::json> named(const std::string& message) {
    std::vector<nlohmann::json> out;
    for (auto& e : events())
      if (e["fields"]["message"] == message) out.push_back(e);
    return out;
  }

 private:
  static int& counter() {
    static int n = 0;
    return n;
  }
  void restore() {
    // The guard makes restoring idempotent, since events, named and the destructor may each call
    // it.
    if (saved_ < 0) return;
    ::dup2(saved_, 2);
    ::close(saved_);
    saved_ = -1;
  }
  std::string path_;
  int saved_ = -1;
};

}  // namespace gantry::testing
