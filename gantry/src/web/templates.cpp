/*
 * Renders each page of the web interface as a complete HTML document from a template struct. Each
 * page overload builds an Html writer with a title and a size estimate. It appends fixed markup
 * through raw and template values through text, which escapes them with append_escaped, then takes
 * the string with finish. The constructor writes the head and the shared stylesheet and finish
 * closes the body, so a page writes only what goes inside main. Every form posts to a fixed path,
 * except the instance form, whose action comes from its template, and the consent form, which uses
 * GET.
 */
#include "gantry/web/templates.hpp"

#include <string>

namespace gantry::web {

namespace {

// Shared stylesheet written inline into every page's head. color-scheme lets the browser choose
// light or dark defaults, and the half-transparent grey colours stay readable on both.
constexpr std::string_view kStyle =
    ":root{color-scheme:light dark}"
    "body{font-family:system-ui,-apple-system,\"Segoe UI\",Roboto,sans-serif;line-height:1.5;margin:0;padding:2rem;"
    "max-width:60rem;margin-inline:auto}"
    "h1{font-size:1.5rem}"
    "h2{font-size:1.15rem;margin-top:2rem;border-bottom:1px solid #8884;padding-bottom:0.25rem}"
    "table{border-collapse:collapse;width:100%;margin:0.5rem 0}"
    "th,td{text-align:left;padding:0.4rem 0.6rem;border-bottom:1px solid #8883}"
    "th{font-weight:600}"
    "form.inline{display:inline;margin:0}"
    "input[type=text],input[type=email],input[type=password],input[type=url]{padding:0.3rem 0.4rem;min-width:12rem}"
    ".error{color:#b00020;font-weight:600}"
    "button{padding:0.35rem 0.75rem;cursor:pointer}"
    ".muted{color:#8889}"
    ".row-actions form{margin:0}"
    ".card{border:1px solid #8884;border-radius:0.5rem;padding:1.5rem;margin-top:1rem}"
    ".primary{font-weight:600}"
    "code{background:#8882;padding:0.05rem 0.3rem;border-radius:0.25rem}";

// One page written in one pass: literal parts as whole blocks, values escaped.
class Html {
 public:
  // Reserves room for the stylesheet, about 400 bytes of fixed markup and the caller's estimate,
  // so a page usually builds without reallocating; a low estimate only costs a reallocation. The
  // title is escaped like any value.
  Html(std::string_view title, std::size_t estimate) {
    out_.reserve(kStyle.size() + 400 + estimate);
    raw("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>");
    text(title);
    raw("</title>\n<style>").raw(kStyle).raw("</style>\n</head>\n<body>\n<main>\n");
  }

  // Appends markup unchanged. In this file it receives string literals and constants only, never
  // template values.
  Html& raw(std::string_view literal) {
    out_ += literal;
    return *this;
  }
  // Escapes the five HTML-special characters, so a value can neither open a tag nor end a
  // double-quoted attribute.
  Html& text(std::string_view value) {
    append_escaped(out_, value);
    return *this;
  }
  Html& number(std::int64_t value) { return text(std::to_string(value)); }

  // An empty message writes nothing, so pages pass t.error or t.notice without checking it first.
  Html& error(std::string_view value) {
    if (!value.empty()) raw("<p class=\"error\">").text(value).raw("</p>\n");
    return *this;
  }
  Html& notice(std::string_view value) {
    if (!value.empty()) raw("<p class=\"primary\">").text(value).raw("</p>\n");
    return *this;
  }
  // `attributes` is literal markup after the input's type and name.
  Html& input(std::string_view label, std::string_view type, std::string_view name, std::string_view attributes) {
    return raw("<p><label>")
        .raw(label)
        .raw("<br><input type=\"")
        .raw(type)
        .raw("\" name=\"")
        .raw(name)
        .raw("\"")
        .raw(attributes)
        .raw("></label></p>\n");
  }
  // The primary button gets the bold class. The label goes through raw, so an entity in a label is
  // written as is.
  Html& button(std::string_view label, bool primary) {
    return raw(primary ? "<button type=\"submit\" class=\"primary\">" : "<button type=\"submit\">")
        .raw(label)
        .raw("</button>");
  }
  // A form holding only a paragraph with one button.
  Html& button_form(std::string_view action, std::string_view label) {
    // Sends no fields, only the post itself; used for Cancel, Sign out and the instance actions.
    raw("<form method=\"post\" action=\"").raw(action).raw("\"><p>");
    return button(label, false).raw("</p></form>\n");
  }

