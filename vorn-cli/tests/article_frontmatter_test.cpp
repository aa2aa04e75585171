/*
 * Tests the article file format: write renders an ArticleFrontmatter as a `---`-fenced YAML block,
 * a blank line and then the body, and read splits such text back into frontmatter and body or
 * throws a chained error. from_article builds the frontmatter from a tallow Article. The tests pin
 * the exact bytes written, the scalar form chosen for each kind of value, round trips over many
 * awkward values and bodies, hand-edited inputs, and the full error text for broken files. Errors
 * are flattened into one string so that each expected message is compared whole.
 */
#include "commands/article/frontmatter.hpp"

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/error.hpp"
#include "tallow/model/article.hpp"

namespace VORN_UNITY_ID {

using vorn::commands::article::ArticleFrontmatter;
namespace frontmatter = vorn::commands::article::frontmatter;

// Joins the messages in the order platform::error_chain yields them; the expected strings put the
// outer context first, e.g. "parse YAML frontmatter / duplicate field `id`". The conditional keeps
// a separator off the front of the first message.
std::string joined_chain(const std::exception& error) {
  std::string out;
  for (const auto& message : platform::error_chain(error)) out += (out.empty() ? "" : " / ") + message;
  return out;
}

// The error chain of read, or "ok".
std::string read_error(const std::string& text) {
  try {
    (void)frontmatter::read(text);
  } catch (const std::exception& error) {
    return joined_chain(error);
  }
  return "ok";
}

// The expected output of the next test shows what from_article keeps: the project's short name
// "KB", the parent's id "226-3" rather than its readable id, only the tag names, and updated;
// created is not written.
tallow::model::Article install_article(std::string content) {
  tallow::model::Article article;
  article.id = "226-14";
  article.id_readable = "KB-A-31";
  article.summary = "Install the agent";
  article.content = std::move(content);
  article.updated = 1717171717171;
  article.created = 1700000000000;
  article.project = tallow::model::ArticleProjectRef{"0-7", "KB", "Knowledge base"};
  article.parent_article = tallow::model::ArticleRef{"226-3", "KB-A-3", "Agents"};
  article.tags = {{"5-1", "setup"}, {"5-2", "windows"}};
  return article;
}

// Pins the full layout. Keys come in a fixed order (id, id_readable, summary, project, parent,
// tags, updated, content_sha256), a number-like id such as 226-14 is single-quoted, tags are a
// block list at column zero, and one empty line separates the closing fence from the body. A hash
// that starts with a letter is written plain.
TEST(ArticleFile, WorkedExampleByteForByte) {
  const std::string body = "# Install the agent\n\nRun the installer.\n";
  const auto fm = ArticleFrontmatter::from_article(install_article(body));
  EXPECT_EQ(frontmatter::write(fm, body),
            "---\n"
            "id: '226-14'\n"
            "id_readable: KB-A-31\n"
            "summary: Install the agent\n"
            "project: KB\n"
            "parent: '226-3'\n"
            "tags:\n"
            "- setup\n"
            "- windows\n"
            "updated: 1717171717171\n"
            "content_sha256: c34363ad47b46111c241fc6d74e3b7998ecf94b060647ab3244ec7c77a7cd79c\n"
            "---\n"
            "\n"
            "# Install the agent\n\nRun the installer.\n");
}

// A missing project or parent becomes an empty string, written as '', and no tags become the flow
// form []. A body without a final line break is still read back exactly.
TEST(ArticleFile, WithoutProjectParentAndTagsAndAHashThatStartsWithADigit) {
  const std::string body = "# Install the agent\n\nRun the installer as administrator.";
  auto article = install_article(body);
  article.project.reset();
  article.parent_article.reset();
  article.tags.clear();
  // A negative timestamp is written as a plain integer and reads back as one.
  article.updated = -5;
  const auto fm = ArticleFrontmatter::from_article(article);
  const std::string text = frontmatter::write(fm, body);
  EXPECT_EQ(text,
            "---\n"
            "id: '226-14'\n"
            "id_readable: KB-A-31\n"
            "summary: Install the agent\n"
            "project: ''\n"
            "parent: ''\n"
            "tags: []\n"
            "updated: -5\n"
            "content_sha256: '1fd9e0fb457bd349dae2684fa05fb63003ce64f751f84ad269faf59546831eda'\n"
            "---\n"
            "\n"
            "# Install the agent\n\nRun the installer as administrator.");
  const auto back = frontmatter::read(text);
  EXPECT_EQ(back.frontmatter, fm);
  EXPECT_EQ(back.body, body);
}

// Each row gives a summary and its written form. Plain text stays plain; text that could read as a
// number, a boolean or null word in any case, or ~, or that starts with an indicator, holds ": "
// or " #", ends in ':' or has edge spaces is single-quoted, with quotes doubled. Control
// characters and NEL, LS and PS force double quotes with escapes. Multi-line text becomes a
// literal block: |- with no final break, | with one and |+ with more. The 2 indicator is used when
// the first line starts with a space or is empty. A tab or CR in multi-line text falls back to
// double quotes.
TEST(ArticleFile, ValueForms) {
  struct Case {
    std::string value;
    std::string line;  // what follows "summary: " up to the next key
  };
  const std::vector<Case> cases = {
      {"Install the agent", "Install the agent"},
      {"KB-A-31", "KB-A-31"},
      {"", "''"},
      {"226-14", "'226-14'"},
      {"3 things", "'3 things'"},
      {"+1", "'+1'"},
      {"-x", "'-x'"},
      {".hidden", "'.hidden'"},
      {"---", "'---'"},
      {"yes", "'yes'"},
      {"Y", "'Y'"},
      {"NULL", "'NULL'"},
      {"Nil", "'Nil'"},
      {"NaN", "'NaN'"},
      {"Off", "'Off'"},
      {"TRUE", "'TRUE'"},
      {"~", "'~'"},
      {"yesterday", "yesterday"},
      {"It's done", "It's done"},
      {"-5 it's", "'-5 it''s'"},
      {"'quoted'", "'''quoted'''"},
      {"a: b", "'a: b'"},
      {"key:", "'key:'"},
      {"a #b", "'a #b'"},
      {"a#b, [c] {d}", "a#b, [c] {d}"},
      {" lead", "' lead'"},
      {"trail ", "'trail '"},
      {"#tag", "'#tag'"},
      {"[x]", "'[x]'"},
      {"*star", "'*star'"},
      {"&anchor", "'&anchor'"},
      {"!tag", "'!tag'"},
      {"@at", "'@at'"},
      {"%pc", "'%pc'"},
      {"|pipe", "'|pipe'"},
      {"\"dq\"", "'\"dq\"'"},
      {"Ünïcödé 😀 中文", "Ünïcödé 😀 中文"},
      {"tab\there", "\"tab\\there\""},
      {"cr\r", "\"cr\\r\""},
      {"bell\x07 esc\x1b nul" + std::string(1, '\0'), "\"bell\\a esc\\e nul\\0\""},
      {"\x01\x7f", "\"\\x01\\x7F\""},
      {"nel\u0085 ls\u2028 ps\u2029", "\"nel\\N ls\\L ps\\P\""},
      {"q\"b\\\t", "\"q\\\"b\\\\\\t\""},
      {"😀 tab\t", "\"😀 tab\\t\""},
      {"a\nb", "|-\n  a\n  b"},
      {"a\n", "|\n  a"},
      {"a\n\n", "|+\n  a\n"},
      {"a\n\nb\n", "|\n  a\n\n  b"},
      {" a\nb", "|2-\n   a\n  b"},
      {"\na", "|2-\n\n  a"},
      {"---\n...\n# not a comment", "|-\n  ---\n  ...\n  # not a comment"},
      {"é\n😀", "|-\n  é\n  😀"},
      {"a\r\nb", "\"a\\r\\nb\""},
      {"a\tb\nc", "\"a\\tb\\nc\""},
  };
  for (const auto& c : cases) {
    ArticleFrontmatter fm;
    fm.summary = c.value;
    const std::string text = frontmatter::write(fm, "");
    // 10 is the length of "\nsummary: ", so start lands on the value's first byte. The slice runs
    // to the project key, so for block scalars it also takes their indented lines.
    const auto start = text.find("\nsummary: ") + 10;
    const auto end = text.find("\nproject: ");
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(text.substr(start, end - start), c.line) << c.value;
  }
}

// Each tag follows the same quoting rules as a summary: '1.0' is quoted because it reads as a
// number, and a block scalar's lines are indented two spaces under its dash. The text ends with
// "updated: 0" because the frontmatter is otherwise default.
TEST(ArticleFile, TagsAreListedUnindentedInAnyForm) {
  ArticleFrontmatter fm;
  fm.tags = {"setup", "1.0", "two\nlines", "tab\t"};
  const std::string text = frontmatter::write(fm, "");
  EXPECT_NE(text.find("\ntags:\n- setup\n- '1.0'\n- |-\n  two\n  lines\n- \"tab\\t\"\nupdated: 0\n"), std::string::npos)
      << text;
}

// Round trip over hostile values: each sample fills every string field, appears twice among the
// tags and is also the body. updated cycles through five timestamps, including both int64
// extremes.
TEST(ArticleFile, WhateverTheArticleHoldsReadsBackTheSame) {
  std::vector<std::string> samples = {
      "", " ", "  ", "x", " lead", "trail ", "  both  ", "---", "--- ", "...", "-", "- x", "? x", ": x", "|", ">",
      "!", "&a", "*a", "%x", "@x", "`x`", "#", "# c", "\"", "'", "''", "\\", "a: b", "a:", "a #b", "a,b", "[]", "{}",
      "[a, b]", "{a: b}", "1", "1.0", "-1", "+1", "0x10", "0o7", "1e3", "1_000", "12:30", "2024-01-01", ".inf",
      "-.inf", ".nan", "true", "False", "null", "Null", "~", "y", "N", "yes", "NO", "on", "OFF", "nil", "nan", "<<",
      "=", "Install the agent", "KB-A-31", "226-14", "Ünïcödé", "😀", "中文 テキスト", "…", "\u00a0nbsp\u00a0",
      "\ufeffbom", "bom\ufeff", "\ufffe\uffff", "\u2028", "x\u2029y", "\u0085", "\n", "\n\n", "\n\n\n", " \n", "\n ",
      "a\n ", "  \n  ", "a\nb", "a\n", "a\n\n", "a\n\n\n", "\na", "\n\na\n\n", " a\n b\n", "a \nb ", "a\n---\nb",
      "---\n", "\n---\n", "a\n...\nb", "# x\n## y", "a\r\nb\r\n", "\r\n", "\r", "a\rb", "\t", "\tx\n\ty",
      "- a\n- b", "key: v\nk2: v2", "😀\n😀", std::string(5000, 'a') + " " + std::string(5000, 'b'),
      std::string(200, ' ') + "spaced" + std::string(200, ' ')};
  // Every C0 control character, alone and between two letters.
  for (int c = 0; c < 0x20; ++c) {
    samples.push_back(std::string(1, static_cast<char>(c)));
    samples.push_back("a" + std::string(1, static_cast<char>(c)) + "b");
  }
  samples.push_back("\x7f");
  // C1 controls U+0080 to U+009F as two-byte UTF-8. For this range c >> 6 is 2, so the lead byte
  // is always 0xC2, and the second byte is 0x80 | (c & 0x3F); U+0085 becomes C2 85.
  for (char32_t c = 0x80; c < 0xA0; ++c) {
    const std::string utf8 = {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
    samples.push_back("a" + utf8 + "\nb");
  }
  const std::int64_t times[] = {0, -1, 1717171717171, INT64_MIN, INT64_MAX};
  std::size_t n = 0;
  for (const auto& s : samples) {
    ArticleFrontmatter fm;
    fm.id = s;
    fm.id_readable = s;
    fm.summary = s;
    fm.project = s;
    fm.parent = s;
    fm.tags = {s, "x", s};
    // n++ % 5 gives the samples the times 0, -1, 1717171717171, INT64_MIN, INT64_MAX, then
    // repeats.
    fm.updated = times[n++ % 5];
    fm.content_sha256 = s;
    const std::string text = frontmatter::write(fm, s);
    const auto back = frontmatter::read(text);
    EXPECT_EQ(back.frontmatter, fm) << "value [" << s << "]\n" << text;
    EXPECT_EQ(back.body, s) << "value [" << s << "]";
    // A value without line feeds is never folded onto a further line: the
    // fences and one line per key and per tag.
    if (s.find('\n') == std::string::npos) {
      // Adding 5 steps past "\n---\n", so the count covers both fences. 13 = 2 fence lines + 8 key
      // lines (tags: among them) + 3 tag items, since the tag list here always has three entries.
      const auto block_end = text.find("\n---\n") + 5;
      std::size_t lines = 0;
      for (std::size_t i = 0; i < block_end; ++i) lines += text[i] == '\n';
      EXPECT_EQ(lines, 2 + 8 + 3) << s;
    }
  }
}

// Bodies are kept byte for byte after "---\n\n": fake fences, CRLF, NUL and bytes that are not
// UTF-8 all survive, and a `---` line in the body does not end the frontmatter a second time.
TEST(ArticleFile, BodiesSurviveVerbatim) {
  const std::vector<std::string> bodies = {
      "", "\n", "\r\n", "\n\nx", "---\n", "---\nid: evil\n---\n", "a\r\n---\r\nb\r\n", "no final break",
      "Ünïcödé 😀\n", std::string("nul\0byte", 8), "\xff\xfe not UTF-8"};
  ArticleFrontmatter fm;
  fm.id = "226-14";
  for (const auto& body : bodies) {
    const std::string text = frontmatter::write(fm, body);
    ASSERT_TRUE(text.ends_with("---\n\n" + body));
    const auto back = frontmatter::read(text);
    EXPECT_EQ(back.body, body);
    EXPECT_EQ(back.frontmatter, fm);
  }
}

// Hand-written files are read more loosely than write produces them: CRLF lines, double quotes,
// flow lists, comments and unknown keys, nested or not, are accepted. Unquoted null, ~, true and
// 1.50 stay text in string fields, +7 reads as 7, and empty or missing keys keep their defaults.
// The line break after the closing fence and one blank line are dropped before the body.
TEST(ArticleFile, HandEditedFilesRead) {
  struct Case {
    std::string text;
    ArticleFrontmatter want;
    std::string body;
  };
  ArticleFrontmatter full;
  full.id = "226-14";
  full.id_readable = "KB-A-31";
  full.summary = "Install";
  full.project = "KB";
  // The unquoted word null is read as the text "null", not as an absent parent.
  full.parent = "null";
  full.tags = {"a", "b"};
  full.updated = 42;
  full.content_sha256 = "true";
  const std::vector<Case> cases = {
      {"---\r\nid: 226-14\r\nid_readable: KB-A-31\r\nsummary: \"Install\"\r\nproject: KB\r\nparent: null\r\n"
       "tags: [a, b]\r\nupdated: 42\r\ncontent_sha256: true\r\n---\r\n\r\nline\r\n---\r\nmore\r\n",
       full, "line\r\n---\r\nmore\r\n"},
      {"---\n# comment\nextra: {nested: [1, {x: y}]}\nid: 1.50\nother:\n- a\n- b\nparent: ~\nupdated: +7\n---\n",
       {.id = "1.50", .parent = "~", .updated = 7}, ""},
      {"---\nid: x\ntags:\nupdated: -9\n---", {.id = "x", .updated = -9}, ""},
      {"---\nsummary:\nproject: ''\n---\r\r\n\nbody", {}, "body"},
      // The first three-hyphen line closes the block, even inside a literal.
      {"---\nid: |\n  a\n---\n  b\n---\n", {.id = "a\n"}, "  b\n---\n"},
      {"---\nid: 'a\n\n  b'\n---\n", {.id = "a\nb"}, ""},
  };
  for (const auto& c : cases) {
    const auto back = frontmatter::read(c.text);
    EXPECT_EQ(back.frontmatter, c.want) << c.text;
    EXPECT_EQ(back.body, c.body) << c.text;
  }
}

// The opening fence must be exactly "---" at the first byte, followed by LF or CRLF: a BOM, a
// leading blank line, spaces, a fourth hyphen or a bare CR all fail. The closing fence must be a
// line of exactly three hyphens. The block must not be empty or hold only comments. Keys must not
// repeat, unknown ones included, the block must be a mapping, and updated must be an unquoted
// integer that fits in i64. Line and column count from the first line after the opening fence.
TEST(ArticleFile, BadFilesFailWithTheirMessages) {
  const std::string opening =
      "missing opening `---` frontmatter fence; file was not produced by `vorn article pull`";
  const std::string closing = "missing closing `---` frontmatter fence";
  const std::string yaml = "parse YAML frontmatter / ";
  struct Case {
    std::string text;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"", opening},
      {"--", opening},
      {"---", opening},
      {"\xef\xbb\xbf---\n---\n", opening},
      {"\n---\n---\n", opening},
      {" ---\n---\n", opening},
      {"--- \n---\n", opening},
      {"----\n---\n", opening},
      {"---\r---\n", opening},
      {"---\n", closing},
      {"---\r\n", closing},
      {"---\nid: x\n", closing},
      {"---\nid: x\n ---\n--- \n----\n", closing},
      {"---\n---\n", yaml + "EOF while parsing a value"},
      {"---\n\n   \n# only a comment\n---\n", yaml + "EOF while parsing a value"},
      {"---\nid: a\nsummary: s\nid: b\n---\n", yaml + "duplicate field `id`"},
      {"---\nextra: 1\nextra: 2\n---\n", yaml + "duplicate field `extra`"},
      {"---\n- a\n---\n", yaml + "invalid type: sequence, expected struct ArticleFrontmatter at line 1 column 1"},
      {"---\njust text\n---\n",
       yaml + "invalid type: string \"just text\", expected struct ArticleFrontmatter at line 1 column 1"},
      {"---\nupdated: '12'\n---\n", yaml + "updated: invalid type: string \"12\", expected i64 at line 1 column 10"},
      {"---\nupdated:\n---\n", yaml + "updated: invalid type: unit value, expected i64 at line 1 column 9"},
      {"---\nupdated: 1.5\n---\n", yaml + "updated: invalid type: string \"1.5\", expected i64 at line 1 column 10"},
      {"---\nupdated: 0x10\n---\n", yaml + "updated: invalid type: string \"0x10\", expected i64 at line 1 column 10"},
      {"---\nupdated: +-1\n---\n", yaml + "updated: invalid type: string \"+-1\", expected i64 at line 1 column 10"},
      {"---\nupdated: 12abc\n---\n", yaml + "updated: invalid type: string \"12abc\", expected i64 at line 1 column 10"},
      {"---\nupdated: true\n---\n", yaml + "updated: invalid type: boolean `true`, expected i64 at line 1 column 10"},
      {"---\nupdated: 9223372036854775808\n---\n",
       yaml + "updated: invalid value: integer `9223372036854775808`, expected i64 at line 1 column 10"},
      {"---\nid: [a]\n---\n", yaml + "id: invalid type: sequence, expected a string at line 1 column 5"},
      {"---\nsummary: {a: b}\n---\n", yaml + "summary: invalid type: map, expected a string at line 1 column 10"},
      {"---\ntags: x\n---\n", yaml + "tags: invalid type: string \"x\", expected a sequence at line 1 column 7"},
      {"---\ntags: ''\n---\n", yaml + "tags: invalid type: string \"\", expected a sequence at line 1 column 7"},
      {"---\ntags:\n- [a]\n---\n", yaml + "tags: invalid type: sequence, expected a string at line 2 column 3"},
      {"---\nid: 'open\n---\n",
       yaml + "while scanning a quoted scalar found unexpected end of stream at line 2 column 1"},
      {"---\nid: a\n  b: c\n---\n", yaml + "mapping values are not allowed in this context at line 2 column 4"},
  };
  // A text that parses gives "ok", so a file that should fail but did not shows up as a mismatch
  // against the expected message.
  for (const auto& c : cases) EXPECT_EQ(read_error(c.text), c.want) << c.text;
}

// write checks every frontmatter string as UTF-8 (bodies are not checked, see above) and names the
// field inside the "serialize frontmatter" context.
TEST(ArticleFile, WritingRefusesValuesThatAreNotUtf8) {
  ArticleFrontmatter fm;
  fm.summary = "bad \xff";
  try {
    (void)frontmatter::write(fm, "");
    // Reached only if write returned normally instead of throwing.
    ADD_FAILURE() << "no error";
  } catch (const std::exception& error) {
    EXPECT_EQ(joined_chain(error), "serialize frontmatter / `summary` is not valid UTF-8");
  }
}

}  // namespace
