// What hangs off an issue besides its fields: comments, attachments and
// logged work.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tallow/json/record.hpp"
#include "tallow/model/author.hpp"

namespace tallow::model {

// A comment's id is required, while created and updated stay empty optionals when absent rather
// than falling back to 0.
struct IssueComment {
  std::string id;
  // Milliseconds since the Unix epoch; the descriptor pairs this with null_when_absent.
  std::optional<std::int64_t> created;  // epoch ms
  std::optional<std::int64_t> updated;  // epoch ms
  std::string text;
  Author author;
};

// Unlike IssueComment, size and created are plain integers, so a missing value reads as the
// default 0 instead of an empty optional.
struct Attachment {
  std::string id;
  std::string name;
  // Kept unresolved, so a server-relative value has to be joined to the base URL before it can be
  // fetched.
  std::string url;  // as YouTrack sent it: server-relative or absolute
  std::int64_t size = 0;
  std::string mime_type;
  std::int64_t created = 0;
  Author author;
};

// output::work_duration shows presentation when set and otherwise humanizes minutes, so both
// members default independently.
struct WorkDuration {
  std::int64_t minutes = 0;
  std::string presentation;
};

// The logged-work record without an id; WorkItemFull below carries the same members plus id.
struct WorkItem {
  std::int64_t date = 0;  // epoch ms
  WorkDuration duration;
  Author author;
  std::string text;
};

// Same members as WorkItem with an id in front; date is likewise epoch milliseconds defaulting to
// 0.
struct WorkItemFull {
  std::string id;
  std::int64_t date = 0;
  WorkDuration duration;
  Author author;
  std::string text;
};

}  // namespace tallow::model

template <>
struct tallow::json::Descriptor<tallow::model::IssueComment> {
  using R = tallow::model::IssueComment;
  static constexpr std::string_view expecting = "struct IssueComment";
  // id is the one required key here; text accepts null and falls back to an empty string.
  static constexpr auto fields = std::tuple{
      field<&R::id>("id", required, always),
      field<&R::created>("created", optional, null_when_absent),
      field<&R::updated>("updated", optional, null_when_absent),
      field<&R::text>("text", defaulted | null_tolerant, always),
      field<&R::author>("author", defaulted, always),
  };
};

template <>
struct tallow::json::Descriptor<tallow::model::Attachment> {
  using R = tallow::model::Attachment;
  static constexpr std::string_view expecting = "struct Attachment";
  // Everything but id is defaulted and none of it is null_tolerant, so a null in any of those keys
  // is not covered by a fallback.
  static constexpr auto fields = std::tuple{
      field<&R::id>("id", required, always),
      field<&R::name>("name", defaulted, always),
      field<&R::url>("url", defaulted, always),
      field<&R::size>("size", defaulted, always),
      field<&R::mime_type>("mimeType", defaulted, always),
      field<&R::created>("created", defaulted, always),
      field<&R::author>("author", defaulted, always),
  };
};

template <>
struct tallow::json::Descriptor<tallow::model::WorkDuration> {
  using R = tallow::model::WorkDuration;
  static constexpr std::string_view expecting = "struct WorkDuration";
  // Both members are defaulted, so an empty duration object gives 0 minutes and an empty
  // presentation.
  static constexpr auto fields = std::tuple{
      field<&R::minutes>("minutes", defaulted, always),
      field<&R::presentation>("presentation", defaulted, always),
  };
};

// YouTrack sends "text": null for time logged without a description.
template <>
struct tallow::json::Descriptor<tallow::model::WorkItem> {
  using R = tallow::model::WorkItem;
  static constexpr std::string_view expecting = "struct WorkItem";
  static constexpr auto fields = std::tuple{
      field<&R::date>("date", defaulted, always),
      field<&R::duration>("duration", defaulted, always),
      field<&R::author>("author", defaulted, always),
      field<&R::text>("text", defaulted | null_tolerant, always),
  };
};

template <>
struct tallow::json::Descriptor<tallow::model::WorkItemFull> {
  using R = tallow::model::WorkItemFull;
  static constexpr std::string_view expecting = "struct WorkItemFull";
  // Here id is only defaulted, unlike the required id of IssueComment and Attachment, so a work
  // item read without one keeps an empty id.
  static constexpr auto fields = std::tuple{
      field<&R::id>("id", defaulted, always),
      field<&R::date>("date", defaulted, always),
      field<&R::duration>("duration", defaulted, always),
      field<&R::author>("author", defaulted, always),
      field<&R::text>("text", defaulted | null_tolerant, always),
  };
};
