/*
 * Checks the session layer from the key up. decode_session_key turns a Base64 text into a
 * SessionSigner, which signs BrowserSession payloads into tokens and makes purpose-bound tags.
 * BrowserSession::open and open_device must refuse every token that was not sealed unchanged under
 * the same key and purpose. Cookie-header parsing, the Set-Cookie strings, the local-path check
 * for redirects and HttpConfig's public URLs are checked as tables of inputs and expected results.
 * Errors are compared as the whole chain of nested exception messages, so each test pins both the
 * outer wording and the reason beneath it.
 */
#include "gantry/web/device.hpp"
#include "gantry/web/session.hpp"

#include <gtest/gtest.h>

#include <exception>
#include <string>

namespace {

using namespace gantry::web;

// Base64 of the bytes 0..31, padded.
constexpr const char* kKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
constexpr const char* kOtherKey = "HwAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";

// Joins e's message with the messages of the exceptions nested below it, outermost first,
// separated by " / ". The recursion ends when rethrow_if_nested finds nothing nested and throws
// nothing.
std::string chain(const std::exception& e) {
  std::string out = e.what();
  try {
    std::rethrow_if_nested(e);
  } catch (const std::exception& inner) {
    out += " / " + chain(inner);
  }
  return out;
}

// Returns "ok" when decoding succeeds and the joined message chain when it throws, so one string
// comparison covers both outcomes.
std::string key_error(const char* variable, const std::string& text) {
  try {
    decode_session_key(variable, text);
  } catch (const std::exception& e) {
    return chain(e);
  }
  return "ok";
}

TEST(SessionKey, DecodingTable) {
  // A trailing newline is accepted, and so are surrounding spaces, including a Unicode em space
  // before the key.
  EXPECT_EQ(key_error("MARROW_SESSION_KEY", std::string(kKey) + "\n"), "ok");
  EXPECT_EQ(key_error("MARROW_SESSION_KEY", "\u2003" + std::string(kKey) + " "), "ok");
  // Dropping the final '=' leaves 43 characters, which the test expects to be refused. The nested
  // reason follows the " / " separator.
  const std::string unpadded = std::string(kKey).substr(0, 43);
  EXPECT_TRUE(key_error("MARROW_SESSION_KEY", unpadded).starts_with("MARROW_SESSION_KEY is not valid base64 / "));
  EXPECT_TRUE(key_error("MARROW_SESSION_KEY", "not base64!").starts_with("MARROW_SESSION_KEY is not valid base64"));
  // Well-formed Base64 that decodes to only 16 bytes fails the length check instead, and that
  // message names no variable.
  EXPECT_EQ(key_error("K", "AAECAwQFBgcICQoLDA0ODw=="), "session key must decode to 32 bytes, got 16");
}

// Each of the three bits of mask switches one optional field on, so all eight combinations
// round-trip through seal and open, with session_epoch set to mask. The int64 extremes and a
// return path with quotes and a non-ASCII letter exercise the number and string encoding of the
// JSON payload.
TEST(SessionToken, SealAndOpenEveryCombination) {
  const SessionSigner signer = decode_session_key("K", kKey);
  for (int mask = 0; mask < 8; ++mask) {
    BrowserSession s;
    if (mask & 1) s.return_to = "/authorize?client_id=a&x=\"é\"";
    if (mask & 2) s.account_id = -9223372036854775807LL - 1;
    if (mask & 4) s.pending_account_id = 9223372036854775807LL;
    s.session_epoch = mask;
    auto token = s.seal(signer);
    ASSERT_TRUE(token) << token.error();
    auto back = BrowserSession::open(signer, *token);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, s);
  }
  // Absent optional fields are left out of the payload entirely, and present keys appear in a
  // fixed order.
  EXPECT_EQ(BrowserSession{}.payload(), R"({"session_epoch":0})");
  EXPECT_EQ((BrowserSession{"/a", 7, 3, 9}.payload()),
            R"({"return_to":"/a","account_id":7,"session_epoch":3,"pending_account_id":9})");
  // The payload's Base64 length, the dot and a 43-character tag.
  const std::string token = signer.sign(R"({"session_epoch":0})");
  // The 19-byte payload encodes to 26 unpadded base64url characters (19 * 4 / 3 rounded up), and
  // 43 characters hold a 32-byte tag.
  EXPECT_EQ(token.size(), 26u + 1 + 43);
}

