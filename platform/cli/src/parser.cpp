/*
 * Parses process arguments against a Command tree and renders the help text. parse() runs one
 * Parser that walks the words left to right: each command level fills its own Matches, then
 * recurses into a subcommand, which consumes every remaining word. After the words at a level are
 * used up, environment fallbacks, defaults, conflicts and required arguments are settled. Finally
 * propagate copies each global argument's winning value to every level. Help, version and usage
 * errors come back as an Exit built from the same layout helpers, such as shown_args and
 * usage_body, that render_help uses.
 */
#include "platform/cli/parser.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>

#include "platform/text.hpp"
#include "text.hpp"

namespace platform::cli {

using platform::text::decode_utf8;
using platform::text::display_width;
using platform::text::lossy_utf8;
using platform::text::valid_utf8;

namespace {

// Help and version are generated on every command (version on the root only).
Arg help_arg(std::string text) {
  // The help and version arguments are built fresh for each render and are never stored in
  // Command::args. Parsing therefore recognises -h, --help, -V and --version directly instead of
  // looking them up.
  Arg a = Arg::flag("help", "help", std::move(text));
  a.short_name = 'h';
  return a;
}

Arg version_arg() {
  Arg a = Arg::flag("version", "version", "Print version");
  a.short_name = 'V';
  return a;
}

// order sorts the options; 999 places the generated help and version after every declared option.
struct Shown {
  const Arg* arg;
  int order;  // place among the options of the declaring command; 999 for generated ones
};

// Stops at the first name that is not a subcommand, so a path with an unknown name resolves to the
// deepest known command.
std::vector<const Command*> resolve_path(const Command& root, std::span<const std::string> path) {
  std::vector<const Command*> chain{&root};
  for (const auto& name : path) {
    const Command* next = chain.back()->find_subcommand(name);
    if (!next) break;
    chain.push_back(next);
  }
  return chain;
}

// Counts only non-positional arguments. A positional, or an argument not found in cmd, gets the
// total count.
int order_in(const Command& cmd, const Arg* arg) {
  int i = 0;
  for (const auto& a : cmd.args) {
    if (a.kind == ArgKind::positional) continue;
    if (&a == arg) return i;
    ++i;
  }
  return i;
}

// The command's own arguments come first, then the globals of each ancestor from nearest to root.
// An id already present shadows a later one, so a nearer declaration wins.
std::vector<Shown> shown_args(std::span<const Command* const> chain) {
  const Command& cmd = *chain.back();
  std::vector<Shown> out;
  for (const auto& a : cmd.args) out.push_back({&a, order_in(cmd, &a)});
  for (std::size_t level = chain.size() - 1; level-- > 0;) {
    for (const auto& a : chain[level]->args) {
      if (!a.global) continue;
      // This check matters for parsing too: find_short and find_long return the first match in
      // this list.
      bool shadowed = std::any_of(out.begin(), out.end(), [&](const Shown& s) { return s.arg->id == a.id; });
      if (!shadowed) out.push_back({&a, order_in(*chain[level], &a)});
    }
  }
  return out;
}

// Breaks ties between options with the same order. A short letter is lower-cased and marked so
// that lowercase sorts first: -v gives "v0", -V gives "v1", and a digit gives "50". An option
// without a short letter sorts by its long name.
std::string sort_key(const Arg& a) {
  if (a.short_name) {
    char c = a.short_name;
    bool lower = c >= 'a' && c <= 'z';
    char l = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return std::string(1, l) + (lower || !(c >= 'A' && c <= 'Z') ? "0" : "1");
  }
  return a.long_name;
}

bool has_pv_help(const Arg& a) {
  return std::any_of(a.possible_values.begin(), a.possible_values.end(),
                     [](const PossibleValue& v) { return !v.help.empty(); });
}

// Long help differs from short help only when there is a long_about, or a visible argument has a
// possible value with its own help.
bool command_has_long_help(const Command& cmd, const std::vector<Shown>& args) {
  if (!cmd.long_about.empty()) return true;
  return std::any_of(args.begin(), args.end(), [](const Shown& s) { return !s.arg->hidden && has_pv_help(*s.arg); });
}

std::string usage_body(std::span<const Command* const> chain, const std::vector<Shown>& args,
                       const ParseOptions& opt) {
  std::string s = opt.bin_name;
  for (std::size_t i = 1; i < chain.size(); ++i) s += " " + chain[i]->name;
  bool any_optional = std::any_of(args.begin(), args.end(), [](const Shown& a) {
    return a.arg->kind != ArgKind::positional && !a.arg->hidden && !a.arg->required;
  });
  if (any_optional) s += " [OPTIONS]";
  for (const auto& a : args)
    if (a.arg->kind != ArgKind::positional && a.arg->required) s += " " + a.arg->display();
  for (const auto& a : args)
    if (a.arg->kind == ArgKind::positional && !a.arg->hidden) s += " " + a.arg->display();
  const Command& cmd = *chain.back();
  if (!cmd.subcommands.empty()) s += cmd.subcommand_required ? " <COMMAND>" : " [COMMAND]";
  return s;
}

std::string value_hints(const Arg& a, bool long_pv) {
  std::vector<std::string> parts;
  // The environment value is shown as it was read when the grammar was built, passed through
  // lossy_utf8 because it may not be valid UTF-8.
  if (!a.env.empty()) parts.push_back("[env: " + a.env + "=" + lossy_utf8(a.env_value.value_or("")) + "]");
  if (a.default_value) parts.push_back("[default: " + *a.default_value + "]");
  // In the long layout, possible values that have help get their own list (see write_args) instead
  // of this inline hint.
  if (!a.possible_values.empty() && !long_pv) {
    std::string pv = "[possible values: ";
    for (std::size_t i = 0; i < a.possible_values.size(); ++i) {
      if (i) pv += ", ";
      pv += a.possible_values[i].name;
    }
    parts.push_back(pv + "]");
  }
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : " ") + p;
  return out;
}

// Indents every line after the first; blank lines stay empty.
std::string indent_rest(std::string_view text, std::size_t n) {
  // Spaces are appended after every newline, blank lines included; trim_line_ends removes those
  // trailing spaces at the end of rendering.
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '\n') out.append(n, ' ');
  }
  return out;
}

