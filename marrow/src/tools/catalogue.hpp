// The 45 tools in one table, built once and read by every listing and call.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "platform/mcp/server.hpp"
#include "tool.hpp"

namespace marrow::tools {

using Tools = std::vector<ToolEntry>;

// Each family's unit adds its tools.
namespace issues {
void define_issue_tools(Tools& out);
void define_command_tools(Tools& out);
void define_attachment_tools(Tools& out);
void define_link_tools(Tools& out);
void define_timeline_tools(Tools& out);
}  // namespace issues
namespace comments {
void define_comment_tools(Tools& out);
}
namespace work_items {
void define_work_item_tools(Tools& out);
}
namespace projects {
void define_project_tools(Tools& out);
}
namespace server {
void define_server_tools(Tools& out);
}
namespace articles {
void define_article_tools(Tools& out);
}
namespace agile {
void define_agile_tools(Tools& out);
}
namespace users {
void define_user_tools(Tools& out);
}

class Catalogue {
 public:
  // Built on first use; a name given twice or a refused schema throws.
  static const Catalogue& get();

  const ToolEntry* find(std::string_view name) const;
  std::optional<platform::mcp::Tool> tool(std::string_view name) const;
  // Every tool record, in ascending byte order of the names.
  const std::vector<platform::mcp::Tool>& tools() const { return tools_; }

 private:
  Catalogue();
  std::vector<ToolEntry> entries_;  // in the order of tools_
  std::vector<platform::mcp::Tool> tools_;
};

}  // namespace marrow::tools
