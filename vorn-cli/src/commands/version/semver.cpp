/*
 * Parses and orders semantic versions. parse() cuts the text from the right: build metadata after
 * the first '+', then the pre-release after the first '-' of what is left, then exactly three
 * dot-separated numbers. The anonymous helpers validate and compare the dot-separated identifiers.
 * Ordering compares the three numbers, ranks a pre-release below its release, then compares
 * pre-release and finally build identifiers, so versions that differ only in build metadata are
 * unequal.
 */
#include "commands/version/semver.hpp"

#include <algorithm>
#include <charconv>

namespace vorn::commands::version {

namespace {

// An empty string is not all digits, so an empty identifier never counts as numeric.
bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "0" is accepted but "01" is not. from_chars reports an error above 2^64-1, so an overlong number
// gives none instead of wrapping.
std::optional<std::uint64_t> numeric_part(std::string_view s) {
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

bool identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Non-empty identifiers of [0-9A-Za-z-]; numeric pre-release ones without a
// leading zero.
std::optional<std::vector<std::string>> identifiers(std::string_view s, bool pre) {
  std::vector<std::string> out;
  // Every dot starts a new identifier, so "a..b" or a leading or trailing dot yields an empty
  // piece and fails the whole list. Build identifiers (pre false) may keep leading zeros.
  for (std::size_t start = 0;;) {
    std::size_t dot = s.find('.', start);
    std::string_view id = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (id.empty() || !std::all_of(id.begin(), id.end(), identifier_char)) return std::nullopt;
    if (pre && all_digits(id) && id.size() > 1 && id[0] == '0') return std::nullopt;
    out.emplace_back(id);
    if (dot == std::string_view::npos) return out;
    start = dot + 1;
  }
}

// Numeric identifiers compare as numbers and sort before alphanumeric ones;
// a shorter list that is a prefix of a longer one sorts first.
std::strong_ordering compare_identifiers(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const bool an = all_digits(a[i]), bn = all_digits(b[i]);
    if (an && bn) {
      // Without leading zeros a longer number is a larger one; build
      // metadata may carry them, so they are set aside first.
      std::string_view x = a[i], y = b[i];
      while (x.size() > 1 && x[0] == '0') x.remove_prefix(1);
      while (y.size() > 1 && y[0] == '0') y.remove_prefix(1);
      // With zeros stripped, the longer digit string is the larger number, and equal-length digit
      // strings compare lexicographically as numbers do.
      if (auto c = x.size() <=> y.size(); c != 0) return c;
      if (auto c = x.compare(y) <=> 0; c != 0) return c;
      // Equal values with different zero padding still get a fixed order: "007" sorts after "7"
      // because its original text is longer.
      if (auto c = a[i].size() <=> b[i].size(); c != 0) return c;
    } else if (an != bn) {
      // Within a pair, a numeric identifier ranks below an alphanumeric one, e.g. "1" < "alpha".
      return an ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = a[i].compare(b[i]) <=> 0; c != 0) {
      return c;
    }
  }
  // Equal up to the shorter length: the shorter list is smaller, e.g. [alpha] < [alpha, 1]; two
  // empty lists are equal.
  return a.size() <=> b.size();
}

}  // namespace

std::optional<SemVer> SemVer::parse(std::string_view text) {
  SemVer v;
  std::string_view core = text;
  // Build metadata is split off first, so a '-' inside it is never read as the start of a
  // pre-release, e.g. "1.0.0+b-1".
  if (auto plus = core.find('+'); plus != std::string_view::npos) {
    auto build = identifiers(core.substr(plus + 1), false);
    if (!build) return std::nullopt;
    v.build = std::move(*build);
    core = core.substr(0, plus);
  }
  // The first '-' opens the pre-release and later hyphens stay inside it, e.g. "1.0.0-x-y" gives
  // pre ["x-y"].
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    auto pre = identifiers(core.substr(dash + 1), true);
    if (!pre) return std::nullopt;
    v.pre = std::move(*pre);
    core = core.substr(0, dash);
  }
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    std::size_t dot = core.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    auto n = numeric_part(core.substr(0, dot));
    if (!n) return std::nullopt;
    *parts[i] = *n;
    core = i < 2 ? core.substr(dot + 1) : std::string_view{};
  }
  return v;
}

std::string SemVer::to_string() const {
  std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  auto join = [&](char lead, const std::vector<std::string>& ids) {
    // char plus std::string yields a string, so each identifier is prefixed with the lead or a
    // dot, e.g. pre [rc, 1] appends "-rc.1".
    for (std::size_t i = 0; i < ids.size(); ++i) out += (i == 0 ? lead : '.') + ids[i];
  };
  join('-', pre);
  join('+', build);
  return out;
}

std::strong_ordering operator<=>(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A release outranks its pre-releases: 1.0.0 > 1.0.0-rc.1.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  if (auto c = compare_identifiers(a.pre, b.pre); c != 0) return c;
  // Build metadata is the last tie-break, so 1.0.0+a < 1.0.0+b and == is false between them.
  return compare_identifiers(a.build, b.build);
}

}  // namespace vorn::commands::version
