// The settings of the stdio server: the one YouTrack instance it talks to.
#pragma once

#include <exception>
#include <string>

#include "platform/secret.hpp"

namespace marrow::config {

class Config {
 public:
  // Both texts are kept as passed; the base URL must parse as an absolute
  // URL, else throws "YouTrack base URL is not a valid URL: <url>" over the
  // parser's message.
  static Config create(std::string base_url, platform::Secret token);

  const std::string& base_url() const { return base_url_; }
  const platform::Secret& token() const { return token_; }

 private:
  Config(std::string base_url, platform::Secret token) : base_url_(std::move(base_url)), token_(std::move(token)) {}
  std::string base_url_;
  platform::Secret token_;
};

// True when the handshake failed because the input ended before the
// client's initialize request arrived.
bool is_initialize_eof(const std::exception& handshake_error);

}  // namespace marrow::config
