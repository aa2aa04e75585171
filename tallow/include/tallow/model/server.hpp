// The server's version and YouTrack's preview of a command string.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tallow/json/record.hpp"

namespace tallow::model {

// Both parts stay empty optionals when the server leaves them out; the descriptor below pairs each
// with null_when_absent.
struct ServerConfig {
  std::optional<std::string> version;
  std::optional<std::string> build;
};

// One entry of the command preview; the member is spelled delete_ because delete is a C++ keyword,
// and the descriptor maps it back to the JSON key "delete".
struct ParsedCommand {
  std::string description;  // may hold markup in angle brackets
  bool error = false;
  bool delete_ = false;  // "delete"

  // The description with every tag (and stray '<' or '>') removed.
  std::string description_text() const;
};

// Filled by the assist call in commands.cpp, which asks for exactly these fields:
// commands(description,error,delete) and comment.
struct CommandAssist {
  std::vector<ParsedCommand> commands;
  std::optional<std::string> comment;

  bool has_errors() const;
};

}  // namespace tallow::model

template <>
struct tallow::json::Descriptor<tallow::model::ServerConfig> {
  using R = tallow::model::ServerConfig;
  static constexpr std::string_view expecting = "struct ServerConfig";
  static constexpr auto fields = std::tuple{
      field<&R::version>("version", optional, null_when_absent),
      field<&R::build>("build", optional, null_when_absent),
  };
};

template <>
struct tallow::json::Descriptor<tallow::model::ParsedCommand> {
  using R = tallow::model::ParsedCommand;
  static constexpr std::string_view expecting = "struct ParsedCommand";
  // Only description is also null_tolerant; error and delete are merely defaulted, and none of the
  // three is marked for writing.
  static constexpr auto fields = std::tuple{
      field<&R::description>("description", defaulted | null_tolerant, never),
      field<&R::error>("error", defaulted, never),
      field<&R::delete_>("delete", defaulted, never),
  };
};

template <>
struct tallow::json::Descriptor<tallow::model::CommandAssist> {
  using R = tallow::model::CommandAssist;
  static constexpr std::string_view expecting = "struct CommandAssist";
  static constexpr auto fields = std::tuple{
      field<&R::commands>("commands", defaulted, never),
      field<&R::comment>("comment", optional, never),
  };
};