// A tag binds three things: a purpose string, the data and the key. Changing any one of them,
// truncating the tag by one character or passing an empty tag makes check_tag fail.
TEST(SessionSigner, PurposeBoundTags) {
  const SessionSigner signer = decode_session_key("K", kKey);
  const SessionSigner other = decode_session_key("K", kOtherKey);
  const std::string tag = signer.tag("consent", "data");
  EXPECT_EQ(tag.size(), 43u);
  EXPECT_TRUE(signer.check_tag("consent", "data", tag));
  EXPECT_FALSE(signer.check_tag("consent", "data2", tag));
  EXPECT_FALSE(signer.check_tag("other use", "data", tag));
  EXPECT_FALSE(other.check_tag("consent", "data", tag));
  EXPECT_FALSE(signer.check_tag("consent", "data", tag.substr(0, 42)));
  EXPECT_FALSE(signer.check_tag("consent", "data", ""));
  // A tag is never the signature of a session token over the same bytes.
  const std::string token = signer.sign("data");
  EXPECT_NE(token.substr(token.find('.') + 1), tag);
}

// A sealed device cookie carries the account id, the generation, a 16-character id and an expiry
// of the issue time plus kDeviceLifetime. It still opens at exactly that expiry second and no
// longer opens one second later.
TEST(DeviceCookie, OpensOnlyAsSealedUnexpiredAndUnderItsOwnKey) {
  const SessionSigner signer = decode_session_key("K", kKey);
  const SessionSigner other = decode_session_key("K", kOtherKey);
  const std::int64_t now = 1'800'000'000;
  const std::string token = seal_device(signer, 7, 3, now);
  const auto opened = open_device(signer, token, now);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->account_id, 7);
  EXPECT_EQ(opened->generation, 3);
  EXPECT_EQ(opened->expires_at, now + kDeviceLifetime);
  EXPECT_EQ(opened->id.size(), 16u);
  // Two seals made at the same second get different ids, so the id does not come from the other
  // fields alone.
  EXPECT_NE(open_device(signer, seal_device(signer, 7, 3, now), now)->id, opened->id);
  EXPECT_TRUE(open_device(signer, token, now + kDeviceLifetime));
  EXPECT_FALSE(open_device(signer, token, now + kDeviceLifetime + 1));

  // Any field changed, another key, another tag's purpose, or a session
  // token: none opens. Nor does a device cookie open as a session.
  const std::string data = token.substr(0, token.rfind('.')), tag = token.substr(token.rfind('.') + 1);
  // Each entry alters exactly one thing: the account digit, the generation, the key, the tag's
  // purpose, the tag's length or an appended byte, an extra field with a valid tag over it, a
  // leading zero on the account id, a session token in place of a device cookie, or an empty
  // string.
  const std::string forged[] = {
      "8" + token.substr(1),
      data.substr(0, data.find('.')) + ".4" + data.substr(data.find('.', 2)) + "." + tag,
      seal_device(other, 7, 3, now),
      data + "." + other.tag("gantry device cookie v1", data),
      data + "." + signer.tag("consent", data),
      data + "." + tag.substr(0, 42),
      data + "." + tag + "x",
      data + ".5." + signer.tag("gantry device cookie v1", data + ".5"),
      "07" + token.substr(1),
      *BrowserSession{std::nullopt, 7, 3, std::nullopt, now}.seal(signer),
      "",
  };
  for (const auto& f : forged) EXPECT_FALSE(open_device(signer, f, now)) << f;
  // The device token's shape does not pass for a session token either.
  EXPECT_FALSE(BrowserSession::open(signer, token));
  // Sealed with a time of issue long ago, it is expired whatever its tag.
  EXPECT_FALSE(open_device(signer, seal_device(signer, 7, 3, now - kDeviceLifetime - 1), now));
}

