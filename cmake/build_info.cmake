# Build-time values (version, commit, build time, train, update URL) are
# stamped by a build step rather than at configure time, so that a tree
# configured once still bakes the commit it is built at, and a build without
# changes relinks nothing.
set(VORN_STAMP_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/stamp_build_info.cmake)

# The files git rewrites when HEAD moves (checkout, commit, reset): the stamp
# step runs again only when one of them changes.
function(vorn_git_head_files out)
  set(files)
  execute_process(COMMAND git symbolic-ref -q HEAD
                  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                  OUTPUT_VARIABLE ref OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  set(args --git-path HEAD --git-path logs/HEAD --git-path packed-refs)
  if(ref)
    list(APPEND args --git-path ${ref})
  endif()
  execute_process(COMMAND git rev-parse --path-format=absolute ${args}
                  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                  OUTPUT_VARIABLE paths OUTPUT_STRIP_TRAILING_WHITESPACE
                  ERROR_QUIET RESULT_VARIABLE rc)
  if(rc EQUAL 0)
    string(REPLACE "\n" ";" paths "${paths}")
    foreach(path IN LISTS paths)
      if(EXISTS ${path})
        list(APPEND files ${path})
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
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND}
            -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DTEMPLATE=${template} -DOUTPUT=${output}
            -DPROJECT_VERSION=${PROJECT_VERSION} -DVORN_TRAIN=${VORN_TRAIN} -DVORN_UPDATE_URL=${VORN_UPDATE_URL}
            -P ${VORN_STAMP_SCRIPT}
    DEPENDS ${template} ${VORN_STAMP_SCRIPT} ${git_files}
    COMMENT "Stamping the build info"
    VERBATIM)
  add_library(${target} STATIC ${output})
endfunction()