  // Rvalue-qualified because the buffer is moved out, so callers write std::move(h).finish() and
  // the writer is finished with.
  std::string finish() && {
    raw("</main>\n</body>\n</html>\n");
    return std::move(out_);
  }

 private:
  std::string out_;
};

// Returns fixed literals, which the admin table writes through raw.
const char* yes_no(bool value) { return value ? "yes" : "no"; }

}  // namespace

// Copies each run of ordinary characters with one append and writes an entity at each special
// character. Example: "a<b" appends "a", then "&lt;", then the final run "b".
void append_escaped(std::string& out, std::string_view text) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char* entity = nullptr;
    switch (text[i]) {
      case '&': entity = "&amp;"; break;
      case '<': entity = "&lt;"; break;
      case '>': entity = "&gt;"; break;
      case '"': entity = "&quot;"; break;
      case '\'': entity = "&#x27;"; break;
      default: continue;
    }
    // Copies the run since the last special character: i - run bytes starting at run.
    out.append(text, run, i - run);
    out += entity;
    run = i + 1;
  }
  // Appends the tail after the last special character, or the whole text when none occurs.
  out.append(text, run, text.size() - run);
}

// Reserves the unescaped size; each entity grows the string beyond it.
std::string escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_escaped(out, text);
  return out;
}

// The error paragraph appears only for a non-empty t.error. The form posts email and password to
// /login.
std::string page(const LoginTemplate& t) {
  Html h("Sign in - MCP", 1200 + t.error.size());
  h.raw("<h1>MCP</h1>\n<div class=\"card\">\n<h2>Sign in</h2>\n").error(t.error);
  h.raw("<form method=\"post\" action=\"/login\">\n")
      .input("Email", "email", "email", " autocomplete=\"username\" required")
      .input("Password", "password", "password", " autocomplete=\"current-password\" required")
      .raw("<p>")
      .button("Sign in", true)
      .raw("</p>\n</form>\n");
  h.raw("<p class=\"muted\">No account yet? <a href=\"/signup\">Create one</a>.</p>\n</div>\n");
  return std::move(h).finish();
}

// min_password_len is shown as a hint only. The email, password and password_confirm fields post
// to /signup.
std::string page(const SignupTemplate& t) {
  Html h("Create an account - MCP", 1500 + t.error.size());
  h.raw("<h1>MCP</h1>\n<div class=\"card\">\n<h2>Create an account</h2>\n").error(t.error);
  h.raw("<form method=\"post\" action=\"/signup\">\n")
      .input("Email", "email", "email", " autocomplete=\"username\" required")
      .input("Password", "password", "password", " autocomplete=\"new-password\" required")
      .input("Confirm password", "password", "password_confirm", " autocomplete=\"new-password\" required")
      .raw("<p class=\"muted\">At least ")
      .number(static_cast<std::int64_t>(t.min_password_len))
      .raw(" characters.</p>\n<p>")
      .button("Create account", true)
      .raw("</p>\n</form>\n");
  h.raw("<p class=\"muted\">Already have an account? <a href=\"/login\">Sign in</a>.</p>\n</div>\n");
  return std::move(h).finish();
}

// A single code field takes either a 6-digit code or a recovery code. Cancel is a separate form
// that posts to /logout.
std::string page(const TotpVerifyTemplate& t) {
  Html h("Two-factor authentication - MCP", 1200 + t.error.size());
  h.raw("<h1>Two-factor authentication</h1>\n<div class=\"card\">\n").error(t.error);
  h.raw("<p>Enter the 6-digit code from your authenticator app, or one of your recovery codes.</p>\n")
      .raw("<form method=\"post\" action=\"/totp/verify\">\n")
      .input("Code", "text", "code", " inputmode=\"numeric\" autocomplete=\"one-time-code\" required")
      .raw("<p>")
      .button("Verify", true)
      .raw("</p>\n</form>\n")
      .button_form("/logout", "Cancel")
      .raw("</div>\n");
  return std::move(h).finish();
}

