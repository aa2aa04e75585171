# The REST operations, by resource: every src/api/*.cpp, and every
# tests/api_*_test.cpp against the fake YouTrack.
file(GLOB tallow_api_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/api/*.cpp)
vorn_library(tallow_api
  SOURCES ${tallow_api_sources}
  DEPS tallow_client tallow_model
  PRIVATE_DEPS fmt::fmt)

file(GLOB tallow_api_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/api_*_test.cpp)
vorn_test(tallow_api_tests
  SOURCES ${tallow_api_tests}
  DEPS tallow_api vorn_test_support)