std::string trim_line_ends(std::string s) {
  std::string out;
  std::size_t start = 0;
  // Using <= lets a text ending in '\n' take one last empty pass, so the final newline is kept.
  while (start <= s.size()) {
    std::size_t nl = s.find('\n', start);
    std::string_view line(s.data() + start, (nl == std::string::npos ? s.size() : nl) - start);
    while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
    out += line;
    if (nl == std::string::npos) break;
    out += '\n';
    start = nl + 1;
  }
  return out;
}

constexpr std::size_t term_width = 100;

void write_args(std::string& out, const std::vector<const Arg*>& args, bool use_long, const Styles& st) {
  // longest is the widest label. Options get 4 more columns for the "-x, " prefix.
  std::size_t longest = 0;
  for (const Arg* a : args) {
    std::size_t w = display_width(a->display());
    if (a->kind != ArgKind::positional) w += 4;
    longest = std::max(longest, w);
  }
  // The long form always puts help on the next line. The short form does so only when the label
  // column would be crowded.
  bool next_line = use_long;
  if (!next_line) {
    std::size_t taken = longest + 12;
    for (const Arg* a : args) {
      std::size_t hw = display_width(a->help) + display_width(value_hints(*a, false));
      // For example, longest 30 gives taken 42; 42/100 is more than 0.40, so any help with hints
      // wider than 58 columns moves every entry's help to the next line, indented by 10.
      if (term_width >= taken && static_cast<double>(taken) / term_width > 0.40 && hw > term_width - taken)
        next_line = true;
    }
  }
  bool first = true;
  for (const Arg* a : args) {
    // In the long form each entry is followed by a blank line; otherwise entries are separated by
    // a single newline.
    if (!first) out += next_line && use_long ? "\n\n" : "\n";
    first = false;
    std::string label = "  ";
    std::size_t usage_width = 2;
    if (a->kind == ArgKind::positional) {
      label += st.literal(a->display());
      usage_width += display_width(a->display());
    } else {
      if (a->short_name) {
        label += st.literal(std::string("-") + a->short_name);
        if (!a->long_name.empty()) label += ", ";
      } else {
        // Four spaces stand in for "-x, " so that long names line up whether or not a short letter
        // exists.
        label += "    ";
      }
      usage_width += 4;
      if (!a->long_name.empty()) {
        label += st.literal("--" + a->long_name);
        usage_width += 2 + display_width(a->long_name);
      }
      std::string suffix;
      if (a->kind == ArgKind::option) suffix = " <" + a->value_name + ">";
      if (a->kind == ArgKind::count) suffix = "...";
      // A count's "..." is styled as a literal, while an option's placeholder stays plain.
      label += a->kind == ArgKind::count ? st.literal(suffix) : suffix;
      usage_width += display_width(suffix);
    }
    bool long_pv = use_long && has_pv_help(*a);
    std::string vals = value_hints(*a, long_pv);
    std::string help = a->help;
    if (!vals.empty()) help += (help.empty() ? "" : (use_long ? "\n\n" : " ")) + vals;
    std::size_t indent = next_line ? 10 : longest + 4;
    out += label;
    if (next_line) {
      out += "\n" + std::string(10, ' ');
    } else {
      // Pads the label to the help column at longest + 4.
      out += std::string(longest + 4 - usage_width, ' ');
    }
    out += indent_rest(help, indent);
    if (long_pv) {
      std::size_t name_w = 0;
      // The widest name is used to align the help after each "name:" in the possible-values list.
      for (const auto& v : a->possible_values) name_w = std::max(name_w, display_width(v.name));
      if (!help.empty()) out += "\n\n" + std::string(indent, ' ');
      out += "Possible values:";
      for (const auto& v : a->possible_values) {
        out += '\n';
        out.append(indent, ' ');
        out += "- ";
        out += st.literal(v.name);
        if (!v.help.empty()) out += ": " + std::string(name_w - display_width(v.name), ' ') + v.help;
      }
    }
  }
}

}  // namespace

