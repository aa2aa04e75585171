/*
 * Builds the one table of tools. Each family's define function appends its entries; the list is
 * then sorted by name, checked for repeats, and mirrored into MCP tool records with task support
 * forbidden. find and tool look names up in that sorted table.
 */
#include "catalogue.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>
#include <string>

namespace marrow::tools {

Catalogue::Catalogue() {
  for (auto* family : {&issues::define_issue_tools, &issues::define_command_tools, &issues::define_attachment_tools,
                       &issues::define_link_tools, &issues::define_timeline_tools, &comments::define_comment_tools,
                       &work_items::define_work_item_tools, &projects::define_project_tools,
                       &server::define_server_tools, &articles::define_article_tools, &agile::define_agile_tools,
                       &users::define_user_tools}) {
    family(entries_);
  }
  // Sorting makes find's binary search valid and puts any repeated names next to each other, where
  // the single pass below catches them.
  std::sort(entries_.begin(), entries_.end(),
            [](const ToolEntry& a, const ToolEntry& b) { return a.definition.name < b.definition.name; });
  for (std::size_t i = 1; i < entries_.size(); ++i) {
    if (entries_[i - 1].definition.name == entries_[i].definition.name)
      throw std::logic_error(fmt::format("tool `{}` is defined twice", entries_[i].definition.name));
  }
  // tools_ follows the order of entries_, so an entry's index is also its record's index, which
  // tool() relies on.
  tools_.reserve(entries_.size());
  for (const auto& entry : entries_) {
    tools_.push_back(platform::mcp::Tool{std::string(entry.definition.name), std::string(entry.definition.description),
                                         entry.input_schema, platform::mcp::TaskSupport::forbidden});
  }
}

const Catalogue& Catalogue::get() {
  // If the constructor throws, nothing is stored and the next call tries the build again.
  static const Catalogue catalogue;
  return catalogue;
}

const ToolEntry* Catalogue::find(std::string_view name) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), name,
                             [](const ToolEntry& entry, std::string_view key) { return entry.definition.name < key; });
  // lower_bound yields the first name that is not below the key; only an exact match counts,
  // anything else gives null.
  return it != entries_.end() && it->definition.name == name ? &*it : nullptr;
}

std::optional<platform::mcp::Tool> Catalogue::tool(std::string_view name) const {
  const ToolEntry* entry = find(name);
  if (entry == nullptr) return std::nullopt;
  return tools_[static_cast<std::size_t>(entry - entries_.data())];
}

}  // namespace marrow::tools