// The secret and the enrolment URI are shown as escaped text. The enrolment value rides in a
// hidden field so it returns with the posted code. The replacement note and the current-password
// field appear only when their flags are set.
std::string page(const TotpEnrolTemplate& t) {
  Html h("Set up two-factor authentication - MCP",
         1500 + t.error.size() + t.secret.size() + t.otpauth_uri.size() + t.enrolment.size());
  h.raw("<h1>Set up two-factor authentication</h1>\n<div class=\"card\">\n").error(t.error);
  h.raw("<p>Add this secret to your authenticator app, then enter the 6-digit code it shows to finish.</p>\n")
      .raw("<p>Secret: <code>")
      .text(t.secret)
      .raw("</code></p>\n<p class=\"muted\">Or open this enrolment link on the device running the app:</p>\n<p><code>")
      .text(t.otpauth_uri)
      .raw("</code></p>\n<form method=\"post\" action=\"/totp/enrol\">\n")
      .raw("<input type=\"hidden\" name=\"enrolment\" value=\"")
      .text(t.enrolment)
      .raw("\">\n");
  if (t.replacing) h.raw("<p class=\"muted\">This replaces your current authenticator and recovery codes.</p>\n");
  if (t.ask_password)
    h.input("Current password", "password", "current_password", " autocomplete=\"current-password\" required");
  h.input("Code from your app", "text", "code", " inputmode=\"numeric\" autocomplete=\"one-time-code\" required")
      .raw("<p>")
      .button("Confirm", true)
      .raw("</p>\n</form>\n")
      .raw("<p class=\"muted\"><a href=\"/login\">Skip for now</a>. You can set this up later.</p>\n</div>\n");
  return std::move(h).finish();
}

// Allows 40 bytes for each code line. continue_to is escaped into the link's href but is otherwise
// written as given.
std::string page(const RecoveryCodesTemplate& t) {
  Html h("Recovery codes - MCP", 800 + t.codes.size() * 40 + t.continue_to.size());
  h.raw("<h1>Recovery codes</h1>\n<div class=\"card\">\n")
      .raw("<p>Two-factor authentication is on. Save these codes somewhere safe: each one signs you in exactly once "
           "if you lose your authenticator, and they are not shown again.</p>\n<ul>\n");
  for (const auto& code : t.codes) h.raw("<li><code>").text(code).raw("</code></li>\n");
  h.raw("</ul>\n<p><a class=\"primary\" href=\"")
      .text(t.continue_to)
      .raw("\">Continue &rarr;</a></p>\n</div>\n");
  return std::move(h).finish();
}

// Branches on totp_enabled and on connected. Regenerating recovery codes, changing the password
// and deleting the account each ask for the current password in their own form.
std::string page(const AccountTemplate& t) {
  Html h("Account - MCP", 4000 + t.email.size() + t.notice.size() + t.error.size() + 2 * t.connection_path.size());
  h.raw("<h1>MCP</h1>\n").notice(t.notice).error(t.error);
  h.raw("<div class=\"card\">\n<h2>Signed in</h2>\n<p>You are signed in as <code>").text(t.email).raw("</code>");
  if (t.is_admin) h.raw(" (administrator)");
  h.raw(".</p>\n");
  if (t.totp_enabled) {
    h.raw("<p>Two-factor authentication is <strong>on</strong>. Unused recovery codes: ")
        .number(t.unused_recovery_codes)
        .raw(".</p>\n<p><a href=\"/totp/enrol\">Re-enrol your authenticator</a> (this replaces your recovery "
             "codes).</p>\n")
        .raw("<form method=\"post\" action=\"/account/recovery-codes\">\n")
        .input("Current password", "password", "current_password", " autocomplete=\"current-password\" required")
        .raw("<p>")
        .button("Regenerate recovery codes", false)
        .raw("</p>\n</form>\n");
  } else {
    h.raw("<p>Two-factor authentication is <strong>off</strong>.</p>\n")
        .raw("<p><a class=\"primary\" href=\"/totp/enrol\">Set up an authenticator app &rarr;</a></p>\n");
  }
  h.button_form("/logout", "Sign out").raw("</div>\n");

  h.raw("<div class=\"card\">\n<h2>Connection</h2>\n");
  if (t.connected) {
    h.raw("<p><strong>Connected.</strong> Your tool calls act on your configured upstream instance.</p>\n")
        .raw("<p><a href=\"")
        .text(t.connection_path)
        .raw("\">Manage connection</a></p>\n");
  } else {
    h.raw("<p>Not connected yet: your tool calls have nothing to act on until you connect an upstream "
          "instance.</p>\n<p><a class=\"primary\" href=\"")
        .text(t.connection_path)
        .raw("\">Connect &rarr;</a></p>\n");
  }
  h.raw("</div>\n");

  h.raw("<div class=\"card\">\n<h2>Change password</h2>\n<form method=\"post\" action=\"/account/password\">\n")
      .input("Current password", "password", "current_password", " autocomplete=\"current-password\" required")
      .input("New password", "password", "new_password", " autocomplete=\"new-password\" required")
      .input("Confirm new password", "password", "new_password_confirm", " autocomplete=\"new-password\" required")
      .raw("<p class=\"muted\">At least ")
      .number(static_cast<std::int64_t>(t.min_password_len))
      .raw(" characters.</p>\n<p>")
      .button("Change password", true)
      .raw("</p>\n</form>\n</div>\n");

  h.raw("<div class=\"card\">\n<h2>Delete account</h2>\n")
      .raw("<p class=\"muted\">This permanently removes your account, your upstream connection, and every issued "
           "access token. It cannot be undone.</p>\n<form method=\"post\" action=\"/account/delete\">\n")
      .input("Confirm with your password", "password", "password", " autocomplete=\"current-password\" required")
      .raw("<p>")
      .button("Delete my account", false)
      .raw("</p>\n</form>\n</div>\n");
  return std::move(h).finish();
}

