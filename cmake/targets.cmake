# Strict warnings on our own code only; third-party headers come in as system includes.
function(vorn_warnings target)
  # Designated initializers leave the other members at their defaults on purpose.
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror -Wno-missing-field-initializers)
  # GCC 12 misreads Asio's coroutine frame allocator as a new/delete mismatch.
  target_compile_options(${target} PRIVATE -Wno-mismatched-new-delete)
  # At -O3 GCC 12 inlines libstdc++'s string and tuple code far enough to raise
  # false restrict and array-bounds reports (GCC bugs 105329, 105651); they
  # stay visible as warnings there without failing the build.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-error=restrict -Wno-error=array-bounds)
  endif()
  if(VORN_SANITIZE)
    # GCC 12 reports false maybe-uninitialized warnings inside libstdc++ under ASan.
    target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized)
  endif()
  if(CMAKE_UNITY_BUILD)
    # A unity source includes the .cpp files, so GCC takes their anonymous
    # namespaces for a header's and warns about types that use them.
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# A library NAME with sources, public headers under include/, warnings on.
function(vorn_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  vorn_warnings(${name})
endfunction()

# A GoogleTest executable whose cases ctest discovers when it runs.
function(vorn_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT VORN_TESTS)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  vorn_warnings(${name})
  # A test file keeps its helpers in `namespace VORN_UNITY_ID`: anonymous on
  # its own, a namespace of that file's own when a unity build joins files.
  if(CMAKE_UNITY_BUILD)
    set_target_properties(${name} PROPERTIES UNITY_BUILD_UNIQUE_ID VORN_UNITY_ID)
  else()
    target_compile_definitions(${name} PRIVATE VORN_UNITY_ID=)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
endfunction()
