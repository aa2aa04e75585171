# The REST operations, by resource.
vorn_library(tallow_api
  SOURCES src/api/paging.cpp src/api/users.cpp src/api/agile.cpp
    src/api/single_get.cpp
  DEPS tallow_client tallow_model
  PRIVATE_DEPS fmt::fmt)

vorn_test(tallow_api_tests
  SOURCES tests/api_paging_test.cpp tests/api_users_test.cpp
  DEPS tallow_api vorn_test_support)
