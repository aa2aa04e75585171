# The YouTrack records, each with its descriptor, and their small operations.
vorn_library(tallow_model
  SOURCES src/model/link.cpp src/model/server.cpp src/model/timeline.cpp src/model/vcs.cpp
  PRIVATE_DEPS fmt::fmt platform_core
  DEPS tallow_json)

vorn_test(tallow_model_tests
  SOURCES tests/model_records_test.cpp tests/model_links_test.cpp tests/model_catalogue_test.cpp
  DEPS tallow_model)
