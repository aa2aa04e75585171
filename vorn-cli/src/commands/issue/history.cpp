// `vorn issue history`: one issue's activity stream in a date window, as one
// line per change or as the JSON list of activities.
#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands/issue/common.hpp"
#include "platform/error.hpp"
#include "presentation.hpp"
#include "spindle/config.hpp"
#include "tallow/api/issues.hpp"
#include "tallow/json/record.hpp"
#include "tallow/model/activity.hpp"
#include "tallow/output.hpp"

namespace vorn::commands::issue::history {

// The categories requested when the user names none; run copies all eleven into the request in
// this order.
inline constexpr std::array<std::string_view, 11> DEFAULT_HISTORY_CATEGORIES{
    "IssueCreatedCategory", "CustomFieldCategory", "SummaryCategory",     "DescriptionCategory",
    "IssueProjectCategory", "CommentsCategory",    "LinksCategory",       "TagsCategory",
    "SprintCategory",       "AttachmentsCategory", "WorkItemCategory",
};

namespace {

// The size handed to compact_text for each removed or added value on a text line.
constexpr std::size_t summary_budget = 60;

// Left-aligned to `width` characters (code points, not bytes); never cut.
std::string pad(std::string text, std::size_t width) {
  // Counts code points by skipping UTF-8 continuation bytes (10xxxxxx). For example, "é" is the
  // two bytes C3 A9, and only C3 is counted, so it pads as one column. Text already at or over
  // `width` is returned unchanged, so long values push later columns right.
  std::size_t chars = 0;
  for (unsigned char c : text) chars += (c & 0xC0) != 0x80;
  if (chars < width) text.append(width - chars, ' ');
  return text;
}

// An absent date leaves that side of the window open (nullopt). A date that fails to parse throws
// with the option's name as context, so the error says whether --since or --until was wrong.
std::optional<std::int64_t> bound(const std::optional<std::string>& date, std::string_view option) {
  if (!date) return std::nullopt;
  auto ms = tallow::output::parse_ymd_to_ms_utc(*date);
  if (!ms) platform::with_context(option, [&] { throw std::runtime_error(ms.error()); });
  return *ms;
}

}  // namespace

// Takes the first non-empty string among shortName, localizedName, name and text, in that order.
// For example, {"name":"Bug","text":"x"} gives "Bug", and {"shortName":""} falls through to name.
// Non-objects, or objects with none of these, go to the generic presentation.
std::string summarize_one(const Json& value) {
  if (value.is_object()) {
    for (const char* key : {"shortName", "localizedName", "name", "text"}) {
      auto it = value.find(key);
      if (it != value.end() && it->is_string() && !it->get_ref<const std::string&>().empty())
        return it->get<std::string>();
    }
  }
  return tallow::output::presentation(value);
}

std::string summarize(const Json& value) {
  // A null value, an empty array and a value that summarizes to nothing all print as "-", so the
  // removed and added columns are never blank.
  if (value.is_null()) return "-";
  std::string text;
  // Each array element is summarized on its own and joined with ", ", and only then is the whole
  // joined text compacted to the budget.
  if (value.is_array()) {
    bool first = true;
    for (const auto& element : value) {
      if (!first) text += ", ";
      first = false;
      text += summarize_one(element);
    }
  } else {
    text = summarize_one(value);
  }
  if (text.empty()) return "-";
  return vorn::presentation::compact_text(text, summary_budget);
}

void render(std::string_view issue_id, const std::vector<tallow::model::Activity>& activities) {
  // With no activities there is no header, only this one message.
  if (activities.empty()) {
    print_line(fmt::format("No activities for {} in the requested window.", issue_id));
    return;
  }
  std::string out = fmt::format("Activity history for {} ({} entries):\n\n", issue_id, activities.size());
  for (const auto& a : activities) {
    // The field column shows "-" when the activity has no field or the field's name is empty.
    const std::string field = a.field && !a.field->name.empty() ? a.field->name : "-";
    // Columns: time, author padded to 25, category id padded to 22, field padded to 14, then old
    // value -> new value.
    out += fmt::format("  {} {} {} {} {} -> {}\n", tallow::output::format_millis(a.timestamp),
                       pad(tallow::output::author_name(a.author), 25), pad(a.category.id, 22), pad(field, 14),
                       summarize(a.removed.tree()), summarize(a.added.tree()));
  }
  // The whole listing is built first and written in a single call.
  std::fwrite(out.data(), 1, out.size(), stdout);
}

void run(const spindle::Config& config, const IssueHistoryArgs& args) {
  const auto client = config.client();
  // A zero limit is refused before the dates are parsed or anything is requested.
  if (args.limit == 0) throw std::runtime_error("--limit must be at least 1");
  const auto start = bound(args.since, "--since");
  const auto end = bound(args.until, "--until");
  std::vector<std::string> categories = args.categories;
  if (categories.empty()) categories.assign(DEFAULT_HISTORY_CATEGORIES.begin(), DEFAULT_HISTORY_CATEGORIES.end());

  // Null start or end values reach the API as open bounds. The limit is narrowed to size_t for the
  // call.
  const auto activities = platform::with_context("list issue activities", [&] {
    return tallow::api::list_issue_activities(client, args.issue_id, categories, start, end,
                                              static_cast<std::size_t>(args.limit));
  });
  // JSON mode prints the fetched activities as they are, without the default-category or summary
  // shaping used for text.
  if (args.json) {
    print_pretty(activities, "serialize activities as JSON");
  } else {
    render(args.issue_id, activities);
  }
}

}  // namespace vorn::commands::issue::history
