// Records read from the current row of a statement, by column name.
#pragma once

#include <SQLiteCpp/Statement.h>

#include "gantry/records.hpp"

namespace gantry::db::detail {

Account read_account(SQLite::Statement& row);
AccessToken read_access_token(SQLite::Statement& row);
RefreshToken read_refresh_token(SQLite::Statement& row);
AuthorizationCode read_authorization_code(SQLite::Statement& row);
OAuthClient read_oauth_client(SQLite::Statement& row);
Setting read_setting(SQLite::Statement& row);
AdminAccountRow read_admin_account_row(SQLite::Statement& row);

}  // namespace gantry::db::detail
