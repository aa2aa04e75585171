// Parsing `vorn FAMILY ARGS...` with the real grammar into a family's
// command record, for the grammar tests of the families.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "cli.hpp"

namespace vorn::testing {

inline const platform::cli::Command& root_grammar() {
  static const auto root = vorn::cli::vorn_command();
  return root;
}

// The record from_matches builds; a parse or build failure fails the test.
template <class Commands, class FromMatches>
Commands parse_family(const char* family, FromMatches from_matches, std::vector<std::string> args) {
  args.insert(args.begin(), family);
  auto m = platform::cli::parse(root_grammar(), args);
  if (!m) {
    ADD_FAILURE() << m.error().text;
    return {};
  }
  auto r = from_matches(*m->subcommand());
  if (!r) {
    ADD_FAILURE() << r.error();
    return {};
  }
  return std::move(*r);
}

// The alternative T of a command variant; another one fails the test.
template <class T, class Variant>
T alternative(const Variant& command) {
  if (auto* t = std::get_if<T>(&command)) return *t;
  ADD_FAILURE() << "another subcommand was built";
  return {};
}

}  // namespace vorn::testing