std::vector<const Arg*> effective_args(const Command& root, std::span<const std::string> path) {
  // Arguments in the same order as shown_args, with no generated help or version.
  auto chain = resolve_path(root, path);
  std::vector<const Arg*> out;
  for (const auto& s : shown_args(chain)) out.push_back(s.arg);
  return out;
}

std::string render_help_chain(std::span<const Command* const> chain, bool long_form, const ParseOptions& opt,
                              bool color) {
  Styles st{color};
  const Command& cmd = *chain.back();
  auto args = shown_args(chain);
  bool has_long = command_has_long_help(cmd, args);
  bool use_long = long_form && has_long;

  std::string out;
  // long_about is used only when the long layout is chosen, which requires the command to have
  // long content at all.
  const std::string& about = use_long && !cmd.long_about.empty() ? cmd.long_about : cmd.about;
  if (!about.empty()) out += about + "\n\n";
  out += st.heading("Usage:") + " " + usage_body(chain, args, opt) + "\n";

  if (!cmd.subcommands.empty()) {
    out += "\n" + st.heading("Commands:") + "\n";
    std::size_t longest = 0;
    for (const auto& c : cmd.subcommands) longest = std::max(longest, display_width(c.name));
    bool first = true;
    for (const auto& c : cmd.subcommands) {
      if (!first) out += "\n";
      first = false;
      out += "  " + st.literal(c.name) + std::string(longest + 2 - display_width(c.name), ' ') + c.about;
      if (!c.aliases.empty()) {
        std::string names;
        for (const auto& a : c.aliases) names += (names.empty() ? "" : ", ") + a;
        out += " [aliases: " + names + "]";
      }
    }
    out += "\n";
  }

  std::vector<Shown> positionals, options;
  for (const auto& s : args) {
    if (s.arg->hidden) continue;
    (s.arg->kind == ArgKind::positional ? positionals : options).push_back(s);
  }
  // The help text tells the reader that another form exists only when long and short help actually
  // differ.
  Arg help = help_arg(!has_long ? "Print help"
                      : long_form ? "Print help (see a summary with '-h')"
                                  : "Print help (see more with '--help')");
  Arg version = version_arg();
  options.push_back({&help, 999});
  if (!cmd.version.empty()) options.push_back({&version, 999});
  // A stable sort keeps declaration order for equal keys. The generated entries sort last among
  // themselves by sort_key, with help before version.
  std::stable_sort(options.begin(), options.end(), [](const Shown& a, const Shown& b) {
    if (a.order != b.order) return a.order < b.order;
    return sort_key(*a.arg) < sort_key(*b.arg);
  });

  if (!positionals.empty()) {
    out += "\n" + st.heading("Arguments:") + "\n";
    std::vector<const Arg*> list;
    for (const auto& s : positionals) list.push_back(s.arg);
    write_args(out, list, use_long, st);
    out += "\n";
  }
  out += "\n" + st.heading("Options:") + "\n";
  std::vector<const Arg*> list;
  for (const auto& s : options) list.push_back(s.arg);
  write_args(out, list, use_long, st);
  out += "\n";
  // Strips the trailing spaces that the padding and indent_rest leave at line ends.
  return trim_line_ends(out);
}

