/*
 * Picks the sprint to treat as current. The order of precedence is a sprint flagged current, then
 * one whose start and finish span now, then the one whose name ends in the highest number.
 */
#include "tallow/sprint_resolution.hpp"

#include <algorithm>
#include <chrono>
#include <limits>

namespace tallow::sprint_resolution {

// Returns the value of the digits ending the text, or -1 when there are none or they overflow
// int64. Example: "Sprint 12" gives 12 and "Sprint" gives -1.
std::int64_t trailing_number(std::string_view text) {
  std::size_t start = text.size();
  while (start > 0 && text[start - 1] >= '0' && text[start - 1] <= '9') --start;
  if (start == text.size()) return -1;
  std::int64_t value = 0;
  for (char c : text.substr(start)) {
    int digit = c - '0';
    if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10) return -1;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<model::Sprint> determine_current_sprint(const std::vector<model::Sprint>& sprints, std::int64_t now_ms) {
  if (sprints.empty()) return std::nullopt;
  for (const auto& s : sprints)
    if (s.is_current) return s;
  for (const auto& s : sprints)
    if (s.start && s.finish && *s.start > 0 && *s.finish > 0 && *s.start <= now_ms && now_ms <= *s.finish) return s;
  std::vector<const model::Sprint*> order;
  for (const auto& s : sprints) order.push_back(&s);
  // Ties on the trailing number go to the later finish, then to a sprint with a finish over one
  // without. stable_sort keeps input order for any remaining ties.
  std::stable_sort(order.begin(), order.end(), [](const model::Sprint* a, const model::Sprint* b) {
    auto na = trailing_number(a->name), nb = trailing_number(b->name);
    if (na != nb) return na > nb;
    if (a->finish && b->finish) return *a->finish > *b->finish;
    return a->finish.has_value() && !b->finish.has_value();
  });
  return *order.front();
}

std::optional<model::Sprint> determine_current_sprint_now(const std::vector<model::Sprint>& sprints) {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  // A clock before the epoch is clamped to 0.
  return determine_current_sprint(sprints, ms < 0 ? 0 : static_cast<std::int64_t>(ms));
}

}  // namespace tallow::sprint_resolution
