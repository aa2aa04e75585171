// Whoever wrote or changed something: embedded by comments, attachments,
// work items, activities and articles.
#pragma once

#include <string>

#include "tallow/json/record.hpp"

namespace tallow::model {

struct Author {
  std::string login;
  std::string full_name;
};

}  // namespace tallow::model

template <>
struct tallow::json::Descriptor<tallow::model::Author> {
  using R = tallow::model::Author;
  static constexpr std::string_view expecting = "struct Author";
  static constexpr auto fields = std::tuple{
      field<&R::login>("login", defaulted | null_tolerant, always),
      field<&R::full_name>("fullName", defaulted | null_tolerant, always),
  };
};
