// Choosing a link slot by verb: the trimming and folding rules at their
// edges, which the tools only show through whole requests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tallow/api/links.hpp"

namespace VORN_UNITY_ID {

using tallow::model::IssueLink;
using tallow::model::IssueLinkType;

IssueLink slot(std::string id, std::optional<std::string> direction, IssueLinkType type) {
  IssueLink link;
  link.id = std::move(id);
  link.direction = std::move(direction);
  link.link_type = std::move(type);
  return link;
}

std::string chosen(const std::vector<IssueLink>& slots, std::string_view verb) {
  const IssueLink* slot = tallow::api::resolve_link_slot(slots, verb);
  return slot ? slot->id : "none";
}

TEST(LinkSlots, VerbsAreTrimmedOfUnicodeWhiteSpaceOnly) {
  const std::vector<IssueLink> slots = {
      slot("1", "OUTWARD", {.name = "Depend", .source_to_target = "depends on", .target_to_source = "is required for"}),
  };
  const std::pair<std::string, std::string> cases[] = {
      {"\t\n\v\f\r depends on \r\n", "1"},
      {"\xC2\x85\xC2\xA0" "depends on" "\xE1\x9A\x80", "1"},                      // NEL, NBSP, Ogham space
      {"\xE2\x80\x80\xE2\x80\x8A" "depends on" "\xE2\x80\xA8\xE2\x80\xA9", "1"},  // en quad, hair space, separators
      {"\xE2\x80\xAF\xE2\x81\x9F" "depends on" "\xE3\x80\x80", "1"},              // narrow NBSP, math space, ideographic
      {"\xE2\x80\x8B" "depends on", "none"},                                      // zero width space is not white space
      {"depends on" "\xE0\x80\xA0", "none"},                                      // an overlong space is no space
      {"depends on\xA0", "none"},                                                 // nor is a stray byte
      {"depends  on", "none"},
      {"DEPENDS ON", "1"},
  };
  for (const auto& [verb, id] : cases) EXPECT_EQ(chosen(slots, verb), id) << verb;
}

TEST(LinkSlots, TypeNamesMatchAfterEveryVerbAndEmptyTextsOnlyEmptyNames) {
  const std::vector<IssueLink> slots = {
      slot("1", "OUTWARD", {.name = "relates to", .source_to_target = "", .target_to_source = std::nullopt}),
      slot("2", "BOTH", {.name = "Relates", .source_to_target = "relates to", .target_to_source = "relates to"}),
      slot("3", "INWARD", {.name = "", .localized_name = "Ähnlich", .source_to_target = "similar to"}),
  };
  EXPECT_EQ(chosen(slots, "Relates To"), "2");  // a verb beats an earlier type name
  EXPECT_EQ(chosen(slots, "relates"), "2");
  EXPECT_EQ(chosen(slots, "ähnlich"), "none");  // only ASCII letters fold
  EXPECT_EQ(chosen(slots, "Ähnlich"), "3");
  EXPECT_EQ(chosen(slots, "SIMILAR TO"), "3");  // the inward slot's other verb
  EXPECT_EQ(chosen(slots, "  "), "3");          // blank matches no verb, only an empty name
  EXPECT_EQ(tallow::api::link_slot_not_found(slots, " x ").what(),
            std::string("link type ' x ' not found; available verbs: relates to, similar to"));
}

}  // namespace
