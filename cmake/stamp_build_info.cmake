# Run at build time (cmake -P): writes OUTPUT from TEMPLATE with the commit
# read now, so the binary never bakes a commit older than its build. OUTPUT is
# rewritten, with a fresh build time, only when the commit or another baked
# value changed; otherwise it stays untouched and nothing relinks.
# In: SOURCE_DIR TEMPLATE OUTPUT PROJECT_VERSION VORN_TRAIN VORN_UPDATE_URL VORN_ASSET_NAME
execute_process(COMMAND git rev-parse --short=12 HEAD
                WORKING_DIRECTORY ${SOURCE_DIR}
                OUTPUT_VARIABLE VORN_COMMIT OUTPUT_STRIP_TRAILING_WHITESPACE
                ERROR_QUIET RESULT_VARIABLE commit_rc)
if(NOT commit_rc EQUAL 0 OR VORN_COMMIT STREQUAL "")
  set(VORN_COMMIT "000000000000")
endif()

# What the file says apart from the time: the template filled with a fixed time.
set(VORN_BUILD_TIME "@VORN_BUILD_TIME@")
file(READ ${TEMPLATE} template)
string(CONFIGURE "${template}" timeless @ONLY)
string(SHA256 key "${timeless}")

set(key_file ${OUTPUT}.key)
if(EXISTS ${OUTPUT} AND EXISTS ${key_file})
  file(READ ${key_file} old_key)
  if(old_key STREQUAL key)
    return()
  endif()
endif()

string(TIMESTAMP VORN_BUILD_TIME "%Y-%m-%dT%H:%M:%SZ" UTC)
string(CONFIGURE "${template}" content @ONLY)
file(WRITE ${OUTPUT}.tmp "${content}")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
file(WRITE ${key_file} "${key}")