// Each hidden field is echoed with its name and value escaped, about 48 bytes of markup apiece.
// Because the form uses GET to /authorize, the fields return as query parameters with
// consent=granted or consent=denied from the button pressed.
std::string page(const ConsentTemplate& t) {
  std::size_t fields = 0;
  for (const auto& f : t.hidden_fields) fields += f.name.size() + f.value.size() + 48;
  Html h("Authorize - MCP", 900 + t.client_name.size() + t.scope.size() + fields);
  h.raw("<h1>Authorize access</h1>\n<div class=\"card\">\n<p><span class=\"primary\">")
      .text(t.client_name)
      .raw("</span> is requesting access to act on your behalf.</p>\n<p class=\"muted\">Scope: <code>")
      .text(t.scope)
      .raw("</code></p>\n<form method=\"get\" action=\"/authorize\">\n");
  for (const auto& f : t.hidden_fields) {
    h.raw("<input type=\"hidden\" name=\"").text(f.name).raw("\" value=\"").text(f.value).raw("\">\n");
  }
  h.raw("<p><button type=\"submit\" name=\"consent\" value=\"granted\" class=\"primary\">Authorize</button> ")
      .raw("<button type=\"submit\" name=\"consent\" value=\"denied\">Deny</button></p>\n</form>\n</div>\n");
  return std::move(h).finish();
}

// The 900 bytes per account cover the row markup and up to four inline action forms.
std::string page(const AdminTemplate& t) {
  std::size_t rows = 0;
  for (const auto& a : t.accounts) rows += a.email.size() + a.status.size() + a.created.size() + 900;
  for (const auto& s : t.settings) rows += s.key.size() + s.value.size() + 40;
  Html h("Admin - MCP", 2000 + t.email.size() + rows);
  h.raw("<h1>MCP admin</h1>\n<p class=\"muted\">Signed in as <span class=\"primary\">")
      .text(t.email)
      .raw("</span></p>\n<h2>Accounts</h2>\n<table>\n<tr><th>Email</th><th>Admin</th><th>2FA</th><th>Status</th>"
           "<th>Connected</th><th>Created</th><th>Actions</th></tr>\n");
  for (const auto& a : t.accounts) {
    h.raw("<tr><td><code>")
        .text(a.email)
        .raw("</code></td><td>")
        .raw(yes_no(a.is_admin))
        .raw("</td><td>")
        .raw(a.totp_enrolled ? "on" : "off")
        .raw("</td><td>")
        .text(a.status)
        .raw("</td><td>")
        .raw(yes_no(a.connected))
        .raw("</td><td>")
        .text(a.created)
        .raw("</td><td class=\"row-actions\">");
    // The signed-in admin's own row gets a label instead of actions.
    if (a.is_self) {
      h.raw("<span class=\"muted\">You</span>");
    } else {
      // Each action is its own inline form posting account_id: ban or unban by active, force
      // logout, reset 2FA only when enrolled, and delete.
      const std::string id = std::to_string(a.id);
      auto action = [&](std::string_view path, std::string_view label) {
        h.raw("<form class=\"inline\" method=\"post\" action=\"")
            .raw(path)
            .raw("\"><input type=\"hidden\" name=\"account_id\" value=\"")
            .text(id)
            .raw("\">")
            .button(label, false)
            .raw("</form>");
      };
      // The label goes through raw, so &amp; shows as a single ampersand.
      if (a.active) action("/admin/accounts/ban", "Ban &amp; revoke");
      else action("/admin/accounts/unban", "Unban");
      action("/admin/accounts/force-logout", "Force logout");
      if (a.totp_enrolled) action("/admin/accounts/reset-totp", "Reset 2FA");
      action("/admin/accounts/delete", "Delete");
    }
    h.raw("</td></tr>\n");
  }
  // colspan 7 spans the seven header columns.
  if (t.accounts.empty()) h.raw("<tr><td colspan=\"7\" class=\"muted\">No accounts yet.</td></tr>\n");
  h.raw("</table>\n<p class=\"muted\">An account's upstream connection is its own: whether one is connected is "
        "shown, but its URL and credential are never listed or readable here.</p>\n");
  // Only the key input is required, so a setting's value may be sent empty.
  h.raw("<h2>Settings</h2>\n<form class=\"inline\" method=\"post\" action=\"/admin/settings\">")
      .raw("<input type=\"text\" name=\"key\" placeholder=\"key\" required> ")
      .raw("<input type=\"text\" name=\"value\" placeholder=\"value\"> ")
      .button("Set", false)
      .raw("</form>\n<table>\n<tr><th>Key</th><th>Value</th></tr>\n");
  for (const auto& s : t.settings) {
    h.raw("<tr><td><code>").text(s.key).raw("</code></td><td>").text(s.value).raw("</td></tr>\n");
  }
  if (t.settings.empty()) h.raw("<tr><td colspan=\"2\" class=\"muted\">No settings.</td></tr>\n");
  h.raw("</table>\n");
  return std::move(h).finish();
}

