// Rows for the web service's tests written straight into its store, for
// test clients that cannot link the store:
//   serve-fixture DB account EMAIL ACCESS_TOKEN     prints the account id
//   serve-fixture DB instance ACCOUNT_ID BASE_URL YOUTRACK_TOKEN
// The instance token is sealed with MARROW_MASTER_KEY.
#include <cstdlib>
#include <iostream>
#include <string>

#include "gantry/crypto.hpp"
#include "gantry/db.hpp"
#include "gantry/instances.hpp"
#include "gantry/store.hpp"

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    std::cerr << "usage: serve-fixture DB (account EMAIL TOKEN | instance ACCOUNT_ID BASE_URL TOKEN)\n";
    return 2;
  }
  try {
    auto pool = gantry::db::open_with(std::string("sqlite://") + argv[1], gantry::instances::instance_migrations());
    const std::string what = argv[2];
    if (what == "account" && argc == 5) {
      if (!gantry::db::get_oauth_client(pool, "test-client"))
        gantry::db::insert_oauth_client(pool, "test-client", std::nullopt, "[]", std::nullopt, std::nullopt);
      const auto account = gantry::db::create_account(pool, argv[3], "phc", false);
      gantry::db::insert_access_token(pool, gantry::crypto::sha256_hex(argv[4]), "test-client", account.id,
                                      std::nullopt, gantry::db::now_unix() + 3600);
      std::cout << account.id << "\n";
      return 0;
    }
    if (what == "instance" && argc == 6) {
      const char* key = std::getenv("MARROW_MASTER_KEY");
      const auto crypto = gantry::crypto::decode_master_key("MARROW_MASTER_KEY", key ? key : "");
      gantry::instances::upsert_youtrack_instance(pool, std::stoll(argv[3]), argv[4], crypto.encrypt(argv[5]),
                                                  std::nullopt, gantry::db::now_unix());
      return 0;
    }
    std::cerr << "serve-fixture: unknown command\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "serve-fixture: " << e.what() << "\n";
    return 1;
  }
}
