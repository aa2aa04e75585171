/*
 * Checks that load_library and library_symbol open the C library and resolve strlen. It also
 * checks that their failures throw std::runtime_error with a message naming the missing library or
 * symbol.
 */
#include "platform/os/library.hpp"

#include <cstring>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace VORN_UNITY_ID {

// Returns the message fn throws, or a fixed marker when nothing is thrown, so the find below fails
// in that case.
std::string failure_of(auto&& fn) {
  try {
    fn();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "(nothing thrown)";
}

TEST(Library, LoadsALibraryAndResolvesItsSymbols) {
  void* libc = platform::os::load_library("libc.so.6");
  ASSERT_NE(libc, nullptr);
  // The untyped address is cast to strlen's own pointer type before the call.
  auto* length = reinterpret_cast<decltype(&std::strlen)>(platform::os::library_symbol(libc, "strlen"));
  EXPECT_EQ(length("four"), 4u);
}

TEST(Library, NamesWhatIsMissingInTheLoadersMessage) {
  EXPECT_NE(failure_of([] { platform::os::load_library("libvorn-absent.so.9"); }).find("libvorn-absent.so.9"),
            std::string::npos);
  void* libc = platform::os::load_library("libc.so.6");
  EXPECT_NE(failure_of([&] { platform::os::library_symbol(libc, "vorn_absent_symbol"); }).find("vorn_absent_symbol"),
            std::string::npos);
}

}  // namespace
