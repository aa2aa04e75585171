// The article file: a YAML front matter between two "---" fences, one empty
// line, then the Markdown body byte for byte. Pure: no input or output.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tallow::model {
struct Article;
}

namespace vorn::commands::article {

// Fields in the order of the keys in every written file; what is absent is
// the empty text, the empty list or 0.
struct ArticleFrontmatter {
  std::string id;
  std::string id_readable;
  std::string summary;
  std::string project;  // the project's short name
  std::string parent;   // the parent's database id, not its readable id
  std::vector<std::string> tags;
  std::int64_t updated = 0;  // epoch ms, as YouTrack reported it
  std::string content_sha256;

  static ArticleFrontmatter from_article(const tallow::model::Article& article);

  bool operator==(const ArticleFrontmatter&) const = default;
};

namespace frontmatter {

struct ArticleFile {
  ArticleFrontmatter frontmatter;
  std::string body;
};

// The whole file text. Throws under the context "serialize frontmatter" when
// a value is not valid UTF-8 or cannot be written so that it reads back.
std::string write(const ArticleFrontmatter& frontmatter, std::string_view body);

// Splits and parses a whole file. Throws with the fence messages, or under the
// context "parse YAML frontmatter" over the YAML reader's message.
ArticleFile read(std::string_view text);

}  // namespace frontmatter
}  // namespace vorn::commands::article
