// The article projections vorn asks YouTrack for, as both the REST and the
// MCP tests expect them on the wire.
#pragma once

#include <string>

namespace vorn::testing {

// The list target, before its query and paging parameters.
inline const std::string article_list_target =
    "/api/articles?fields=id,idReadable,summary,updated,parentArticle(id,idReadable,summary),"
    "project(id,shortName,name)";
// The fields parameter of a whole article.
inline const std::string article_full_fields =
    "fields=id,idReadable,summary,content,updated,created,hasChildren,"
    "parentArticle(id,idReadable,summary),project(id,shortName,name),tags(id,name),visibility,"
    "reporter(login,fullName)";

}  // namespace vorn::testing
