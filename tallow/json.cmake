# The pull reader over JSON text and the record descriptors.
vorn_library(tallow_json
  SOURCES src/json/reader.cpp src/json/record.cpp src/json/schema.cpp src/json/json_text.cpp
  DEPS nlohmann_json::nlohmann_json platform_core
  PRIVATE_DEPS fmt::fmt)

vorn_test(tallow_json_tests
  SOURCES tests/json_reader_test.cpp tests/json_text_test.cpp
  DEPS tallow_json)
