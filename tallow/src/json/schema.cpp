#include "tallow/json/schema.hpp"

#include <utility>

namespace tallow::json {

#if defined(__cpp_lib_expected)
namespace {

using json = nlohmann::ordered_json;
using Members = std::vector<std::pair<const std::string, json>>;

// Unordered removal: the last member takes the removed member's place.
void swap_remove(json& object, std::string_view key) {
  auto& members = static_cast<Members&>(object.get_ref<json::object_t&>());
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (members[i].first != key) continue;
    if (i + 1 != members.size()) {
      // The key is const inside the map's pairs; rebuild the slot in place.
      auto last = std::move(members.back());
      members.pop_back();
      std::destroy_at(&members[i]);
      std::construct_at(&members[i], std::move(last));
    } else {
      members.pop_back();
    }
    return;
  }
}

}  // namespace

std::expected<json, std::string> served_schema(json generated) {
  if (!generated.is_object()) return std::unexpected(std::string("the schema is not a JSON object"));
  auto type = generated.find("type");
  if (type == generated.end()) return std::unexpected(std::string("the root has no \"type\""));
  if (*type != "object") return std::unexpected("the root \"type\" is " + type->dump() + ", not \"object\"");
  swap_remove(generated, "title");
  swap_remove(generated, "description");
  return generated;
}
#endif

}  // namespace tallow::json
