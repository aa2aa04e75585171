// What a callable throws, as text, for tests that compare error messages.
#pragma once

#include <exception>
#include <string>
#include <utility>

namespace vorn::testing {

// The what() of the E that fn throws, after check has seen it; "no error"
// when fn returns. Exceptions of other types pass through.
template <class E = std::exception, class Fn, class Check>
std::string thrown_text(Fn&& fn, Check&& check) {
  try {
    std::forward<Fn>(fn)();
  } catch (const E& e) {
    std::forward<Check>(check)(e);
    return e.what();
  }
  return "no error";
}

template <class E = std::exception, class Fn>
std::string thrown_text(Fn&& fn) {
  return thrown_text<E>(std::forward<Fn>(fn), [](const E&) {});
}

}  // namespace vorn::testing
