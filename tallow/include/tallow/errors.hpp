// The typed failures of the YouTrack client library. Callers branch on them
// (a 400 retried with another $type, a 403 turned into a permission message),
// so they are exception classes caught by type; causes travel nested.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace tallow {

// One failed HTTP exchange. `url` is always the full request URL.
class ClientError : public std::runtime_error {
 public:
  enum class Kind { Status, Decode, Transport };

  // The server answered outside 200..299; `body` is the whole response text.
  static ClientError status(std::uint16_t status, std::string url, std::string body);
  // A success body did not decode; the reader's error travels as the cause.
  static ClientError decode(std::string url, const std::string& reader_message);
  // Sending or reading failed; the HTTP library's error travels as the cause.
  static ClientError transport(std::string url, const std::string& library_message);

  Kind kind() const { return kind_; }
  std::uint16_t status_code() const { return status_; }  // 0 unless Kind::Status
  const std::string& url() const { return url_; }
  const std::string& body() const { return body_; }        // Kind::Status
  const std::string& source() const { return source_; }    // Decode, Transport
  // "Status { status: 404, url: ..., body: ... }" and so on, for diagnostics.
  std::string debug() const;

 private:
  ClientError(Kind kind, std::string text, std::uint16_t status, std::string url, std::string body,
              std::string source);
  Kind kind_;
  std::uint16_t status_;
  std::string url_;
  std::string body_;
  std::string source_;
};

// The HTTP library's or the JSON reader's own error, the cause of a
// Transport or Decode ClientError.
class SourceError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws the error with its cause nested (none for Status), so that
// platform::error_chain shows the text and then the cause.
[[noreturn]] void raise(const ClientError& error);

// "Not Found" for 404: the canonical phrase, also when the wire had none (HTTP/2).
std::string reason_phrase(std::uint16_t status);
// "404 Not Found", or just "599" for a status without a phrase.
std::string status_text(std::uint16_t status);

// The failure of a REST operation.
class ApiError : public std::runtime_error {
 public:
  enum class Kind { Client, BoardNotFound, SprintNotFound, Invalid };

  static ApiError client(const ClientError& error);
  static ApiError board_not_found(std::string board);
  static ApiError sprint_not_found(std::string sprint, std::string board);
  static ApiError invalid(std::string message);

  Kind kind() const { return kind_; }
  // Set for Kind::Client.
  const ClientError* client_error() const { return kind_ == Kind::Client ? &client_ : nullptr; }
  std::string debug() const;

 private:
  ApiError(Kind kind, std::string text, ClientError client, std::string a, std::string b);
  Kind kind_;
  ClientError client_;
  std::string a_;
  std::string b_;
};

// Throws the error; ApiError::Client is transparent: its cause is the
// ClientError's cause (if any), not the ClientError itself.
[[noreturn]] void raise(const ApiError& error);

// Runs fn, turning a ClientError it throws into ApiError::Client.
template <class Fn>
decltype(auto) as_api_error(Fn&& fn) {
  try {
    return std::forward<Fn>(fn)();
  } catch (const ClientError& error) {
    raise(ApiError::client(error));
  }
}

}  // namespace tallow
