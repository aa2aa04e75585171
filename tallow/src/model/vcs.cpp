/*
 * Reads a VCS processor JSON object into a VcsProcessor, taking only string members and an
 * "enabled" boolean. Missing, mistyped or non-object input leaves the fields empty or false rather
 * than failing.
 */
#include "tallow/model/vcs.hpp"

namespace tallow::model {

namespace {

using json = nlohmann::ordered_json;

std::string text_member(const json& object, const char* key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

VcsProcessor read_vcs_processor(const json& processor) {
  VcsProcessor p{
      .id = text_member(processor, "id"),
      .type = text_member(processor, "$type"),
      .path = text_member(processor, "path"),
      .branch_spec = text_member(processor, "branchSpecification"),
      .committers = text_member(processor, "committers"),
  };
  if (processor.is_object()) {
    auto enabled = processor.find("enabled");
    // Only a real JSON true enables the processor; the string "true" or the number 1 gives false.
    p.enabled = enabled != processor.end() && enabled->is_boolean() && enabled->get<bool>();
    auto server = processor.find("server");
    // A server value that is not an object still yields an empty url and id, because text_member
    // checks the type.
    if (server != processor.end()) {
      p.server_url = text_member(*server, "url");
      p.server_id = text_member(*server, "id");
    }
  }
  return p;
}

}  // namespace tallow::model
