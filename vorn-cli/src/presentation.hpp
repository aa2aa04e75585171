// Text shaping and the output conventions that the command families share.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vorn::presentation {

// One line: white-space runs folded to one space, ends trimmed, and, when
// longer than `budget` bytes, cut at a whole character and ended with "...".
std::string compact_text(std::string_view text, std::size_t budget);

// Asks `question` (which ends in "[y/N] ") on `out` without a line end and
// reads one line from `in`: true only for "y" or "yes", trimmed and with
// ASCII case ignored; any other answer, an empty line or the end of input is
// a no. A read failure throws with the context "read confirmation from stdin".
bool confirm(std::string_view question, std::FILE* in = stdin, std::FILE* out = stdout);

// A confirmation or DRY-RUN line; nothing under the quiet flag.
void say(std::string_view line);
// A document or view line; printed whatever the flags say.
void print_line(std::string_view line);
// Pretty JSON and one line feed; the quiet flag never holds it back.
void print_json(const nlohmann::ordered_json& value);

// {"issue": id, "action": action}; the action's own keys follow, then finish().
nlohmann::ordered_json envelope(std::string_view issue_id, std::string_view action);
// Adds dry_run and ok and prints the envelope.
void finish(nlohmann::ordered_json envelope);

// The words joined by the separator, nothing trimmed.
std::string join_words(const std::vector<std::string>& words, std::string_view separator = " ");

}  // namespace vorn::presentation
