// The y/N question: what it prints and which answers proceed.
#include <cstdio>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "presentation.hpp"

namespace VORN_UNITY_ID {

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// Writes the text to an anonymous temporary file and rewinds it, so confirm reads it as it would
// read stdin. fclose runs when File goes out of scope.
File with_text(const std::string& text) {
  File f(std::tmpfile(), &std::fclose);
  std::fwrite(text.data(), 1, text.size(), f.get());
  std::rewind(f.get());
  return f;
}

// Rewinds and reads the whole file, to check exactly what confirm printed.
std::string contents(std::FILE* f) {
  std::rewind(f);
  std::string text;
  for (int c; (c = std::getc(f)) != EOF;) text.push_back(static_cast<char>(c));
  return text;
}

// Only y or yes proceed, in any case, with surrounding spaces, tabs or a trailing CR ignored and
// no final newline needed. Only the first line counts, so "\ny\n" is a refusal. The prompt is
// printed as given, with nothing added.
TEST(Confirm, OnlyYesProceeds) {
  const struct {
    const char* input;
    bool proceeds;
  } cases[] = {
      {"y\n", true},        {"yes\n", true},   {"  YeS \t\n", true}, {"Y", true},       {"y\r\n", true},
      {"\n", false},        {"", false},       {"n\n", false},       {"no\n", false},   {"yess\n", false},
      {"ye\n", false},      {"y es\n", false}, {"\ny\n", false},     {"ok\n", false},
  };
  for (const auto& c : cases) {
    File in = with_text(c.input);
    File out(std::tmpfile(), &std::fclose);
    EXPECT_EQ(vorn::presentation::confirm("Delete article KB-1? [y/N] ", in.get(), out.get()), c.proceeds)
        << '"' << c.input << '"';
    EXPECT_EQ(contents(out.get()), "Delete article KB-1? [y/N] ");
  }
}

// One line is read: what follows stays for the next reader.
TEST(Confirm, ReadsOneLine) {
  File in = with_text("yes\nrest\n");
  File out(std::tmpfile(), &std::fclose);
  EXPECT_TRUE(vorn::presentation::confirm("? [y/N] ", in.get(), out.get()));
  // The next character being 'r' shows that confirm consumed only the first line and its newline.
  EXPECT_EQ(std::getc(in.get()), 'r');
}

TEST(Confirm, ReadFailureCarriesItsContext) {
  // A stream opened for writing only cannot be read.
  File write_only(std::fopen("/dev/null", "w"), &std::fclose);
  File out(std::tmpfile(), &std::fclose);
  try {
    vorn::presentation::confirm("? [y/N] ", write_only.get(), out.get());
    ADD_FAILURE() << "no error";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "read confirmation from stdin");
  }
}

}  // namespace
