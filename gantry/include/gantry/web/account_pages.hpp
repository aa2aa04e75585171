// Sign-up, sign-in and sign-out, and the account page with its password
// change and deletion.
#pragma once

#include <cstdint>
#include <string>

#include "gantry/records.hpp"
#include "gantry/web/accounts.hpp"
#include "gantry/web/state.hpp"
#include "platform/http/router.hpp"

namespace gantry::web {

platform::http::Response login_page(std::uint16_t status, std::string error);
platform::http::Response signup_page(std::uint16_t status, std::string error);

// The account page of `account` with a notice or an error.
platform::http::Task<platform::http::Response> render_account(const AppState& state, const db::Account& account,
                                                              std::string notice, std::string error,
                                                              std::uint16_t status);

// The account page refusing a password form held back: by the back-off, or
// by the hashing queue.
platform::http::Task<platform::http::Response> held_back_page(const AppState& state, const db::Account& account,
                                                              const CheckedPassword& checked);

// GET/POST /signup, GET/POST /login, POST /logout, GET /account,
// POST /account/password, POST /account/delete.
void add_account_routes(platform::http::Router& router, const SharedState& state);

}  // namespace gantry::web