std::string render_help(const Command& root, std::span<const std::string> path, bool long_form,
                        const ParseOptions& options) {
  auto chain = resolve_path(root, path);
  return render_help_chain(chain, long_form, options, options.color_stdout);
}

Exit usage_error(std::string_view message, bool color) {
  Styles st{color};
  // Usage errors go to stderr with status 2, the same as parser errors, though with no usage line
  // or --help hint.
  return Exit{2, false, st.error("error:") + " " + std::string(message) + "\n"};
}

// ---------------------------------------------------------------------------

bool Matches::flag(std::string_view id) const {
  auto it = args_.find(id);
  // A value stored from a default has count 0, so a default alone never makes a flag true.
  return it != args_.end() && it->second.count > 0;
}

std::uint8_t Matches::count(std::string_view id) const {
  auto it = args_.find(id);
  // Saturates at 255 so that the count fits the return type.
  return it == args_.end() ? 0 : static_cast<std::uint8_t>(std::min(it->second.count, 255u));
}

std::optional<std::string> Matches::value(std::string_view id) const {
  auto it = args_.find(id);
  if (it == args_.end() || it->second.values.empty()) return std::nullopt;
  // Only the first value is returned; values() gives all of them, for example several merged under
  // a shared id.
  return it->second.values.front();
}

std::vector<std::string> Matches::values(std::string_view id) const {
  auto it = args_.find(id);
  return it == args_.end() ? std::vector<std::string>{} : it->second.values;
}

std::optional<ValueSource> Matches::source(std::string_view id) const {
  auto it = args_.find(id);
  if (it == args_.end()) return std::nullopt;
  return it->second.source;
}

