// What the project and sprint end-to-end tests share: the real binary with a
// configured instance against one fake YouTrack that knows project ABC.
#pragma once

#include <string>
#include <vector>

#include "cli_env.hpp"
#include "fake_youtrack.hpp"

namespace vorn::testing::project_env {

inline const std::string kProjectsGet =
    "GET /api/admin/projects?fields=id,shortName,name,description,archived,leader(id,login,fullName,email,banned)"
    "&$top=100&$skip=0";

struct Env : CliEnv {
  FakeYouTrack yt;

  // `extra` is appended to the instance file (a board, say).
  explicit Env(const std::string& extra = {}) : CliEnv(VORN_BINARY) {
    yt.require_token("tok");
    configure("work", "url: " + yt.base_url() + "\ntoken: 'tok'\n" + extra);
    yt.on_list("GET", "/api/admin/projects",
               {Json{{"id", "0-1"}, {"shortName", "ABC"}, {"name", "Alpha"}},
                Json{{"id", "0 2"}, {"shortName", "X/Y"}, {"name", "Spaced"}}});
  }

  // The bodies of every request but a GET, in order.
  std::vector<std::string> writes() const {
    std::vector<std::string> out;
    for (const auto& r : yt.requests())
      if (r.method != "GET") out.push_back(r.body);
    return out;
  }
};

}  // namespace vorn::testing::project_env
