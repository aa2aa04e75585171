// Text shaping and the output conventions that the command families share.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tallow/json/record.hpp"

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

// How a failed write of a printed JSON text shows: not at all, as for the
// lines print_line writes, or as the error the fmt library raises ("cannot
// write to file: ..."), which those commands have always reported.
enum class WriteFailure { silent, reported };

// The pretty JSON of a record (or a tree) and one line feed, written to
// stdout as it is laid out: a value nested deep lays out at a hundred times
// its answer, so the text is never held whole. A failed write stops the
// laying out. The context, when not empty, names a failure of laying out,
// never a failed write.
void print_streamed(const std::function<void(tallow::JsonWriter::Sink)>& write, std::string_view context,
                    WriteFailure failure);
template <class T>
void print_pretty(const T& value, std::string_view context = {}, WriteFailure failure = WriteFailure::silent) {
  print_streamed([&](tallow::JsonWriter::Sink sink) { tallow::json::write_pretty(value, std::move(sink)); }, context,
                 failure);
}

// {"issue": id, "action": action}; the action's own keys follow, then finish().
nlohmann::ordered_json envelope(std::string_view issue_id, std::string_view action);
// Adds dry_run and ok and prints the envelope.
void finish(nlohmann::ordered_json envelope);

// The words joined by the separator, nothing trimmed.
std::string join_words(const std::vector<std::string>& words, std::string_view separator = " ");

}  // namespace vorn::presentation
