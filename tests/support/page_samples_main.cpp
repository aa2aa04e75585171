// Writes every browser page, filled with sample values, as NAME.html into the
// given directory, so that a real browser can load and check each one.
#include <fstream>
#include <iostream>
#include <string>

#include "gantry/web/templates.hpp"

// Takes exactly one argument, the output directory. Each page is rendered from its own template
// with fixed sample values and written as a separate file.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: page-samples DIR\n";
    return 2;
  }
  using namespace gantry::web;
  const std::string dir = argv[1];
  // Binary mode writes the HTML bytes unchanged, with no newline translation. The stream is a
  // temporary, so it is closed at the end of the statement.
  auto write = [&](const std::string& name, const std::string& html) {
    std::ofstream(dir + "/" + name + ".html", std::ios::binary) << html;
  };
  write("login", page(LoginTemplate{"Invalid email or password."}));
  write("signup", page(SignupTemplate{"", 12}));
  write("totp_enrol", page(TotpEnrolTemplate{"JBFHX9CSUMMI2IFV", "otpauth://totp/MCP:ann%40example.com?secret=JBFHX9CSUMMI2IFV", ""}));
  // Uses the same enrol template as above with two more flags set, giving a second variant of that
  // page.
  write("totp_reenrol",
        page(TotpEnrolTemplate{"JBFHX9CSUMMI2IFV", "otpauth://totp/MCP:ann%40example.com?secret=JBFHX9CSUMMI2IFV", "",
                               true, true}));
  write("totp_verify", page(TotpVerifyTemplate{""}));
  write("recovery_codes", page(RecoveryCodesTemplate{{"abcd-efgh", "ijkl-mnop"}, "/account"}));
  write("account", page(AccountTemplate{"ann@example.com", true, true, 8, false, "/instance", 12, "Password changed.", ""}));
  // One parameter value contains a double quote, so the written page shows how such a value is
  // rendered.
  write("consent", page(ConsentTemplate{"Claude <desktop>", "mcp", {{"client_id", "c1"}, {"state", "s\"1"}}}));
  // Two users with different statuses and opposite flags, so both states of each admin row appear
  // on the page.
  write("admin", page(AdminTemplate{"root@example.com",
                                    {{1, "root@example.com", true, true, "active", true, "2026-12-01", true, true},
                                     {2, "bob@example.com", false, false, "banned", false, "2026-12-02", false, false}},
                                    {{"signup", "open"}}}));
  write("error", page(ErrorTemplate{404, "Not Found"}));
  write("instance", page(InstanceTemplate{"https://yt.example.com", "work", "/instance", "", "", true, false}));
  return 0;
}
