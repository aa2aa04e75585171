// Small helpers of the store's tests: a temporary directory and the error
// chain of a call.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/error.hpp"

namespace gantry::testing {

// The messages of what fn throws, outermost first; empty when it returns.
inline std::vector<std::string> chain_of(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    return platform::error_chain(e);
  }
  return {};
}

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "gantry-test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string url(const std::string& name = "store.db") const { return "sqlite://" + (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// Runs in dir for its lifetime, so relative database paths land there.
class InDirectory {
 public:
  explicit InDirectory(const std::filesystem::path& dir) : saved_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~InDirectory() { std::filesystem::current_path(saved_); }
  InDirectory(const InDirectory&) = delete;
  InDirectory& operator=(const InDirectory&) = delete;

 private:
  std::filesystem::path saved_;
};

}  // namespace gantry::testing
