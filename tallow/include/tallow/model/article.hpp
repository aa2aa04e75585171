// Knowledge-base articles with their parent, project and tags.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tallow/json/record.hpp"
#include "tallow/model/author.hpp"

namespace tallow::model {

// The three small records below are embedded in an Article. Every one of their fields is read
// defaulted | null_tolerant, so none of them has a required key.
struct ArticleRef {
  std::string id;
  std::string id_readable;
  std::string summary;
};

struct ArticleProjectRef {
  std::string id;
  std::string short_name;
  std::string name;
};

struct ArticleTag {
  std::string id;
  std::string name;
};

// content can be megabytes, which is why json_text copies long strings in runs. updated and
// created are int64 values read defaulted.
struct Article {
  std::string id;
  std::string id_readable;
  std::string summary;
  std::string content;
  std::int64_t updated = 0;  // epoch ms
  std::int64_t created = 0;  // epoch ms
  bool has_children = false;
  std::optional<ArticleRef> parent_article;
  std::optional<ArticleProjectRef> project;
  // A plain vector rather than an optional: tags is read defaulted | null_tolerant and written
  // always, so an article without tags is written with an empty list.
  std::vector<ArticleTag> tags;
  std::optional<json::Raw> visibility;  // kept uninterpreted
  std::optional<Author> reporter;
};

}  // namespace tallow::model

template <>
struct tallow::json::Descriptor<tallow::model::ArticleRef> {
  using R = tallow::model::ArticleRef;
  static constexpr std::string_view expecting = "struct ArticleRef";
  static constexpr auto fields = std::tuple{
      field<&R::id>("id", defaulted | null_tolerant, always),
      field<&R::id_readable>("idReadable", defaulted | null_tolerant, always),
      field<&R::summary>("summary", defaulted | null_tolerant, always),
  };
};

// The key "shortName" fills short_name; id and name keep their own names.
template <>
struct tallow::json::Descriptor<tallow::model::ArticleProjectRef> {
  using R = tallow::model::ArticleProjectRef;
  static constexpr std::string_view expecting = "struct ArticleProjectRef";
  static constexpr auto fields = std::tuple{
      field<&R::id>("id", defaulted | null_tolerant, always),
      field<&R::short_name>("shortName", defaulted | null_tolerant, always),
      field<&R::name>("name", defaulted | null_tolerant, always),
  };
};

template <>
struct tallow::json::Descriptor<tallow::model::ArticleTag> {
  using R = tallow::model::ArticleTag;
  static constexpr std::string_view expecting = "struct ArticleTag";
  static constexpr auto fields = std::tuple{
      field<&R::id>("id", defaulted | null_tolerant, always),
      field<&R::name>("name", defaulted | null_tolerant, always),
  };
};

// No field of Article is read as required. generate_schema adds "required" only when that list is
// non-empty, so a generated schema would carry no "required" member.
template <>
struct tallow::json::Descriptor<tallow::model::Article> {
  using R = tallow::model::Article;
  static constexpr std::string_view expecting = "struct Article";
  // parentArticle, project, visibility and reporter are the optional members. Each is written as
  // null when absent, so all four keys always appear in the output.
  static constexpr auto fields = std::tuple{
      field<&R::id>("id", defaulted | null_tolerant, always),
      field<&R::id_readable>("idReadable", defaulted | null_tolerant, always),
      field<&R::summary>("summary", defaulted | null_tolerant, always),
      field<&R::content>("content", defaulted | null_tolerant, always),
      field<&R::updated>("updated", defaulted, always),
      field<&R::created>("created", defaulted, always),
      field<&R::has_children>("hasChildren", defaulted, always),
      field<&R::parent_article>("parentArticle", optional, null_when_absent),
      field<&R::project>("project", optional, null_when_absent),
      field<&R::tags>("tags", defaulted | null_tolerant, always),
      field<&R::visibility>("visibility", optional, null_when_absent),
      field<&R::reporter>("reporter", optional, null_when_absent),
  };
};
