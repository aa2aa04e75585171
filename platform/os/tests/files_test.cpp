/*
 * Exercises the file helpers inside temporary directories. create_new_file must write only where
 * nothing exists yet, must follow no link, and must leave any existing file intact; other failures
 * must throw std::system_error. create_private_directories and create_private_file must give
 * owner-only modes whatever the umask is. read_regular_file checks contents and permission_bits
 * checks modes.
 */
#include "platform/os/files.hpp"

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "process.hpp"
#include "umask.hpp"

namespace VORN_UNITY_ID {

using platform::os::create_new_file;
using platform::os::read_regular_file;
using vorn::testing::TempDir;

TEST(CreateNewFile, WritesAFileThatDidNotExist) {
  TempDir dir;
  const std::string path = dir.file("new.md");
  // The content holds a NUL and a CR LF pair, so the check fails if the write is not binary or
  // stops at the zero.
  ASSERT_TRUE(create_new_file(path, std::string("a\0b\r\n", 5)));
  EXPECT_EQ(read_regular_file(path).value(), std::string("a\0b\r\n", 5));
  const std::string empty = dir.file("empty.md");
  ASSERT_TRUE(create_new_file(empty, ""));
  EXPECT_EQ(read_regular_file(empty).value(), "");
}

TEST(CreateNewFile, RefusesAnythingAlreadyAtThePathAndWritesNothingThroughIt) {
  TempDir dir;
  const std::string file = dir.file("old.md");
  ASSERT_TRUE(create_new_file(file, "old"));
  EXPECT_FALSE(create_new_file(file, "new"));
  EXPECT_EQ(read_regular_file(file).value(), "old");

  // A dangling link is refused, and its target is not created.
  const std::string target = dir.file("elsewhere.md");
  const std::string dangling = dir.file("dangling.md");
  // The link points at a path that does not exist yet.
  std::filesystem::create_symlink(target, dangling);
  EXPECT_FALSE(create_new_file(dangling, "new"));
  // symlink_status does not follow links, so this proves nothing at all was created at the target.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(target)));

  // A link to an existing file leaves that file alone.
  const std::string link = dir.file("link.md");
  std::filesystem::create_symlink(file, link);
  EXPECT_FALSE(create_new_file(link, "new"));
  EXPECT_EQ(read_regular_file(file).value(), "old");

  const std::string sub = dir.file("sub");
  std::filesystem::create_directory(sub);
  // A directory at the path is refused with false as well, not with an exception.
  EXPECT_FALSE(create_new_file(sub, "new"));
}

TEST(CreateNewFile, OtherFailuresThrowTheSystemError) {
  TempDir dir;
  try {
    (void)create_new_file(dir.file("missing/new.md"), "x");
    ADD_FAILURE() << "no error";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code().value(), ENOENT);
  }
}

}  // namespace

namespace VORN_UNITY_ID {

TEST(PrivateFiles, OwnerOnlyWhateverTheUmaskAndExistingFoldersUntouched) {
  using platform::os::create_private_directories;
  using platform::os::create_private_file;
  using platform::os::permission_bits;
  // The masks are none, the common 022, and 0277, which would strip even the owner's write bit.
  // The modes checked below must not depend on which one is in force.
  for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{0277}}) {
    TempDir dir;
    // The folder is set to 0755 first, so checking it afterwards shows that an existing folder
    // keeps its mode.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string deep = dir.file("a/b/c");
    {
      vorn::testing::ScopedUmask scoped(mask);
      create_private_directories(deep);
      create_private_directories(deep + "/");  // all there: nothing to do
      ASSERT_TRUE(create_private_file(deep + "/db"));
      // The second call finds the file already there and returns false.
      EXPECT_FALSE(create_private_file(deep + "/db"));
    }
    EXPECT_EQ(permission_bits(dir.path()), 0755u) << mask;
    for (const auto& made : {dir.file("a"), dir.file("a/b"), deep}) EXPECT_EQ(permission_bits(made), 0700u) << made;
    EXPECT_EQ(permission_bits(deep + "/db"), 0600u) << mask;
    EXPECT_EQ(read_regular_file(deep + "/db").value(), "");
  }
  TempDir dir;
  EXPECT_EQ(permission_bits(dir.file("missing")), std::nullopt);
  ASSERT_TRUE(create_new_file(dir.file("plain"), "x"));
  try {
    // A path that runs through a regular file fails with ENOTDIR.
    create_private_directories(dir.file("plain/sub"));
    FAIL() << "expected an error";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), ENOTDIR);
  }
}

}  // namespace
