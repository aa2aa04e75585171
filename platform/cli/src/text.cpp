/*
 * Scores how alike two strings are with the Jaro measure and returns the candidate that scores
 * highest against a word, if any beats a fixed threshold.
 */
#include "text.hpp"

#include <algorithm>

namespace platform::cli::text {

double jaro(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return 1.0;
  if (a.empty() || b.empty()) return 0.0;
  // The matching window is half the longer length minus one, floored at zero. For "fnd" against
  // "find" it is 1, which gives three matches and no transpositions, so the score is (1 + 0.75 +
  // 1) / 3 ≈ 0.917.
  std::size_t window = std::max(a.size(), b.size()) / 2;
  window = window > 0 ? window - 1 : 0;
  std::vector<bool> am(a.size()), bm(b.size());
  std::size_t matches = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    std::size_t lo = i > window ? i - window : 0, hi = std::min(b.size(), i + window + 1);
    for (std::size_t j = lo; j < hi; ++j) {
      if (!bm[j] && a[i] == b[j]) {
        am[i] = bm[j] = true;
        ++matches;
        break;
      }
    }
  }
  if (!matches) return 0.0;
  std::size_t t = 0, j = 0;
  // Walks the matched characters of both strings in order; each pair that differs adds one to t,
  // and half of t enters the formula.
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!am[i]) continue;
    while (!bm[j]) ++j;
    if (a[i] != b[j]) ++t;
    ++j;
  }
  double m = static_cast<double>(matches);
  return (m / a.size() + m / b.size() + (m - t / 2.0) / m) / 3.0;
}

std::optional<std::string> most_similar(std::string_view word, const std::vector<std::string>& candidates) {
  std::optional<std::string> best;
  // Only a score strictly above 0.7 counts, and on a tie the earlier candidate is kept.
  double best_score = 0.7;
  for (const auto& c : candidates) {
    double score = jaro(word, c);
    if (score > best_score) {
      best_score = score;
      best = c;
    }
  }
  return best;
}

}  // namespace platform::cli::text
