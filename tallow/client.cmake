# The HTTP client, its errors and the pure helpers of the client library.
vorn_library(tallow_client
  SOURCES src/client.cpp src/errors.cpp src/query.cpp src/output.cpp src/duration.cpp
          src/sprint_resolution.cpp src/project_access.cpp
  DEPS platform_core platform_log platform_os tallow_json tallow_model fmt::fmt nlohmann_json::nlohmann_json
  PRIVATE_DEPS ICU::uc)
# libcurl is loaded at run time: its headers only, never its library.
target_include_directories(tallow_client PRIVATE ${CURL_INCLUDE_DIRS})

vorn_test(tallow_client_tests
  SOURCES tests/client_http_test.cpp tests/client_limits_test.cpp tests/client_url_test.cpp tests/client_errors_test.cpp tests/helpers_text_test.cpp
          tests/helpers_records_test.cpp
  DEPS tallow_client tallow_api vorn_test_support)
