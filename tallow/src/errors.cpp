/*
 * Builds the client and API error types. Each one's what() text is fixed at construction, and
 * debug() prints the stored fields according to the kind. The factory functions format the message
 * and fill only the fields that kind uses. ApiError kinds that wrap no client error carry a Status
 * placeholder with status 0. The raise functions throw Status errors plainly. For other kinds they
 * throw the error with a SourceError nested inside it that holds the underlying message, so a
 * handler can unwrap the cause with std::rethrow_if_nested.
 */
#include "tallow/errors.hpp"

#include <exception>

#include <fmt/format.h>

namespace tallow {

ClientError::ClientError(Kind kind, std::string text, std::uint16_t status, std::string url,
                         std::string body, std::string source)
    : std::runtime_error(std::move(text)),
      kind_(kind),
      status_(status),
      url_(std::move(url)),
      body_(std::move(body)),
      source_(std::move(source)) {}

// The message includes the reason phrase when one is known, as in "HTTP 404 Not Found from <url>:
// <body>". Source stays empty because raise never nests a Status error.
ClientError ClientError::status(std::uint16_t status, std::string url, std::string body) {
  auto text = fmt::format("HTTP {} from {}: {}", status_text(status), url, body);
  return ClientError(Kind::Status, std::move(text), status, std::move(url), std::move(body), {});
}

ClientError ClientError::decode(std::string url, const std::string& reader_message) {
  auto text = fmt::format("decode response from {}: {}", url, reader_message);
  // Decode and transport errors keep the underlying message twice: once inside the display text
  // and once alone in source, which raise wraps as the nested cause.
  return ClientError(Kind::Decode, std::move(text), 0, std::move(url), {}, reader_message);
}

ClientError ClientError::transport(std::string url, const std::string& library_message) {
  auto text = fmt::format("transport error to {}: {}", url, library_message);
  return ClientError(Kind::Transport, std::move(text), 0, std::move(url), {}, library_message);
}

std::string ClientError::debug() const {
  switch (kind_) {
    case Kind::Status:
      // The {:?} specifier makes fmt quote and escape the strings, so a body containing quotes or
      // newlines still prints on one readable line.
      return fmt::format("Status {{ status: {}, url: {:?}, body: {:?} }}", status_, url_, body_);
    case Kind::Decode:
      return fmt::format("Decode {{ url: {:?}, source: {:?} }}", url_, source_);
    case Kind::Transport:
      return fmt::format("Transport {{ url: {:?}, source: {:?} }}", url_, source_);
  }
  // Reached only when the kind holds a value outside the enumerators.
  return {};
}

namespace {
// throw_with_nested must run inside the catch block so that the SourceError is the current
// exception it captures as the nested cause. The object actually thrown is the ClientError
// combined with std::nested_exception.
[[noreturn]] void raise_with_source(const ClientError& error) {
  if (error.kind() == ClientError::Kind::Status) throw error;
  try {
    throw SourceError(error.source());
  } catch (...) {
    std::throw_with_nested(error);
  }
}
}  // namespace

void raise(const ClientError& error) { raise_with_source(error); }

// Returns an empty string for any code not listed, which status_text takes as the signal to fall
// back to the bare number.
std::string reason_phrase(std::uint16_t status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return {};
  }
}

std::string status_text(std::uint16_t status) {
  auto phrase = reason_phrase(status);
  // For example, 404 gives "404 Not Found", while 599 gives just "599".
  return phrase.empty() ? fmt::format("{}", status) : fmt::format("{} {}", status, phrase);
}

ApiError::ApiError(Kind kind, std::string text, ClientError client, std::string a, std::string b)
    : std::runtime_error(std::move(text)),
      kind_(kind),
      client_(std::move(client)),
      a_(std::move(a)),
      b_(std::move(b)) {}

namespace {
// Placeholder for the variants that wrap no ClientError.
ClientError none() { return ClientError::status(0, {}, {}); }
}  // namespace

ApiError ApiError::client(const ClientError& error) {
  // The client error's what() becomes the ApiError's text, and the whole client error is kept so
  // that raise can nest its source.
  return ApiError(Kind::Client, error.what(), error, {}, {});
}

ApiError ApiError::board_not_found(std::string board) {
  auto text = fmt::format("board '{}' not found", board);
  return ApiError(Kind::BoardNotFound, std::move(text), none(), std::move(board), {});
}

ApiError ApiError::sprint_not_found(std::string sprint, std::string board) {
  auto text = fmt::format("sprint '{}' not found on board '{}'", sprint, board);
  return ApiError(Kind::SprintNotFound, std::move(text), none(), std::move(sprint), std::move(board));
}

ApiError ApiError::invalid(std::string message) {
  // Copied first because message itself is moved into the first string field, which debug prints.
  std::string text = message;
  return ApiError(Kind::Invalid, std::move(text), none(), std::move(message), {});
}

std::string ApiError::debug() const {
  switch (kind_) {
    // Only the Client kind has a meaningful client_; the other kinds print their own string fields
    // a_ and b_.
    case Kind::Client: return fmt::format("Client({})", client_.debug());
    case Kind::BoardNotFound: return fmt::format("BoardNotFound({:?})", a_);
    case Kind::SprintNotFound: return fmt::format("SprintNotFound({:?}, {:?})", a_, b_);
    case Kind::Invalid: return fmt::format("Invalid({:?})", a_);
  }
  return {};
}

void raise(const ApiError& error) {
  const ClientError* client = error.client_error();
  // Works like raise(ClientError): with no client error, or a Status one, the ApiError is thrown
  // plainly; otherwise it is thrown with a SourceError nested inside.
  if (client == nullptr || client->kind() == ClientError::Kind::Status) throw error;
  try {
    throw SourceError(client->source());
  } catch (...) {
    std::throw_with_nested(error);
  }
}

}  // namespace tallow
