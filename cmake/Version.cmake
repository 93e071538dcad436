# The commit the sources are configured from goes into base/version.h in the
# build tree (target `version`); outside a git checkout it is SOURCE_COMMIT,
# which a build from exported sources (the container image) sets, else
# "unknown". Configure runs again when HEAD moves, so the commit stays that of
# the sources built.
set(SOURCE_COMMIT "" CACHE STRING "The commit to report when the sources are not in git")
find_package(Git QUIET)
set(MODEL_CLASSIFICATION_COMMIT unknown)
if(SOURCE_COMMIT)
  set(MODEL_CLASSIFICATION_COMMIT ${SOURCE_COMMIT})
endif()
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --short=12 HEAD
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    OUTPUT_VARIABLE head RESULT_VARIABLE head_status OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --absolute-git-dir
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    OUTPUT_VARIABLE git_dir RESULT_VARIABLE dir_status OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  # Only the project's own repository counts, not one that merely encloses
  # an unpacked source tree.
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --show-toplevel
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    OUTPUT_VARIABLE top RESULT_VARIABLE top_status OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(head_status EQUAL 0 AND dir_status EQUAL 0 AND top_status EQUAL 0)
    file(REAL_PATH "${top}" top)
    file(REAL_PATH "${PROJECT_SOURCE_DIR}" source_dir)
    if(top STREQUAL source_dir)
      set(MODEL_CLASSIFICATION_COMMIT ${head})
      # logs/HEAD changes on every commit, checkout and reset.
      foreach(moved HEAD logs/HEAD)
        if(EXISTS ${git_dir}/${moved})
          set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${git_dir}/${moved})
        endif()
      endforeach()
    endif()
  endif()
endif()

configure_file(${PROJECT_SOURCE_DIR}/base/version.h.in ${PROJECT_BINARY_DIR}/version/base/version.h @ONLY)
add_library(version INTERFACE)
target_include_directories(version INTERFACE ${PROJECT_BINARY_DIR}/version)