// Each malformed token must fail with exactly this message. Together the cases show which check
// catches what: splitting at the dot, base64url of the payload, then of the signature, then the
// signature itself, and the JSON checks only once the signature holds.
TEST(SessionToken, RefusalsInTheirOrder) {
  const SessionSigner signer = decode_session_key("K", kKey);
  const SessionSigner other = decode_session_key("K", kOtherKey);
  const std::string good = *BrowserSession{std::nullopt, 5, 2, std::nullopt}.seal(signer);
  const std::size_t dot = good.find('.');
  std::string changed = good;
  // Swapping 'A' and 'B' keeps the length and the base64url alphabet, so only the signature check
  // can catch the change.
  changed[1] = changed[1] == 'A' ? 'B' : 'A';
  const struct {
    std::string token;
    std::string error;
  } cases[] = {
      {"abc", "malformed session token: missing signature"},
      {good.substr(0, dot) + "=." + good.substr(dot + 1), "session token payload is not valid base64url"},
      {good + "=", "session token signature is not valid base64url"},
      {good + ".x", "session token signature is not valid base64url"},
      {changed, "session token signature mismatch"},
      {*BrowserSession{}.seal(other), "session token signature mismatch"},
      {good.substr(0, good.size() - 3), "session token signature mismatch"},  // a 30-byte tag
      {signer.sign("[1,2]"), "deserializing browser session: the payload is not a JSON object"},
      {signer.sign("{nope"), "deserializing browser session: the payload is not JSON"},
      {signer.sign(R"({"account_id":1,"account_id":2})"), "deserializing browser session: a key is given twice"},
      {signer.sign(R"({"account_id":"1"})"),
       "deserializing browser session: `account_id` is not a signed 64-bit integer"},
      {signer.sign(R"({"session_epoch":9223372036854775808})"),
       "deserializing browser session: `session_epoch` is not a signed 64-bit integer"},
      {signer.sign(R"({"return_to":5})"), "deserializing browser session: `return_to` is not a string"},
  };
  for (const auto& c : cases) {
    auto opened = BrowserSession::open(signer, c.token);
    ASSERT_FALSE(opened) << c.token;
    EXPECT_EQ(opened.error(), c.error) << c.token;
  }
  // Unknown keys are ignored, a missing epoch is 0.
  auto extra = BrowserSession::open(signer, signer.sign(R"({"account_id":4,"theme":"dark","nested":{"a":1}})"));
  ASSERT_TRUE(extra) << extra.error();
  EXPECT_EQ(extra->account_id, 4);
  EXPECT_EQ(extra->session_epoch, 0);
}

