// VCS servers and a project's VCS integration processors.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "tallow/json/record.hpp"

namespace tallow::model {

struct VcsServer {
  std::string id;
  std::string url;
};

struct VcsProcessor {
  std::string id;
  std::string type;  // "$type"
  bool enabled = false;
  std::string path;
  std::string branch_spec;
  std::string committers;
  std::string server_url;
  std::string server_id;
};

// Builds a processor from YouTrack's processor object; never fails: a value
// of any other kind gives the field's empty value.
VcsProcessor read_vcs_processor(const nlohmann::ordered_json& processor);

}  // namespace tallow::model

template <>
struct tallow::json::Descriptor<tallow::model::VcsServer> {
  using R = tallow::model::VcsServer;
  static constexpr std::string_view expecting = "struct VcsServer";
  static constexpr auto fields = std::tuple{
      field<&R::id>("id", defaulted | null_tolerant, never),
      field<&R::url>("url", defaulted | null_tolerant, never),
  };
};

template <>
struct tallow::json::Descriptor<tallow::model::VcsProcessor> {
  using R = tallow::model::VcsProcessor;
  static constexpr std::string_view expecting = "struct VcsProcessor";
  static constexpr auto fields = std::tuple{
      field<&R::id>("id", not_read, always),
      field<&R::type>("$type", not_read, omit_when_empty),
      field<&R::enabled>("enabled", not_read, always),
      field<&R::path>("path", not_read, always),
      field<&R::branch_spec>("branchSpecification", not_read, always),
      field<&R::committers>("committers", not_read, always),
      field<&R::server_url>("serverUrl", not_read, always),
      field<&R::server_id>("serverId", not_read, omit_when_empty),
  };
};
