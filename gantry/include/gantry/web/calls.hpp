// Store, hashing and other blocking calls from a handler: run off the io
// threads, a failure turned into its text for the internal-error page.
#pragma once

#include <exception>
#include <expected>
#include <optional>
#include <string>
#include <type_traits>

#include "platform/error.hpp"
#include "platform/http/blocking.hpp"

namespace gantry::web::detail {

// The error and its causes on one line, outermost first.
inline std::string display(const std::exception& error) {
  std::string out;
  for (const auto& part : platform::error_chain(error)) out += (out.empty() ? "" : ": ") + part;
  return out;
}

// The call's result, or its failure as `describe` puts it.
template <class Fn, class Describe>
platform::http::Task<std::expected<std::invoke_result_t<Fn&>, std::string>> attempt_with(platform::http::Work kind,
                                                                                        Fn fn, Describe describe) {
  using Result = std::invoke_result_t<Fn&>;
  std::optional<std::string> failure;
  std::optional<Result> result;
  try {
    result.emplace(co_await platform::http::blocking(kind, std::move(fn)));
  } catch (const std::exception& error) {
    failure = describe(error);
  }
  if (failure) co_return std::unexpected(*failure);
  co_return std::move(*result);
}

template <class Fn>
platform::http::Task<std::expected<std::invoke_result_t<Fn&>, std::string>> attempt(platform::http::Work kind, Fn fn) {
  return attempt_with(kind, std::move(fn), [](const std::exception& error) { return display(error); });
}

// Why a password hash or check for a client gave no result: the hashing
// queue turned it away at once, or it failed.
struct HashingFailure {
  std::optional<platform::http::Crowded> crowded;
  std::string text;  // when it failed
};

// A place in the client's hashing queue, taken before the store work that
// leads up to its hash so that a crowd is turned away before reaching the
// store; given back when dropped unused.
inline std::expected<platform::http::HashingPlace, platform::http::Crowded> hashing_place(
    const platform::http::Request& request) {
  return platform::http::reserve_hashing(platform::http::client_key(request.remote.address));
}

// The client's password hash or check, run in its place taken before.
template <class Fn>
platform::http::Task<std::expected<std::invoke_result_t<Fn&>, HashingFailure>> hash_for(
    platform::http::HashingPlace& place, Fn fn) {
  using Result = std::invoke_result_t<Fn&>;
  std::optional<HashingFailure> failure;
  std::optional<Result> result;
  try {
    result.emplace(co_await platform::http::hashing(place, std::move(fn)));
  } catch (const platform::http::Crowded& crowded) {
    failure = HashingFailure{crowded, {}};
  } catch (const std::exception& error) {
    failure = HashingFailure{std::nullopt, display(error)};
  }
  if (failure) co_return std::unexpected(std::move(*failure));
  co_return std::move(*result);
}

// The same with no work before it: the place is taken now.
template <class Fn>
platform::http::Task<std::expected<std::invoke_result_t<Fn&>, HashingFailure>> hash_for(
    const platform::http::Request& request, Fn fn) {
  auto place = hashing_place(request);
  if (!place) co_return std::unexpected(HashingFailure{place.error(), {}});
  co_return co_await hash_for(*place, std::move(fn));
}

}  // namespace gantry::web::detail