// Matching by name is exact and case-sensitive. Spaces around the value are trimmed, and
// everything after the first '=' belongs to the value. Quotes and percent signs are kept as they
// are. A pair with no '=' is skipped, and the first match wins. A match whose value has a
// non-ASCII or control byte yields nothing.
TEST(SessionCookie, ReadingTheCookieHeader) {
  const struct {
    std::string header;
    std::optional<std::string> value;
  } cases[] = {
      {"theme=dark; gantry_session = abc.def ", "abc.def"},
      {"gantry_session=", ""},
      {"Gantry_Session=abc", std::nullopt},
      {"a=1;gantry_session=x=y;gantry_session=second", "x=y"},
      {"novalue; gantry_session=v", "v"},
      {"gantry_session=\xc3\xa9", std::nullopt},
      {"gantry_session=v\x01", std::nullopt},
      {"gantry_session=\"quoted%20\"", "\"quoted%20\""},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(cookie_value(c.header, "gantry_session"), c.value) << c.header;
  // A malformed pair is passed over, not the pairs around it.
  EXPECT_EQ(cookie_values("a=\xc3\xa9; gantry_session=x; bad\x01=1; novalue; gantry_session= y ", "gantry_session"),
            (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(cookie_values("gantry_session=\xc3\xa9; gantry_session=ok", "gantry_session"),
            (std::vector<std::string>{"ok"}));
  // The session cookie is HttpOnly, Secure and SameSite=Lax on path /. Clearing it repeats those
  // attributes with an empty value, Max-Age=0 and an expiry at the Unix epoch.
  EXPECT_EQ(session_set_cookie("t.s"), "gantry_session=t.s; Path=/; HttpOnly; Secure; SameSite=Lax");
  EXPECT_EQ(session_clear_cookie(),
            "gantry_session=; Path=/; HttpOnly; Secure; SameSite=Lax; Max-Age=0; Expires=Thu, 01 Jan 1970 00:00:00 GMT");
}

// The age is now minus issued_at. An issue time up to kIssuedAtSkew in the future counts as age 0;
// beyond that, or at either int64 extreme where the subtraction would overflow, there is no age.
// password_is_recent holds only when an age exists and is at most kRecentPasswordLifetime.
TEST(SessionToken, AgeOfTheTimeOfIssue) {
  constexpr std::int64_t now = 1'700'000'000;
  const struct {
    std::optional<std::int64_t> issued_at, age;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {now, 0},
      {now - 600, 600},
      {now + kIssuedAtSkew, 0},
      {now + kIssuedAtSkew + 1, std::nullopt},
      {INT64_MAX, std::nullopt},
      {INT64_MIN, std::nullopt},
  };
  for (const auto& c : cases) {
    const BrowserSession session{std::nullopt, 1, 0, std::nullopt, c.issued_at};
    EXPECT_EQ(session.age(now), c.age) << c.issued_at.value_or(-1);
    EXPECT_EQ(session.password_is_recent(now), c.age && *c.age <= kRecentPasswordLifetime);
  }
}

TEST(SessionCookie, SafeLocalPaths) {
  // A redirect URI may stand unencoded in the query: only the path part decides.
  for (const char* safe : {"/", "/account", "/authorize?client_id=a&redirect_uri=http%3A%2F%2Fx",
                           "/authorize?client_id=a&redirect_uri=http://127.0.0.1:5555/cb&state=s",
                           "/authorize?redirect_uri=http://x\\y", "/account#a://b"})
    EXPECT_TRUE(is_safe_local_path(safe)) << safe;
  // Refused: empty or relative paths, a slash or backslash right after the leading slash, a
  // scheme, a bare query, "://" in the path, tab, CR, LF or DEL anywhere including the query, and
  // a backslash in the path.
  for (const char* unsafe : {"", "account", "//evil.example", "/\\evil.example", "https://evil.example/",
                             "?x=http://a", "/a://b?c", "//evil.example?x=/", "/\tevil.example", "/\t/evil.example",
                             "/\n/evil.example", "/authorize?x=\r\nSet-Cookie:a", "/\x7f", "/a\\b?c"})
    EXPECT_FALSE(is_safe_local_path(unsafe)) << unsafe;
}

}  // namespace

#include "gantry/web/state.hpp"

namespace {

// make strips every trailing slash from the base URL. public_url then joins base and path with
// exactly one slash, collapsing leading slashes of the path and keeping its query and fragment.
TEST(HttpConfig, BaseUrlAndPublicUrls) {
  using gantry::web::HttpConfig;
  EXPECT_EQ(HttpConfig::make("a", "d", "https://mcp.example.com///", std::nullopt).public_base_url,
            "https://mcp.example.com");
  EXPECT_EQ(HttpConfig::make("a", "d", "https://x.example/base", std::nullopt).public_base_url, "https://x.example/base");
  const HttpConfig c = HttpConfig::make("0.0.0.0:8080", "sqlite://m.db", "https://x.example/base/", "ada@x.example");
  EXPECT_EQ(c.bind_addr, "0.0.0.0:8080");
  EXPECT_EQ(c.admin_email, "ada@x.example");
  EXPECT_EQ(c.public_url("/authorize"), "https://x.example/base/authorize");
  EXPECT_EQ(c.public_url("authorize"), "https://x.example/base/authorize");
  EXPECT_EQ(c.public_url(""), "https://x.example/base/");
  EXPECT_EQ(c.public_url("//a"), "https://x.example/base/a");
  EXPECT_EQ(c.public_url("/a?b=%2F#c"), "https://x.example/base/a?b=%2F#c");
}

}  // namespace
