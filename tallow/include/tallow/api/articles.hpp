// Knowledge-base articles: listing, reading, creating, changing, deleting.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tallow/client.hpp"
#include "tallow/model/article.hpp"

namespace tallow::api {

inline constexpr std::string_view article_list_fields =
    "id,idReadable,summary,updated,parentArticle(id,idReadable,summary),project(id,shortName,name)";
inline constexpr std::string_view article_full_fields =
    "id,idReadable,summary,content,updated,created,hasChildren,parentArticle(id,idReadable,summary),"
    "project(id,shortName,name),tags(id,name),visibility,reporter(login,fullName)";

// The search text of a listing: "project: {P} Q", "project: {P}" when Q is
// absent or blank, Q alone without a project, empty with neither.
std::string article_list_query(const std::optional<std::string>& project_short_name,
                               const std::optional<std::string>& query);

// With a top, one request capped at it; without, every page of 100.
std::vector<model::Article> list_articles(const Client& client, const std::optional<std::string>& project_short_name,
                                          const std::optional<std::string>& query, std::optional<std::uint32_t> top);

model::Article get_article(const Client& client, std::string_view article_id);

// Blank short name or summary are refused before any request; the project
// is found by its short name, byte for byte. An empty parent means none.
model::Article create_article(const Client& client, std::string_view project_short_name, std::string_view summary,
                              std::string_view content, const std::optional<std::string>& parent_id);

// Only the parts given are sent; neither given is refused before any request.
model::Article update_article(const Client& client, std::string_view article_id,
                              const std::optional<std::string>& summary, const std::optional<std::string>& content);

// One DELETE, sent once.
void delete_article(const Client& client, std::string_view article_id);

}  // namespace tallow::api
