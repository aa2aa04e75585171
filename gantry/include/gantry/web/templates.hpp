// The browser pages: one self-contained HTML document each, no scripts and
// nothing loaded from elsewhere. Every value goes through `escape`.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace gantry::web {

struct LoginTemplate {
  std::string error;
};

struct SignupTemplate {
  std::string error;
  std::uint64_t min_password_len = 0;
};

struct TotpEnrolTemplate {
  std::string secret;  // Base32
  std::string otpauth_uri;
  std::string error;
  bool replacing = false;  // an active factor is replaced
  bool ask_password = false;  // the current password is asked too
  std::string enrolment;      // the secret sealed for the form's own POST
};

struct TotpVerifyTemplate {
  std::string error;
};

struct RecoveryCodesTemplate {
  std::vector<std::string> codes;
  std::string continue_to;
};

struct AccountTemplate {
  std::string email;
  bool is_admin = false;
  bool totp_enabled = false;
  std::int64_t unused_recovery_codes = 0;
  bool connected = false;
  std::string connection_path;
  std::uint64_t min_password_len = 0;
  std::string notice;
  std::string error;
};

struct HiddenField {
  std::string name;
  std::string value;
};

struct ConsentTemplate {
  std::string client_name;
  std::string scope;
  std::vector<HiddenField> hidden_fields;
};

struct AccountRow {
  std::int64_t id = 0;
  std::string email;
  bool is_admin = false;
  bool totp_enrolled = false;
  std::string status;
  bool connected = false;
  std::string created;  // already formatted
  bool active = false;
  bool is_self = false;
};

struct SettingRow {
  std::string key;
  std::string value;
};

struct AdminTemplate {
  std::string email;
  std::vector<AccountRow> accounts;
  std::vector<SettingRow> settings;
};

struct ErrorTemplate {
  std::uint16_t status = 500;
  std::string message;
};

// The example YouTrack base URL of the instance page: its field's placeholder
// and the page's messages show the same one.
inline constexpr std::string_view kExampleYouTrackUrl = "https://example.youtrack.cloud";

struct InstanceTemplate {
  std::string base_url;
  std::string label;
  std::string action;
  std::string error;
  std::string notice;
  bool configured = false;
  bool verified = false;
  // The sign-in's password is not recent: changing the base URL or the token
  // asks for it.
  bool ask_password = false;
};

// "&", "<", ">", '"' and "'" as entities; everything else as it is.
std::string escape(std::string_view text);
void append_escaped(std::string& out, std::string_view text);

// The whole document of each page.
std::string page(const LoginTemplate& t);
std::string page(const SignupTemplate& t);
std::string page(const TotpEnrolTemplate& t);
std::string page(const TotpVerifyTemplate& t);
std::string page(const RecoveryCodesTemplate& t);
std::string page(const AccountTemplate& t);
std::string page(const ConsentTemplate& t);
std::string page(const AdminTemplate& t);
std::string page(const ErrorTemplate& t);
std::string page(const InstanceTemplate& t);

}  // namespace gantry::web