namespace {

// plain_u32 accepts digits only, with no leading zero and at most 4294967295. "010" is refused for
// its zero; "4294967296" has ten digits and compares above the bound.
std::optional<std::string> plain_number_error(const std::string& raw) {
  if (!std::all_of(raw.begin(), raw.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return "invalid digit found in string";
  if (raw.size() > 1 && raw[0] == '0') return "a leading zero is not allowed";
  // A string comparison is enough here because both sides have exactly ten digits.
  if (raw.size() > 10 || (raw.size() == 10 && raw > "4294967295")) return raw + " is not in 0..=4294967295";
  return std::nullopt;
}

// Why a numeric value is refused, in the parser's words; none when it fits.
// Unsigned values are decimal digits only (leading zeros allowed): no sign,
// blank or base prefix. Only the signed type takes a sign.
std::optional<std::string> number_error(ValueType type, const std::string& raw) {
  if (raw.empty()) return "cannot parse integer from empty string";
  if (type == ValueType::plain_u32) return plain_number_error(raw);
  const char* end = raw.data() + raw.size();
  if (type == ValueType::i64) {
    // A leading '+' is skipped before from_chars, so "+5" is accepted. "+-5" is refused. A bare
    // "+" leaves nothing to parse and fails as an invalid digit.
    const bool plus = raw[0] == '+';
    const char* begin = raw.data() + (plus ? 1 : 0);
    const bool minus = begin != end && *begin == '-';
    if (plus && minus) return "invalid digit found in string";
    std::int64_t v = 0;
    auto [p, ec] = std::from_chars(begin, end, v);
    // Trailing characters, as in "5x", are refused. Out-of-range input is reported separately
    // below, by its sign.
    if ((ec != std::errc() && ec != std::errc::result_out_of_range) || p != end) return "invalid digit found in string";
    if (ec == std::errc::result_out_of_range)
      return minus ? "number too small to fit in target type" : "number too large to fit in target type";
    return std::nullopt;
  }
  if (!std::all_of(raw.begin(), raw.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return "invalid digit found in string";
  std::uint64_t v = 0;
  if (std::from_chars(raw.data(), end, v).ec == std::errc::result_out_of_range ||
      (type == ValueType::u32 && v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())))
    return "number too large to fit in target type";
  if (type == ValueType::u32 && v > 4294967295ULL) return std::to_string(v) + " is not in 0..=4294967295";
  return std::nullopt;
}

// "-30" after a signed numeric option is its value, not a flag.
bool negative_number(const std::string& w) {
  // "-30" matches, while "-" and "-3a" do not.
  return w.size() > 1 && w[0] == '-' && std::all_of(w.begin() + 1, w.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// One Parser serves a whole parse. pos_ is shared by every level, so a subcommand continues from
// the word after its name. chain_ is the current command path, global_ids_ gathers the ids of
// globals declared at each level entered, and levels_ holds each level's Matches from root to
// deepest, for propagate.
class Parser {
 public:
  Parser(const Command& root, std::span<const std::string> words, const ParseOptions& opt)
      : words_(words), opt_(opt), st_{opt.color_stderr} {
    chain_.push_back(&root);
  }

  std::expected<void, Exit> level(Matches& m);
  void propagate(Matches& root);

 private:
  Exit help(bool long_form) const {
    return Exit{0, true, render_help_chain(chain_, long_form, opt_, opt_.color_stdout)};
  }
  std::string usage() const { return usage_body(chain_, shown_args(chain_), opt_); }
  // An error in the usual layout; context lines follow the message.
  Exit error(const std::string& message, bool with_usage, const std::string& context = {},
             const std::string& tip = {}) const {
    // The layout is the message, then optional context lines and a tip, then an optional usage
    // line and the --help hint; the result always has status 2 and goes to stderr.
    std::string t = st_.error("error:") + " " + message + "\n" + context;
    if (!tip.empty()) t += "\n  " + st_.tip("tip:") + " " + tip + "\n";
    if (with_usage) t += "\n" + st_.heading("Usage:") + " " + usage() + "\n";
    t += "\nFor more information, try '" + st_.literal("--help") + "'.\n";
    return Exit{2, false, t};
  }
  Exit unexpected(const std::string& word, const std::vector<Shown>& args, const std::string& whole = {}) const;
  Exit utf8_error() const { return error("invalid UTF-8 was detected in one or more arguments", true); }
  std::expected<void, Exit> store(const Arg& a, const std::string& raw, ValueSource src, Matches& m) const;
  std::expected<void, Exit> occurrence(const Arg& a, Matches& m) const;
  std::expected<void, Exit> value_for(const Arg& a, std::optional<std::string> inline_value, Matches& m);
  std::string possible_list(const Arg& a) const {
    std::string s = "  [possible values: ";
    for (std::size_t i = 0; i < a.possible_values.size(); ++i)
      s += (i ? ", " : "") + st_.valid(a.possible_values[i].name);
    return s + "]\n";
  }

  std::span<const std::string> words_;
  std::size_t pos_ = 0;
  const ParseOptions& opt_;
  Styles st_;
  std::vector<const Command*> chain_;
  std::vector<std::string> global_ids_;
  std::vector<Matches*> levels_;
};

Exit Parser::unexpected(const std::string& word, const std::vector<Shown>& args, const std::string& whole) const {
  std::string shown = lossy_utf8(word);
  std::string tip;
  if (shown.starts_with("--")) {
    // For "--nam=x", only "nam" is compared against the long names, which include the generated
    // help and, on the root, version.
    std::string name = shown.substr(2, shown.find('=') == std::string::npos ? std::string::npos : shown.find('=') - 2);
    std::vector<std::string> longs;
    for (const auto& s : args)
      if (!s.arg->long_name.empty() && !s.arg->hidden) longs.push_back(s.arg->long_name);
    longs.push_back("help");
    if (!chain_.back()->version.empty()) longs.push_back("version");
    if (auto best = text::most_similar(name, longs)) tip = "a similar argument exists: '" + st_.valid("--" + *best) + "'";
  }
  bool takes_positionals = std::any_of(args.begin(), args.end(), [](const Shown& s) {
    return s.arg->kind == ArgKind::positional;
  });
  // When called from a short cluster, word is only the offending letter; whole holds the full word
  // for the "-- value" tip.
  std::string value = whole.empty() ? shown : lossy_utf8(whole);
  // The "--" tip is offered only when no similar name was found and the command takes positionals.
  if (tip.empty() && takes_positionals && value.starts_with("-"))
    tip = "to pass '" + st_.valid(value) + "' as a value, use '" + st_.valid("-- " + value) + "'";
  return error("unexpected argument '" + st_.invalid(shown) + "' found", true, {}, tip);
}

// Checks in order: a path must be non-empty and any other type valid UTF-8, then possible values,
// then numbers. Environment values pass through here too, so a bad one is reported as a usage
// error.
std::expected<void, Exit> Parser::store(const Arg& a, const std::string& raw, ValueSource src, Matches& m) const {
  const std::string name = a.display();
  if (a.type == ValueType::path) {
    if (raw.empty())
      return std::unexpected(error("a value is required for '" + st_.invalid(name) + "' but none was supplied", false));
  } else if (!valid_utf8(raw)) {
    return std::unexpected(utf8_error());
  }
  if (!a.possible_values.empty()) {
    bool ok = std::any_of(a.possible_values.begin(), a.possible_values.end(),
                          [&](const PossibleValue& v) { return v.name == raw; });
    if (!ok) {
      std::vector<std::string> names;
      for (const auto& v : a.possible_values) names.push_back(v.name);
      std::string tip;
      if (auto best = text::most_similar(raw, names)) tip = "a similar value exists: '" + st_.valid(*best) + "'";
      // An empty value outside the list is reported as missing, not as invalid.
      if (raw.empty())
        return std::unexpected(error("a value is required for '" + st_.invalid(name) + "' but none was supplied",
                                     false, possible_list(a)));
      return std::unexpected(error("invalid value '" + st_.invalid(raw) + "' for '" + st_.literal(name) + "'", false,
                                   possible_list(a), tip));
    }
  }
  if (a.type == ValueType::u32 || a.type == ValueType::u64 || a.type == ValueType::i64 ||
      a.type == ValueType::plain_u32) {
    if (auto reason = number_error(a.type, raw))
      return std::unexpected(
          error("invalid value '" + st_.invalid(raw) + "' for '" + st_.literal(name) + "': " + *reason, false));
  }
  auto& slot = m.args()[a.id];
  // A value from a different source starts a new list, while one from the same source appends.
  // This is how arguments that share an id merge their values.
  if (slot.source != src) slot = ArgValue{src, {}, 0};
  slot.values.push_back(raw);
  slot.count += 1;
  return {};
}

// A second occurrence at one level is an error except for counts and lists.
std::expected<void, Exit> Parser::occurrence(const Arg& a, Matches& m) const {
  auto it = m.args().find(a.id);
  // Only a previous command-line value counts as an occurrence, so an environment or default value
  // never blocks a written one.
  if (it == m.args().end() || it->second.source != ValueSource::command_line) return {};
  if (a.kind == ArgKind::count || a.multiple) return {};
  return std::unexpected(error("the argument '" + st_.literal(a.display()) + "' cannot be used multiple times", true));
}

std::expected<void, Exit> Parser::value_for(const Arg& a, std::optional<std::string> inline_value, Matches& m) {
  if (auto r = occurrence(a, m); !r) return r;
  if (!inline_value) {
    // The next word becomes the value unless it looks like a flag. A lone "-" is taken as a value,
    // and for an i64 option "-30" is also taken, since it matches negative_number.
    if (pos_ < words_.size() && (!(words_[pos_].size() > 1 && words_[pos_][0] == '-') ||
                                 (a.type == ValueType::i64 && negative_number(words_[pos_])))) {
      inline_value = words_[pos_++];
    } else {
      std::string context = a.possible_values.empty() ? std::string{} : possible_list(a);
      return std::unexpected(error("a value is required for '" + st_.invalid(a.display()) + "' but none was supplied",
                                   false, context));
    }
  }
  return store(a, *inline_value, ValueSource::command_line, m);
}

// Parses the words for the command at the end of chain_ into m, recursing for a subcommand. It
// then applies environment values and defaults, and checks help-when-empty, required subcommands,
// conflicts and required arguments, in that order.
std::expected<void, Exit> Parser::level(Matches& m) {
  const Command& cmd = *chain_.back();
  // Levels are added root first, which propagate relies on to let the deeper level win a tie.
  levels_.push_back(&m);
  for (const auto& a : cmd.args)
    if (a.global) global_ids_.push_back(a.id);
  const auto args = shown_args(chain_);
  const bool is_root = chain_.size() == 1;
  std::vector<const Arg*> positionals;
  for (const auto& s : args)
    if (s.arg->kind == ArgKind::positional) positionals.push_back(s.arg);
  std::size_t next_positional = 0;
  bool only_positional = false;
  std::vector<const Arg*> written;

  auto find_long = [&](std::string_view name) -> const Arg* {
    for (const auto& s : args)
      if (s.arg->kind != ArgKind::positional && s.arg->long_name == name) return s.arg;
    return nullptr;
  };
  auto find_short = [&](char c) -> const Arg* {
    for (const auto& s : args)  // own arguments come first, so a command's own letter wins
      if (s.arg->kind != ArgKind::positional && s.arg->short_name == c) return s.arg;
    return nullptr;
  };
  auto flag_like = [&](const Arg& a) -> std::expected<void, Exit> {
    if (auto r = occurrence(a, m); !r) return r;
    auto& slot = m.args()[a.id];
    // A slot filled from the environment or a default is replaced, not added to, by the first
    // written occurrence.
    if (slot.source != ValueSource::command_line) slot = ArgValue{ValueSource::command_line, {}, 0};
    slot.count = std::min(slot.count + 1, 255u);
    return {};
  };

  while (pos_ < words_.size()) {
    const std::string& w = words_[pos_++];
    // After "--" every word, including ones that start with '-', is taken as a positional.
    if (!only_positional && w == "--") {
      only_positional = true;
      continue;
    }
    if (!only_positional && w.size() > 2 && w.starts_with("--")) {
      std::size_t eq = w.find('=');
      std::string name = w.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
      std::optional<std::string> inline_value;
      if (eq != std::string::npos) inline_value = w.substr(eq + 1);
      // --help is handled at every level before any lookup, so no declared argument can claim the
      // name, and it renders the help of the current command.
      if (name == "help") return std::unexpected(help(true));
      if (name == "version" && is_root && !cmd.version.empty())
        return std::unexpected(Exit{0, true, cmd.name + " " + cmd.version + "\n"});
      const Arg* a = find_long(name);
      if (!a) return std::unexpected(unexpected(w, args));
      written.push_back(a);
      if (a->takes_value()) {
        if (auto r = value_for(*a, inline_value, m); !r) return r;
      } else {
        if (inline_value)
          return std::unexpected(error("unexpected value '" + st_.invalid(*inline_value) + "' for '" +
                                           st_.literal(a->display()) + "' found; no more were expected",
                                       true));
        if (auto r = flag_like(*a); !r) return r;
      }
      continue;
    }
    if (!only_positional && w.size() > 1 && w[0] == '-') {
      for (std::size_t i = 1; i < w.size(); ++i) {
        char c = w[i];
        // -h is checked before the command's own letters, so it always means short help, even
        // inside a cluster such as "-vh".
        if (c == 'h') return std::unexpected(help(false));
        if (c == 'V' && is_root && !cmd.version.empty())
          return std::unexpected(Exit{0, true, cmd.name + " " + cmd.version + "\n"});
        const Arg* a = find_short(c);
        if (!a) {
          std::string shown = "-";
          shown += w.substr(i, decode_utf8(w, i).length);  // a whole character
          return std::unexpected(unexpected(shown, args, w));
        }
        written.push_back(a);
        if (a->takes_value()) {
          std::optional<std::string> rest;
          // The rest of the word is the value, so "-n5" and "-n=5" both give "5". This ends the
          // cluster; a letter with nothing after it takes the next word instead.
          if (i + 1 < w.size()) rest = w.substr(w[i + 1] == '=' ? i + 2 : i + 1);
          if (auto r = value_for(*a, rest, m); !r) return r;
          break;
        }
        if (auto r = flag_like(*a); !r) return r;
      }
      continue;
    }
    // A subcommand is recognised only before the first positional and outside "--"; after that the
    // same word is treated as a positional.
    if (!only_positional && !cmd.subcommands.empty() && next_positional == 0) {
      if (const Command* sub = cmd.find_subcommand(w)) {
        auto child = std::make_unique<Matches>();
        chain_.push_back(sub);
        // The child consumes every remaining word, so this level stops reading words afterwards.
        // It still applies its own environment values, defaults and checks.
        if (auto r = level(*child); !r) return r;
        chain_.pop_back();
        m.set_subcommand(sub->name, std::move(child));
        break;
      }
      // A command with subcommands and no positionals cannot use a stray word, so it is reported
      // as an unknown subcommand, with the closest name as a tip.
      if (positionals.empty()) {
        std::string shown = lossy_utf8(w);
        std::vector<std::string> names;
        for (const auto& c : cmd.subcommands) names.push_back(c.name);
        std::string tip;
        if (auto best = text::most_similar(shown, names)) tip = "a similar subcommand exists: '" + st_.valid(*best) + "'";
        return std::unexpected(error("unrecognized subcommand '" + st_.invalid(shown) + "'", true, {}, tip));
      }
    }
    if (next_positional < positionals.size()) {
      const Arg* a = positionals[next_positional];
      // A many() positional keeps the cursor in place, so it takes every later word that reaches
      // this point.
      if (!a->multiple) ++next_positional;
      if (std::find(written.begin(), written.end(), a) == written.end()) written.push_back(a);
      if (auto r = store(*a, w, ValueSource::command_line, m); !r) return r;
      continue;
    }
    // There is no positional left to fill, so the word is surplus.
    return std::unexpected(unexpected(w, args));
  }

  // Environment fallbacks, then defaults, for what was not written here.
  for (const auto& s : args) {
    const Arg& a = *s.arg;
    if (m.contains(a.id) || !a.env_value) continue;
    // Unlike defaults below, environment values are validated as if they had been written.
    if (auto r = store(a, *a.env_value, ValueSource::env, m); !r) return r;
  }
  for (const auto& s : args) {
    const Arg& a = *s.arg;
    if (m.contains(a.id) || !a.default_value) continue;
    // Defaults skip validation and are stored with count 0.
    m.args()[a.id] = ArgValue{ValueSource::defaulted, {*a.default_value}, 0};
  }

  if (!m.subcommand_name()) {
    // Values from the environment count as explicit, so an environment value alone prevents help
    // being shown for an empty command line.
    bool explicit_values = std::any_of(m.args().begin(), m.args().end(), [](const auto& kv) {
      return kv.second.source != ValueSource::defaulted;
    });
    if (cmd.help_when_empty && !explicit_values)
      return std::unexpected(Exit{2, false, render_help_chain(chain_, false, opt_, opt_.color_stderr)});
    if (cmd.subcommand_required) {
      std::string names;
      for (const auto& c : cmd.subcommands) names += (names.empty() ? "" : ", ") + st_.valid(c.name);
      std::string path = opt_.bin_name;
      for (std::size_t i = 1; i < chain_.size(); ++i) path += " " + chain_[i]->name;
      return std::unexpected(error("'" + st_.invalid(path) + "' requires a subcommand but one was not provided", true,
                                   "  [subcommands: " + names + "]\n"));
    }
  }

  // Only arguments written on this level's command line can conflict; environment values and
  // defaults never do.
  for (const Arg* a : written) {
    std::vector<std::string> clashes;
    for (const auto& id : a->conflicts_with) {
      for (const Arg* b : written)
        if (b->id == id) clashes.push_back(b->display());
    }
    if (clashes.size() == 1)
      return std::unexpected(error("the argument '" + st_.literal(a->display()) + "' cannot be used with '" +
                                       st_.literal(clashes[0]) + "'",
                                   true));
    if (clashes.size() > 1) {
      std::string ctx;
      for (const auto& c : clashes) ctx += "  " + st_.literal(c) + "\n";
      return std::unexpected(
          error("the argument '" + st_.literal(a->display()) + "' cannot be used with:", true, ctx));
    }
  }

  std::string missing;
  for (const auto& s : args) {
    // An environment value or default satisfies required, as does any written id in
    // required_unless.
    if (!s.arg->required || m.contains(s.arg->id)) continue;
    const auto& unless = s.arg->required_unless;
    if (std::any_of(unless.begin(), unless.end(), [&](const std::string& id) { return m.contains(id); })) continue;
    missing += "  " + st_.invalid(s.arg->display()) + "\n";
  }
  if (!missing.empty())
    return std::unexpected(error("the following required arguments were not provided:", true, missing));
  return {};
}

// The rank follows the enum's declaration order: defaulted, then env, then command_line.
int rank(ValueSource s) { return static_cast<int>(s); }

// The winning value of a global argument becomes its value at every level:
// written beats environment beats default, and the deeper level wins a tie.
void Parser::propagate(Matches&) {
  for (const auto& id : global_ids_) {
    const ArgValue* best = nullptr;
    for (Matches* lv : levels_) {
      auto it = lv->args().find(id);
      if (it == lv->args().end()) continue;
      // Using >= lets a later, deeper level replace an equal-ranked value from a shallower one.
      if (!best || rank(it->second.source) >= rank(best->source)) best = &it->second;
    }
    if (!best) continue;
    ArgValue winner = *best;
    // The winner is written to every level entered, including levels where the argument never
    // appeared.
    for (Matches* lv : levels_) lv->args()[id] = winner;
  }
}

}  // namespace

std::expected<Matches, Exit> parse(const Command& root, std::span<const std::string> args,
                                   const ParseOptions& options) {
  Matches m;
  Parser p(root, args, options);
  // On an error, the partly filled matches are discarded, and globals are not propagated.
  if (auto r = p.level(m); !r) return std::unexpected(std::move(r.error()));
  p.propagate(m);
  return m;
}

}  // namespace platform::cli
