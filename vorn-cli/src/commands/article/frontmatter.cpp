/*
 * Converts an article's metadata to and from the YAML block between `---` fences at the top of a
 * Markdown file. Reading splits off the fenced block and walks libyaml events into an
 * ArticleFrontmatter, refusing duplicate keys, wrong node types and extra documents while skipping
 * unknown keys. Writing builds every scalar by hand and keeps the first candidate form that
 * parse_yaml reads back as the same value. The finished block is then parsed again and compared
 * with the record. parse_yaml is therefore used in both directions and decides which written forms
 * are acceptable.
 */
#include "commands/article/frontmatter.hpp"

#include <array>
#include <charconv>
#include <optional>
#include <set>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "platform/error.hpp"
#include "platform/os/digest.hpp"
#include "platform/text.hpp"
#include "spindle/yaml_events.hpp"
#include "tallow/model/article.hpp"

namespace vorn::commands::article {

// Copies the server's record. project and parent stay empty when absent, only tag names are kept,
// and content_sha256 is the hex SHA-256 of the article's content as returned.
ArticleFrontmatter ArticleFrontmatter::from_article(const tallow::model::Article& article) {
  ArticleFrontmatter out;
  out.id = article.id;
  out.id_readable = article.id_readable;
  out.summary = article.summary;
  if (article.project) out.project = article.project->short_name;
  if (article.parent_article) out.parent = article.parent_article->id;
  out.tags.reserve(article.tags.size());
  for (const auto& tag : article.tags) out.tags.push_back(tag.name);
  out.updated = article.updated;
  out.content_sha256 = platform::os::sha256_hex(article.content);
  return out;
}

namespace frontmatter {

namespace {

constexpr std::string_view kOpeningMissing =
    "missing opening `---` frontmatter fence; file was not produced by `vorn article pull`";
constexpr std::string_view kClosingMissing = "missing closing `---` frontmatter fence";

// ---- Reading -------------------------------------------------------------

// Syntax errors name libyaml's context, as users of YAML editors see them.
class Parser : public spindle::yaml::EventParser {
 public:
  explicit Parser(std::string_view text) : EventParser(text, true) {}
};
using spindle::yaml::scalar_text;

std::string at(const yaml_event_t& e) {
  return fmt::format("at line {} column {}", e.start_mark.line + 1, e.start_mark.column + 1);
}

// Only an unquoted scalar can be null or a boolean; quoted text always reads as a string.
bool plain(const yaml_event_t& e) { return e.data.scalar.style == YAML_PLAIN_SCALAR_STYLE; }

// What a node is, in the words of the invalid-type messages.
std::string describe(const yaml_event_t& e) {
  switch (e.type) {
    case YAML_SEQUENCE_START_EVENT: return "sequence";
    case YAML_MAPPING_START_EVENT: return "map";
    case YAML_ALIAS_EVENT: return "alias";
    case YAML_SCALAR_EVENT: break;
    default: return "unexpected event";
  }
  const std::string text = scalar_text(e);
  if (plain(e)) {
    // For example, a plain `~` is described as "unit value", and a quoted "true" as string "true".
    if (text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL") return "unit value";
    if (text == "true" || text == "false") return fmt::format("boolean `{}`", text);
  }
  return fmt::format("string \"{}\"", text);
}

[[noreturn]] void invalid_type(std::string_view field, const yaml_event_t& e, std::string_view expected) {
  const std::string prefix = field.empty() ? std::string() : fmt::format("{}: ", field);
  throw std::runtime_error(fmt::format("{}invalid type: {}, expected {} {}", prefix, describe(e), expected, at(e)));
}

// Skips the node whose first event is e, nested collections included.
void skip_node(Parser& parser, const yaml_event_t& first) {
  // A scalar or alias is a single event that the caller has already consumed, so nothing more is
  // read.
  if (first.type != YAML_SEQUENCE_START_EVENT && first.type != YAML_MAPPING_START_EVENT) return;
  // Counts open collections; for `{a: [1, 2]}` depth goes 1, 2, 1, 0, and the loop stops right
  // after the map's end event.
  int depth = 1;
  while (depth > 0) {
    const yaml_event_t& e = parser.next();
    if (e.type == YAML_SEQUENCE_START_EVENT || e.type == YAML_MAPPING_START_EVENT) ++depth;
    if (e.type == YAML_SEQUENCE_END_EVENT || e.type == YAML_MAPPING_END_EVENT) --depth;
  }
}

// Any scalar is accepted as text, quoted or not, so `id: 123` reads as "123". Collections and
// aliases are refused.
std::string read_text(Parser& parser, std::string_view field) {
  const yaml_event_t& e = parser.next();
  if (e.type != YAML_SCALAR_EVENT) invalid_type(field, e, "a string");
  return scalar_text(e);
}

std::vector<std::string> read_tags(Parser& parser) {
  const yaml_event_t* e = &parser.next();
  // A bare `tags:` with no value is an empty plain scalar and means no tags. A quoted empty string
  // still fails as not a sequence.
  if (e->type == YAML_SCALAR_EVENT && plain(*e) && e->data.scalar.length == 0) return {};
  if (e->type != YAML_SEQUENCE_START_EVENT) invalid_type("tags", *e, "a sequence");
  std::vector<std::string> tags;
  // Every item must be a scalar; a nested list, map or alias inside tags is refused.
  for (e = &parser.next(); e->type != YAML_SEQUENCE_END_EVENT; e = &parser.next()) {
    if (e->type != YAML_SCALAR_EVENT) invalid_type("tags", *e, "a string");
    tags.push_back(scalar_text(*e));
  }
  return tags;
}

// Only a plain decimal integer: a quoted number or any other text is refused.
std::int64_t read_updated(Parser& parser) {
  const yaml_event_t& e = parser.next();
  // A quoted value or one with an explicit tag is refused even when its text is all digits.
  if (e.type != YAML_SCALAR_EVENT || !plain(e) || e.data.scalar.tag) invalid_type("updated", e, "i64");
  const std::string text = scalar_text(e);
  std::string_view digits = text;
  // A leading '+' is dropped before the digit check. sign is 1 only for a '-' that was the very
  // first character, so "+-5" fails the check while "-5" passes and keeps its sign for from_chars.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  const std::size_t sign = digits.starts_with('-') && !text.starts_with('+') ? 1 : 0;
  if (digits.size() == sign || digits.find_first_not_of("0123456789", sign) != std::string_view::npos)
    invalid_type("updated", e, "i64");
  // After the digit check, from_chars can fail only on overflow. For example, 9223372036854775808
  // gives the invalid-value message, not invalid-type.
  std::int64_t value = 0;
  if (std::from_chars(digits.data(), digits.data() + digits.size(), value).ec != std::errc())
    throw std::runtime_error(fmt::format("updated: invalid value: integer `{}`, expected i64 {}", text, at(e)));
  return value;
}

// Expects exactly one document whose root is a mapping. Keys may come in any order, and missing
// keys keep ArticleFrontmatter's defaults.
ArticleFrontmatter parse_yaml(std::string_view yaml) {
  Parser parser(yaml);
  parser.next();  // stream start
  const yaml_event_t* e = &parser.next();
  // The event after stream start is the document start, or stream end when the text holds no
  // document.
  if (e->type == YAML_STREAM_END_EVENT) throw std::runtime_error("EOF while parsing a value");
  e = &parser.next();  // after the document start
  if (e->type != YAML_MAPPING_START_EVENT) invalid_type("", *e, "struct ArticleFrontmatter");

  ArticleFrontmatter out;
  // Every scalar key is recorded, unknown ones too, so repeating an unknown key also fails.
  std::set<std::string> seen;
  for (e = &parser.next(); e->type != YAML_MAPPING_END_EVENT; e = &parser.next()) {
    if (e->type != YAML_SCALAR_EVENT) {
      // A key that is a collection or an alias can name no field.
      skip_node(parser, *e);
      // The value that follows the skipped key is skipped as a whole.
      skip_node(parser, parser.next());
      continue;
    }
    const std::string key = scalar_text(*e);
    if (!seen.insert(key).second) throw std::runtime_error(fmt::format("duplicate field `{}`", key));
    if (key == "id") out.id = read_text(parser, key);
    else if (key == "id_readable") out.id_readable = read_text(parser, key);
    else if (key == "summary") out.summary = read_text(parser, key);
    else if (key == "project") out.project = read_text(parser, key);
    else if (key == "parent") out.parent = read_text(parser, key);
    else if (key == "tags") out.tags = read_tags(parser);
    else if (key == "updated") out.updated = read_updated(parser);
    else if (key == "content_sha256") out.content_sha256 = read_text(parser, key);
    else skip_node(parser, parser.next());
  }
  // The mapping end is followed by the document end. The event after that must end the stream, so
  // a `---` opening a second document is refused.
  parser.next();  // document end
  e = &parser.next();
  if (e->type != YAML_STREAM_END_EVENT)
    throw std::runtime_error(
        fmt::format("deserializing from YAML containing more than one document is not supported {}", at(*e)));
  return out;
}

// ---- Writing -------------------------------------------------------------
//
// The scalars are written here rather than by libyaml's emitter: it escapes
// every character past U+FFFF ("\U0001F600") with no way to keep it as UTF-8,
// and copies a CR into a literal block, where a reader turns it into LF.

// Characters only an escape in double quotes carries through a reader: C0
// and C1 controls (LF aside), DEL, the Unicode line and paragraph separators,
// the byte-order mark and the two non-characters a reader refuses.
std::optional<std::string> escape_for(char32_t c) {
  switch (c) {
    case 0x00: return "\\0";
    case 0x07: return "\\a";
    case 0x08: return "\\b";
    case 0x09: return "\\t";
    case 0x0A: return "\\n";
    case 0x0B: return "\\v";
    case 0x0C: return "\\f";
    case 0x0D: return "\\r";
    case 0x1B: return "\\e";
    case 0x85: return "\\N";
    case 0x2028: return "\\L";
    case 0x2029: return "\\P";
    case 0xFEFF:
    case 0xFFFE:
    case 0xFFFF: return fmt::format("\\u{:04X}", static_cast<unsigned>(c));
    default: break;
  }
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return fmt::format("\\x{:02X}", static_cast<unsigned>(c));
  return std::nullopt;
}

// The input must be valid UTF-8, which scalar checks first. LF is left out because a literal block
// carries it as is.
bool has_special(std::string_view value) {
  for (std::size_t i = 0; i < value.size();) {
    const auto ch = platform::text::decode_utf8(value, i);
    if (ch.code_point != '\n' && escape_for(ch.code_point)) return true;
    i += ch.length;
  }
  return false;
}

// Compares, ignoring ASCII case, against words a YAML reader may resolve to a boolean, null or
// NaN; "Yes" and "NULL" match, "yess" does not.
bool typed_word(std::string_view value) {
  static constexpr std::string_view kWords[] = {"y",     "n",    "yes", "no",  "on",  "off", "true",
                                                "false", "null", "nil", "nan", "~"};
  for (std::string_view word : kWords) {
    if (value.size() != word.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < word.size() && same; ++i) {
      char c = value[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      same = c == word[i];
    }
    if (same) return true;
  }
  return false;
}

// A leading digit, sign or dot could read as a number, so "1.0", "-x" and ".5" get no plain form.
// The empty string needs quotes to exist at all.
bool wants_quotes(std::string_view value) {
  if (value.empty() || typed_word(value)) return true;
  const char first = value.front();
  return (first >= '0' && first <= '9') || first == '+' || first == '-' || first == '.';
}

// Plain text that a block-context reader takes as this same string.
bool plain_allowed(std::string_view value) {
  // Edge spaces would be trimmed, a trailing ':' or an inner ': ' would start a mapping, and " #"
  // would start a comment. Each listed first character opens some other YAML construct.
  if (value.empty() || value.front() == ' ' || value.back() == ' ' || value.back() == ':') return false;
  if (std::string_view("-?:,[]{}#&*!|>'\"%@`").find(value.front()) != std::string_view::npos) return false;
  return value.find(": ") == std::string_view::npos && value.find(" #") == std::string_view::npos;
}

// Doubles each apostrophe, the only escape inside single quotes; it's becomes 'it''s'.
std::string single_quoted(std::string_view value) {
  std::string out = "'";
  for (char c : value) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

// Goes by code point, escaping quote, backslash and every character escape_for names. All other
// characters are copied as their original bytes, so those past U+FFFF stay UTF-8.
std::string double_quoted(std::string_view value) {
  std::string out = "\"";
  for (std::size_t i = 0; i < value.size();) {
    const auto ch = platform::text::decode_utf8(value, i);
    if (ch.code_point == '"') out += "\\\"";
    else if (ch.code_point == '\\') out += "\\\\";
    else if (auto escape = escape_for(ch.code_point)) out += *escape;
    else out.append(value.substr(i, ch.length));
    i += ch.length;
  }
  return out + "\"";
}

// The header and the lines, indented by two spaces; empty lines stay empty.
std::string literal_block(std::string_view value) {
  // Only called for text holding an LF, so front() exists. '-' strips when there is no final LF,
  // no indicator keeps exactly one, and '+' keeps two or more. For example, "a\nb" gives "|-\n
  // a\n  b" and "a\n\n" gives "|+\n  a\n".
  std::string out = "|";
  // A leading space or break would be taken for indentation.
  if (value.front() == ' ' || value.front() == '\n') out += '2';
  if (!value.ends_with('\n')) out += '-';
  else if (value.size() == 1 || value[value.size() - 2] == '\n') out += '+';
  out += '\n';
  std::string_view rest = value;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    // Empty lines get no indent, so no trailing spaces are written.
    if (!line.empty()) out.append("  ").append(line);
    out += '\n';
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  out.pop_back();  // the caller ends the entry's last line
  return out;
}

// Where a scalar will stand: a mapping value, or an item in the tags sequence.
enum class Slot { field, tag };

// Whether the written form reads back as the value where it will stand.
bool reads_back(Slot slot, const std::string& form, std::string_view value) {
  try {
    if (slot == Slot::field) return parse_yaml("summary: " + form + "\n").summary == value;
    const auto tags = parse_yaml("tags:\n- " + form + "\n").tags;
    return tags.size() == 1 && tags.front() == value;
  } catch (const std::exception&) {
    return false;
  }
}

// The first form the rules give, else the next one the value allows: plain,
// single quotes, double quotes; a literal block falls back to double quotes.
std::string scalar(Slot slot, std::string_view name, std::string_view value) {
  if (!platform::text::valid_utf8(value)) throw std::runtime_error(fmt::format("`{}` is not valid UTF-8", name));
  const bool special = has_special(value);
  std::vector<std::string> forms;
  if (value.find('\n') != std::string_view::npos) {
    if (!special) forms.push_back(literal_block(value));
  } else if (!special) {
    if (!wants_quotes(value) && plain_allowed(value)) forms.emplace_back(value);
    forms.push_back(single_quoted(value));
  }
  forms.push_back(double_quoted(value));
  for (auto& form : forms)
    if (reads_back(slot, form, value)) return std::move(form);
  throw std::runtime_error(fmt::format("`{}` cannot be written so that it reads back unchanged", name));
}

// Every field is written in a fixed order, empty strings included. Empty tags use the flow form
// `[]`, and updated is a bare decimal integer, the only form read_updated accepts.
std::string yaml_block(const ArticleFrontmatter& fm) {
  std::string out;
  auto text = [&](std::string_view key, const std::string& value) {
    out.append(key).append(": ").append(scalar(Slot::field, key, value)).append("\n");
  };
  text("id", fm.id);
  text("id_readable", fm.id_readable);
  text("summary", fm.summary);
  text("project", fm.project);
  text("parent", fm.parent);
  if (fm.tags.empty()) {
    out += "tags: []\n";
  } else {
    out += "tags:\n";
    for (const auto& tag : fm.tags) out.append("- ").append(scalar(Slot::tag, "tags", tag)).append("\n");
  }
  out.append("updated: ").append(std::to_string(fm.updated)).append("\n");
  text("content_sha256", fm.content_sha256);
  return out;
}

}  // namespace

// Output is the opening fence, the YAML block, the closing fence, one blank line and then the body
// unchanged. read drops exactly that blank line, so reading the output of write returns the same
// body.
std::string write(const ArticleFrontmatter& frontmatter, std::string_view body) {
  std::string yaml = platform::with_context("serialize frontmatter", [&] {
    std::string block = yaml_block(frontmatter);
    // Each value was checked alone; the block as a whole must agree too.
    if (parse_yaml(block) != frontmatter) throw std::runtime_error("the written block reads back differently");
    return block;
  });
  std::string out;
  // 9 is the fixed framing: 4 bytes of "---\n" plus 5 of "---\n\n".
  out.reserve(yaml.size() + body.size() + 9);
  out.append("---\n").append(yaml).append("---\n\n").append(body);
  return out;
}

// The opening fence must be the very first bytes. The YAML given to parse_yaml is everything
// before the closing fence line, and a single LF or CRLF after that fence is dropped from the
// body.
ArticleFile read(std::string_view text) {
  std::string_view rest;
  if (text.starts_with("---\n")) rest = text.substr(4);
  else if (text.starts_with("---\r\n")) rest = text.substr(5);
  else throw std::runtime_error(std::string(kOpeningMissing));

  // The first line that is "---" once its trailing CRs and LFs are gone.
  std::size_t fence = 0;
  std::size_t after = std::string_view::npos;
  while (fence < rest.size()) {
    const std::size_t lf = rest.find('\n', fence);
    // next is one past the line's LF, or the end of the text when the last line has none. A file
    // ending in "---" without an LF therefore gives an empty body.
    const std::size_t next = lf == std::string_view::npos ? rest.size() : lf + 1;
    std::string_view line = rest.substr(fence, next - fence);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line == "---") {
      after = next;
      break;
    }
    fence = next;
  }
  if (after == std::string_view::npos) throw std::runtime_error(std::string(kClosingMissing));

  std::string_view body = rest.substr(after);
  if (body.starts_with("\r\n")) body.remove_prefix(2);
  else if (body.starts_with('\n')) body.remove_prefix(1);

  ArticleFile out;
  out.frontmatter = platform::with_context("parse YAML frontmatter", [&] { return parse_yaml(rest.substr(0, fence)); });
  out.body = std::string(body);
  return out;
}

}  // namespace frontmatter
}  // namespace vorn::commands::article
