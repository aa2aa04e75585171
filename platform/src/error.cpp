/*
 * Flattens an exception and its nested causes into a list of messages, then formats that list as a
 * report. collect walks std::rethrow_if_nested recursively, outermost message first.
 * current_error_chain does the same for the exception being handled, so it must run inside a catch
 * block. error_report prints the first message after "Error: ", then the causes under "Caused
 * by:", unnumbered when there is one and numbered from 0 when there are several.
 */
#include "platform/error.hpp"

#include <cstdio>

namespace platform {
namespace {

void collect(const std::exception& error, std::vector<std::string>& out) {
  out.emplace_back(error.what());
  try {
    // This throws the stored cause only when error carries one. A cause that is not a
    // std::exception ends the chain with a fixed message.
    std::rethrow_if_nested(error);
  } catch (const std::exception& cause) {
    collect(cause, out);
  } catch (...) {
    out.emplace_back("unknown error");
  }
}

// Continuation lines of a multi-line message are indented under the first.
void append_indented(std::string& out, const std::string& message, std::string_view indent) {
  for (char c : message) {
    out += c;
    if (c == '\n') out += indent;
  }
  out += '\n';
}

}  // namespace

std::vector<std::string> error_chain(const std::exception& error) {
  std::vector<std::string> out;
  collect(error, out);
  return out;
}

std::vector<std::string> current_error_chain() {
  try {
    // Rethrows the exception currently being handled; with none active, the program terminates.
    throw;
  } catch (const std::exception& error) {
    return error_chain(error);
  } catch (...) {
    return {"unknown error"};
  }
}

std::string error_report(const std::vector<std::string>& chain) {
  std::string out = "Error: ";
  if (chain.empty()) {
    out += "unknown error\n";
    return out;
  }
  append_indented(out, chain.front(), "");
  if (chain.size() == 1) return out;
  out += "\nCaused by:\n";
  if (chain.size() == 2) {
    out += "    ";
    append_indented(out, chain[1], "    ");
    return out;
  }
  for (std::size_t i = 1; i < chain.size(); ++i) {
    char index[32];
    // %5zu right-aligns the index in five columns, and with ": " each entry takes seven, for
    // example "    0: ". That matches the seven-space indent of continuation lines.
    std::snprintf(index, sizeof index, "%5zu: ", i - 1);
    out += index;
    append_indented(out, chain[i], "       ");
  }
  return out;
}

}  // namespace platform
