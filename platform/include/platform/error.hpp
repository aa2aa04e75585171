// Errors that end an operation travel as exceptions; each step adds a short,
// lower-case context string and keeps the cause nested inside it.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// The exception that carries one context string; its cause is nested.
class ContextError : public std::runtime_error {
 public:
  explicit ContextError(std::string context) : std::runtime_error(std::move(context)) {}
};

// Runs fn; whatever it throws is rethrown nested inside ContextError(context).
template <class Fn>
decltype(auto) with_context(std::string_view context, Fn&& fn) {
  try {
    return std::forward<Fn>(fn)();
  } catch (...) {
    std::throw_with_nested(ContextError(std::string(context)));
  }
}

// The messages of an error and its causes, outermost first.
std::vector<std::string> error_chain(const std::exception& error);

// The same for the exception in flight (inside a catch block); a thrown value
// that is no std::exception reads "unknown error".
std::vector<std::string> current_error_chain();

// The report the command line prints: "Error: " and the outermost message,
// then "Caused by:" and the causes, ending in a line feed.
std::string error_report(const std::vector<std::string>& chain);

// The first exception of type T in the chain of error, or nullptr; lets a
// caller branch on a typed error even after context was added around it.
template <class T>
const T* find_in_chain(const std::exception& error) {
  if (auto* typed = dynamic_cast<const T*>(&error)) return typed;
  if (auto* nested = dynamic_cast<const std::nested_exception*>(&error)) {
    if (auto inner = nested->nested_ptr()) {
      try {
        std::rethrow_exception(inner);
      } catch (const std::exception& cause) {
        // The cause lives in the exception object kept alive by `error`.
        return find_in_chain<T>(cause);
      } catch (...) {
      }
    }
  }
  return nullptr;
}

}  // namespace platform
