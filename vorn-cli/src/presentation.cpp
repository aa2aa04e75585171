/*
 * Shapes and writes command output: compacting free text, asking y/N questions, printing lines
 * that honour the quiet flag and lines that ignore it, and streaming pretty JSON to stdout. The
 * envelope functions build the shared issue and action keys, and finish adds the run flags before
 * printing. print_json goes through the streamed printer, so it shares that printer's handling of
 * write failures.
 */
#include "presentation.hpp"

#include <cerrno>
#include <exception>
#include <system_error>

#include <fmt/format.h>

#include "platform/error.hpp"
#include "platform/text.hpp"
#include "runtime.hpp"

namespace vorn::presentation {

// First joins the words between Unicode white-space runs with single spaces, then cuts by bytes.
// With budget 10, "alpha beta gamma" (16 bytes) keeps 7 bytes, "alpha b", plus "...".
std::string compact_text(std::string_view text, std::size_t budget) {
  std::string joined;
  std::string_view rest = text;
  while (true) {
    rest = platform::text::trim_start(rest);
    if (rest.empty()) break;
    std::size_t end = 0;
    while (end < rest.size()) {
      // Decodes one whole character to test it for white space; stepping by its length never
      // splits a multi-byte character.
      const auto ch = platform::text::decode_utf8(rest, end);
      if (platform::text::is_white_space(ch.code_point)) break;
      end += ch.length;
    }
    if (!joined.empty()) joined += ' ';
    joined += rest.substr(0, end);
    rest.remove_prefix(end);
  }
  if (joined.size() <= budget) return joined;
  // A budget below 3 keeps no text, and the bare "..." can then exceed the budget.
  const std::size_t limit = budget >= 3 ? budget - 3 : 0;
  std::size_t kept = 0;
  while (kept < joined.size()) {
    const std::size_t next = platform::text::decode_utf8(joined, kept).length;
    if (kept + next > limit) break;
    kept += next;
  }
  return joined.substr(0, kept) + "...";
}

bool confirm(std::string_view question, std::FILE* in, std::FILE* out) {
  std::fwrite(question.data(), 1, question.size(), out);
  std::fflush(out);  // a failed flush does not stop the question
  const std::string answer = platform::with_context("read confirmation from stdin", [&] {
    std::string line;
    // Reads one byte at a time up to the line feed, which is dropped; at the end of input it
    // returns whatever was read.
    for (int c; (c = std::getc(in)) != EOF;) {
      if (c == '\n') return line;
      line.push_back(static_cast<char>(c));
    }
    // A read error, unlike the end of input, becomes a system error carrying errno.
    if (std::ferror(in)) throw std::system_error(errno, std::generic_category());
    return line;
  });
  const std::string folded = platform::text::ascii_lower(platform::text::trim(answer));
  return folded == "y" || folded == "yes";
}

void say(std::string_view line) {
  if (!runtime::is_quiet()) print_line(line);
}

void print_line(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
}

void print_json(const nlohmann::ordered_json& value) { print_pretty(value); }

namespace {
// Thrown out of the writer once a piece could not be written.
struct WriteStopped {};
}  // namespace

void print_streamed(const std::function<void(tallow::JsonWriter::Sink)>& write, std::string_view context,
                    WriteFailure failure) {
  std::exception_ptr failed;
  const auto sink = [&](std::string_view piece) {
    // In reported mode, fmt's exception is kept and rethrown once laying out stops. In silent
    // mode, an error flag on stdout just stops the writing.
    if (failure == WriteFailure::reported) {
      try {
        fmt::print("{}", piece);
      } catch (...) {
        failed = std::current_exception();
        throw WriteStopped{};
      }
    } else {
      std::fwrite(piece.data(), 1, piece.size(), stdout);
      if (std::ferror(stdout)) throw WriteStopped{};
    }
  };
  const auto lay_out = [&] {
    try {
      write(sink);
      sink("\n");
    } catch (const WriteStopped&) {
    }
  };
  // The context is added only when one is given; otherwise an error while laying out propagates
  // unchanged.
  if (context.empty()) {
    lay_out();
  } else {
    platform::with_context(context, lay_out);
  }
  // Rethrown outside with_context, so a write error is never labelled with the layout context.
  if (failed) std::rethrow_exception(failed);
}

nlohmann::ordered_json envelope(std::string_view issue_id, std::string_view action) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["issue"] = issue_id;
  j["action"] = action;
  return j;
}

void finish(nlohmann::ordered_json envelope) {
  // dry_run mirrors the run flag; ok is set to true whatever the envelope holds.
  envelope["dry_run"] = runtime::is_dry_run();
  envelope["ok"] = true;
  print_json(envelope);
}

std::string join_words(const std::vector<std::string>& words, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i) out += separator;
    out += words[i];
  }
  return out;
}

}  // namespace vorn::presentation