// The status number serves as both the title and the heading.
std::string page(const ErrorTemplate& t) {
  const std::string status = std::to_string(t.status);
  Html h(status + " - MCP", 200 + t.message.size());
  h.raw("<h1>").text(status).raw("</h1>\n<div class=\"card\">\n<p>").text(t.message).raw("</p>\n</div>\n");
  return std::move(h).finish();
}

// base_url is filled back into its input and the form action comes from t.action, both escaped.
// The current-password field appears only with ask_password and is not marked required. Test and
// remove forms appear only for a configured instance.
std::string page(const InstanceTemplate& t) {
  Html h("YouTrack instance - marrow", 2500 + 2 * t.base_url.size() + t.label.size() + t.action.size() +
                                           t.error.size() + t.notice.size());
  h.raw("<h1>Your YouTrack instance</h1>\n<div class=\"card\">\n").notice(t.notice).error(t.error);
  if (t.configured) {
    h.raw("<p>This account calls <code>")
        .text(t.base_url)
        .raw("</code>")
        .raw(t.verified ? " (connection verified)" : " (not yet verified)")
        .raw(".</p>\n<p class=\"muted\">Your token is stored encrypted and is never shown again. To change it, enter "
             "a new one below.</p>\n");
  } else {
    h.raw("<p>This account has no YouTrack instance yet, so its tool calls have nothing to act on. Add one "
          "below.</p>\n");
  }
  h.raw("<form method=\"post\" action=\"").text(t.action).raw("\">\n");
  h.raw("<p><label>YouTrack base URL<br><input type=\"url\" name=\"base_url\" value=\"")
      .text(t.base_url)
      .raw("\" placeholder=\"")
      .raw(kExampleYouTrackUrl)
      .raw("\" required></label></p>\n")
      .input("Permanent API token", "password", "token", " autocomplete=\"off\" required");
  if (t.ask_password)
    h.input("Current password (needed to change the base URL or the token)", "password", "current_password",
            " autocomplete=\"current-password\"");
  h.raw("<p><label>Label (optional)<br><input type=\"text\" name=\"label\" value=\"")
      .text(t.label)
      .raw("\"></label></p>\n<p>")
      .button("Save and test", true)
      .raw("</p>\n</form>\n");
  if (t.configured) h.button_form("/instance/test", "Test connection").button_form("/instance/remove", "Remove this instance");
  h.raw("<p class=\"muted\">Mint a permanent token in YouTrack under Profile &rarr; Account Security &rarr; Tokens, "
        "and give it the YouTrack scope. Saving here checks the token against your instance so a bad token surfaces "
        "now, not at tool-call time.</p>\n<p class=\"muted\"><a href=\"/account\">Back to your account</a></p>\n"
        "</div>\n");
  return std::move(h).finish();
}

}  // namespace gantry::web
