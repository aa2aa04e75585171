# The YouTrack records, each with its descriptor, and their small operations.
vorn_library(tallow_model
  SOURCES src/model/server.cpp
  DEPS tallow_json)

vorn_test(tallow_model_tests
  SOURCES tests/model_records_test.cpp
  DEPS tallow_model)
