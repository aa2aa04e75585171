# Build-time values (version, commit, build time, train, update URL, asset) are
# stamped by a build step rather than at configure time, so that a tree
# configured once still bakes the commit it is built at, and a build without
# changes relinks nothing.
set(VORN_STAMP_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/stamp_build_info.cmake)

# The files git rewrites when HEAD moves: HEAD names the branch or commit and
# logs/HEAD grows with every commit, reset and checkout. Loose refs are left
# out: git gc deletes them, and a missing dependency stops Ninja. Without a
# reflog the stamp step runs at every build (ALWAYS); outside a git tree the
# commit cannot change and nothing is needed.
function(vorn_git_head_files out)
  execute_process(COMMAND git rev-parse --path-format=absolute --git-path HEAD --git-path logs/HEAD
                  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                  OUTPUT_VARIABLE paths OUTPUT_STRIP_TRAILING_WHITESPACE
                  ERROR_QUIET RESULT_VARIABLE rc)
  set(files)
  if(rc EQUAL 0)
    string(REPLACE "\n" ";" paths "${paths}")
    set(files ${paths})
    foreach(path IN LISTS paths)
      if(NOT EXISTS ${path})
        set(files ALWAYS)
      endif()
    endforeach()
  endif()
  set(${out} ${files} PARENT_SCOPE)
endfunction()

# A static library TARGET of one source, TEMPLATE filled in at build time.
function(vorn_build_info target template)
  get_filename_component(template ${template} ABSOLUTE)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/build_info.cpp)
  vorn_git_head_files(git_files)
  set(always)
  if(git_files STREQUAL "ALWAYS")
    # Never written, so Ninja runs the step every time; the source stays untouched unless it changed.
    set(always ${CMAKE_CURRENT_BINARY_DIR}/build_info.always)
    set_source_files_properties(${always} PROPERTIES SYMBOLIC TRUE)
    set(git_files)
  endif()
  add_custom_command(
    OUTPUT ${output} ${always}
    COMMAND ${CMAKE_COMMAND}
            -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DTEMPLATE=${template} -DOUTPUT=${output}
            -DPROJECT_VERSION=${PROJECT_VERSION} -DVORN_TRAIN=${VORN_TRAIN} -DVORN_UPDATE_URL=${VORN_UPDATE_URL} -DVORN_ASSET_NAME=${VORN_ASSET_NAME}
            -P ${VORN_STAMP_SCRIPT}
    DEPENDS ${template} ${VORN_STAMP_SCRIPT} ${git_files}
    COMMENT "Stamping the build info"
    VERBATIM)
  add_library(${target} STATIC ${output})
  set_target_properties(${target} PROPERTIES UNITY_BUILD OFF)
endfunction()
