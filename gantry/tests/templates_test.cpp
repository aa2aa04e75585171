/*
 * Checks the HTML that page renders from each template struct. Every value must be escaped
 * wherever it lands, each page must be one complete document with an inline style and no scripts
 * or external links, and optional parts must appear only when their fields call for them. All
 * checks are substring searches through has and count, so they pin exact markup fragments rather
 * than parsing the HTML.
 */
#include "gantry/web/templates.hpp"

#include <gtest/gtest.h>

#include <string>

namespace VORN_UNITY_ID {

using namespace gantry::web;

// Counts matches, overlapping ones included, because each search resumes one character past the
// previous match.
std::size_t count(const std::string& text, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

bool has(const std::string& text, std::string_view what) { return text.find(what) != std::string::npos; }

TEST(Templates, EscapingCoversTheFiveCharacters) {
  // Only the five characters < > & " and ' are replaced, the apostrophe as &#x27;. Non-ASCII text
  // passes through unchanged.
  EXPECT_EQ(escape(R"(<a href="x">'&</a> é ✓)"), "&lt;a href=&quot;x&quot;&gt;&#x27;&amp;&lt;/a&gt; é ✓");
  EXPECT_EQ(escape(""), "");
  // Values are escaped in text and in attributes alike.
  const std::string consent = page(ConsentTemplate{"<Evil & Co>", "a\"b", {{"redirect_uri", "x\"><script>"}}});
  EXPECT_TRUE(has(consent, "<span class=\"primary\">&lt;Evil &amp; Co&gt;</span>"));
  EXPECT_TRUE(has(consent, "<code>a&quot;b</code>"));
  EXPECT_TRUE(has(consent, "name=\"redirect_uri\" value=\"x&quot;&gt;&lt;script&gt;\""));
  // No raw "<script" survives anywhere, so the injected tag was escaped in every place it was
  // used.
  EXPECT_FALSE(has(consent, "<script"));
  const std::string codes = page(RecoveryCodesTemplate{{"a<b"}, "/account?x='1'&y"});
  // An href attribute is escaped the same way, including the ampersand between query parameters.
  EXPECT_TRUE(has(codes, "href=\"/account?x=&#x27;1&#x27;&amp;y\""));
  EXPECT_TRUE(has(codes, "<li><code>a&lt;b</code></li>"));
}

// Each title reads "page name - suffix". Every page must have exactly one title, one style block
// and one main element, no script or link tag, and the same fixed opening and closing.
TEST(Templates, EveryPageIsOneSelfContainedDocument) {
  const struct {
    std::string html;
    std::string title;
  } pages[] = {
      {page(LoginTemplate{}), "Sign in - MCP"},
      {page(SignupTemplate{"", 12}), "Create an account - MCP"},
      {page(TotpEnrolTemplate{"JBSWY3DP", "otpauth://totp/x", ""}), "Set up two-factor authentication - MCP"},
      {page(TotpVerifyTemplate{}), "Two-factor authentication - MCP"},
      {page(RecoveryCodesTemplate{}), "Recovery codes - MCP"},
      {page(AccountTemplate{}), "Account - MCP"},
      {page(ConsentTemplate{}), "Authorize - MCP"},
      {page(AdminTemplate{}), "Admin - MCP"},
      {page(ErrorTemplate{403, "Forbidden"}), "403 - MCP"},
      {page(InstanceTemplate{}), "YouTrack instance - marrow"},
  };
  for (const auto& p : pages) {
    EXPECT_TRUE(p.html.starts_with("<!DOCTYPE html>\n<html lang=\"en\">")) << p.title;
    EXPECT_TRUE(has(p.html, "<meta charset=\"utf-8\">")) << p.title;
    EXPECT_TRUE(has(p.html, "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">")) << p.title;
    EXPECT_EQ(count(p.html, "<title>" + p.title + "</title>"), 1u) << p.title;
    EXPECT_EQ(count(p.html, "<style>"), 1u) << p.title;
    EXPECT_EQ(count(p.html, "<main>"), 1u) << p.title;
    EXPECT_FALSE(has(p.html, "<script")) << p.title;
    EXPECT_FALSE(has(p.html, "<link")) << p.title;
    EXPECT_TRUE(p.html.ends_with("</main>\n</body>\n</html>\n")) << p.title;
  }
  EXPECT_TRUE(has(page(ErrorTemplate{403, "Forbidden"}), "<h1>403</h1>"));
}

TEST(Templates, ErrorAndNoticeParagraphsOnlyWhenSet) {
  // The error and notice paragraphs appear only when their strings are non-empty.
  EXPECT_EQ(count(page(LoginTemplate{}), "class=\"error\""), 0u);
  EXPECT_EQ(count(page(LoginTemplate{"Invalid email or password."}), "<p class=\"error\">Invalid email or password.</p>"),
            1u);
  AccountTemplate account;
  EXPECT_EQ(count(page(account), "<p class=\"primary\">"), 0u);
  account.notice = "Password changed.";
  account.error = "Wrong password.";
  const std::string html = page(account);
  EXPECT_EQ(count(html, "<p class=\"primary\">Password changed.</p>"), 1u);
  EXPECT_EQ(count(html, "<p class=\"error\">Wrong password.</p>"), 1u);
  // The notice comes before the first card.
  EXPECT_LT(html.find("Password changed."), html.find("<div class=\"card\">"));
}

// With admin, two-factor and connection off, the recovery-codes form is absent and the link reads
// Connect. Turning them on adds the administrator mark, the unused-code count, the recovery-codes
// form and a Manage link.
TEST(Templates, AccountPageFollowsItsValues) {
  AccountTemplate t{"ada@example.com", false, false, 0, false, "/instance", 12, "", ""};
  std::string html = page(t);
  EXPECT_TRUE(has(html, "You are signed in as <code>ada@example.com</code>.</p>"));
  EXPECT_TRUE(has(html, "Two-factor authentication is <strong>off</strong>."));
  EXPECT_TRUE(has(html, "<a class=\"primary\" href=\"/instance\">Connect &rarr;</a>"));
  EXPECT_TRUE(has(html, "At least 12 characters."));
  EXPECT_FALSE(has(html, "/account/recovery-codes"));
  t.is_admin = t.totp_enabled = t.connected = true;
  t.unused_recovery_codes = 7;
  html = page(t);
  EXPECT_TRUE(has(html, "<code>ada@example.com</code> (administrator).</p>"));
  EXPECT_TRUE(has(html, "Two-factor authentication is <strong>on</strong>. Unused recovery codes: 7."));
  EXPECT_TRUE(has(html, "action=\"/account/recovery-codes\""));
  EXPECT_TRUE(has(html, "<a href=\"/instance\">Manage connection</a>"));
}

TEST(Templates, RecoveryCodesWithNoCodesStillHasTheListAndLink) {
  // An empty code list still renders an empty list element and the continue link.
  const std::string html = page(RecoveryCodesTemplate{{}, "/account"});
  EXPECT_TRUE(has(html, "<ul>\n</ul>"));
  EXPECT_TRUE(has(html, "<a class=\"primary\" href=\"/account\">Continue &rarr;</a>"));
}

TEST(Templates, AdminRowsAndEmptyTables) {
  std::string html = page(AdminTemplate{"root@example.com", {}, {}});
  EXPECT_TRUE(has(html, "<td colspan=\"7\" class=\"muted\">No accounts yet.</td>"));
  EXPECT_TRUE(has(html, "<td colspan=\"2\" class=\"muted\">No settings.</td>"));

  const AccountRow self{1, "root@example.com", true, true, "active", false, "2026-12-01", true, true};
  const AccountRow banned{2, "b@example.com", false, false, "banned", true, "2026-12-02", false, false};
  const AccountRow active{3, "a@example.com", false, true, "active", false, "2026-12-03", true, false};
  html = page(AdminTemplate{"root@example.com", {self, banned, active}, {{"signup", "closed"}}});
  EXPECT_FALSE(has(html, "No accounts yet."));
  EXPECT_EQ(count(html, "<span class=\"muted\">You</span>"), 1u);
  EXPECT_EQ(count(html, "name=\"account_id\" value=\"1\""), 0u);
  EXPECT_EQ(count(html, "name=\"account_id\" value=\"2\""), 3u);  // unban, force logout, delete
  EXPECT_EQ(count(html, "name=\"account_id\" value=\"3\""), 4u);  // ban, force logout, reset, delete
  EXPECT_EQ(count(html, ">Unban</button>"), 1u);
  EXPECT_EQ(count(html, ">Ban &amp; revoke</button>"), 1u);
  EXPECT_EQ(count(html, ">Reset 2FA</button>"), 1u);
  EXPECT_TRUE(has(html, "<td>banned</td><td>yes</td><td>2026-12-02</td>"));
  EXPECT_TRUE(has(html, "<tr><td><code>signup</code></td><td>closed</td></tr>"));
}

TEST(Templates, InstancePageWithAndWithoutAnInstance) {
  // Without an instance the form fields are blank and the test and remove actions are absent. With
  // one, both actions appear and the verified flag is shown.
  std::string html = page(InstanceTemplate{"", "", "/instance", "", "", false, false});
  EXPECT_TRUE(has(html, "This account has no YouTrack instance yet"));
  EXPECT_TRUE(has(html, "name=\"base_url\" value=\"\""));
  EXPECT_TRUE(has(html, "name=\"label\" value=\"\""));
  EXPECT_FALSE(has(html, "/instance/test"));
  EXPECT_FALSE(has(html, "/instance/remove"));
  html = page(InstanceTemplate{"https://yt.example.com", "work", "/instance", "", "Saved.", true, true});
  EXPECT_TRUE(has(html, "This account calls <code>https://yt.example.com</code> (connection verified)."));
  EXPECT_TRUE(has(html, "action=\"/instance/test\""));
  EXPECT_TRUE(has(html, "action=\"/instance/remove\""));
  // The token is never put back into the form.
  EXPECT_TRUE(has(html, "<input type=\"password\" name=\"token\" autocomplete=\"off\" required>"));
}

}  // namespace
