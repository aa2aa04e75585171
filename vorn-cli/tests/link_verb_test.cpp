#include "commands/issue/link.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tallow/model/link.hpp"

namespace VORN_UNITY_ID {

using tallow::model::IssueLinkType;
using vorn::commands::issue::link::resolve_link_verb;

IssueLinkType type(std::string name, std::optional<std::string> outward, std::optional<std::string> inward) {
  return {.name = std::move(name), .source_to_target = std::move(outward), .target_to_source = std::move(inward)};
}

// "\xC3\x84" is Ä, "\xC3\xA4" is ä.
const std::vector<IssueLinkType> kTypes = {
    type("Relates", "relates to", "relates to"),
    type("fixes", "resolves", "is resolved by"),  // a name that another type uses as a verb
    type("Depend", "depends on", "is required for"),
    type("Subtask", "parent for", "subtask of"),
    type("Blocker", "Blocks", "blocked by"),
    type("Blocking", "blocks", "blocked by"),
    type("Fix", "fixes", "fixed by"),
    type("Clone", "", std::nullopt),
    type("\xC3\x9C" "BER", std::nullopt, "unter"),
    type("Anger", "\xC3\xA4rgert", std::nullopt),
    type("Duplicate", "relates to", "is duplicated by"),
};

TEST(LinkVerb, MatchesVerbsBeforeNames) {
  struct Case {
    const char* typed;
    const char* verb;
  } cases[] = {
      {"relates", "relates to"},            // name pass: verbs differ in length
      {" DEPENDS on\t", "depends on"},      // trimmed, ASCII case folded, verb as YouTrack writes it
      {"\xC2\xA0subtask of\xE3\x80\x80", "subtask of"},  // inward verb; Unicode white space trimmed
      {"blocks", "Blocks"},                 // the first type listed wins
      {"Blocked By", "blocked by"},
      {"FIXES", "fixes"},                   // a verb beats the name of an earlier type
      {"depend", "depends on"},             // name pass yields the outward verb
      {"clone", "clone"},                   // empty outward verb: the name, lower-cased
      {"\xC3\x9C" "ber", "\xC3\xBC" "ber"},  // full Unicode lower-casing of the name
      {"\xC3\xA4rgert", "\xC3\xA4rgert"},
  };
  for (const auto& c : cases) {
    auto verb = resolve_link_verb(c.typed, kTypes);
    ASSERT_TRUE(verb) << c.typed << ": " << verb.error();
    EXPECT_EQ(*verb, c.verb) << c.typed;
  }
}

TEST(LinkVerb, FailsWithTheAvailableOutwardVerbs) {
  const std::string all =
      "Blocks, blocks, depends on, fixes, parent for, relates to, resolves, \xC3\xA4rgert";  // byte order, no repeats
  struct Case {
    std::string typed;
    std::vector<IssueLinkType> types;
    std::string error;
  } cases[] = {
      {"\xC3\x84rgert", kTypes, "link type '\xC3\x84rgert' not found; available: " + all},  // Ä is not ä
      {"\xC3\xBC" "BER", kTypes, "link type '\xC3\xBC" "BER' not found; available: " + all},
      {" unknown ", kTypes, "link type ' unknown ' not found; available: " + all},
      {"relates to x", kTypes, "link type 'relates to x' not found; available: " + all},
      {"x", {type("Only names", std::nullopt, "inward"), type("Empty", "", "")}, "link type 'x' not found; available: (none)"},
      {"x", {}, "link type 'x' not found; available: (none)"},
      {"  \t", kTypes, "link type must not be empty"},
      {"", {}, "link type must not be empty"},
  };
  for (const auto& c : cases) {
    auto verb = resolve_link_verb(c.typed, c.types);
    ASSERT_FALSE(verb) << c.typed << " gave " << *verb;
    EXPECT_EQ(verb.error(), c.error);
  }
}

}  // namespace
