// A failed replacing write keeps the old file and leaves no temporary behind.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "spindle/config.hpp"

namespace fs = std::filesystem;

namespace VORN_UNITY_ID {

// Each test gets a directory named after the process id, emptied first in case an earlier run left
// it behind.
class WriteSecure : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("spindle-write-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Sorted so comparisons do not depend on the order the directory lists its entries.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path dir_;
};

TEST_F(WriteSecure, AFailedWriteKeepsTheOldFileAndRemovesTheTemporary) {
  fs::path target = dir_ / "config.yml";
  spindle::write_secure(target, "url: old\n");
  // Files may grow to 16 bytes only: the write of the new text fails (EFBIG).
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // With SIGXFSZ ignored, the oversized write fails with an error instead of ending the process.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // Only the soft limit is lowered, so the saved limit can be set again afterwards.
  small.rlim_cur = 16;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  bool thrown = false;
  try {
    spindle::write_secure(target, std::string(4096, 'x'));
  } catch (const std::exception&) {
    thrown = true;
  }
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_TRUE(thrown);
  EXPECT_EQ(read(target), "url: old\n");
  // Only the target remains, so the temporary was removed on failure.
  EXPECT_EQ(entries(), std::vector<std::string>{"config.yml"});
}

TEST_F(WriteSecure, AFailedRenameKeepsWhatWasThereAndRemovesTheTemporary) {
  // A non-empty directory in the target's place cannot be renamed over.
  fs::path target = dir_ / "config.yml";
  // The directory with an entry in it makes the final rename fail after the temporary has been
  // written.
  fs::create_directories(target);
  std::ofstream(target / "kept") << "old";
  EXPECT_THROW(spindle::write_secure(target, "url: new\n"), std::exception);
  EXPECT_EQ(read(target / "kept"), "old");
  EXPECT_EQ(entries(), std::vector<std::string>{"config.yml"});
}

TEST_F(WriteSecure, ASuccessfulWriteReplacesTheFileOwnerOnly) {
  fs::path target = dir_ / "config.yml";
  spindle::write_secure(target, "url: old\n");
  spindle::write_secure(target, "url: new\n");
  EXPECT_EQ(read(target), "url: new\n");
  EXPECT_EQ(entries(), std::vector<std::string>{"config.yml"});
  // The replacement keeps owner read and write only.
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace
