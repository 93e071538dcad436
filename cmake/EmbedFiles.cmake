# embed_files(SOURCE_VAR HEADER header NAMESPACE ns COMMENT text FILES entries...):
# a source, generated at build time by cmake/embed_files.cmake, that holds
# each file of FILES as bytes and the table FindAsset searches, declared by
# HEADER in namespace NAMESPACE. Each entry is "name|media type|path" (text
# types get "; charset=utf-8"); the source's path goes into SOURCE_VAR, to be
# compiled into a library, and it is written again when a file changes.
function(embed_files source_var)
  cmake_parse_arguments(ARG "" "HEADER;NAMESPACE;COMMENT" "FILES" ${ARGN})
  set(paths "")
  foreach(entry IN LISTS ARG_FILES)
    string(REPLACE "|" ";" fields "${entry}")
    list(GET fields 2 file)
    list(APPEND paths "${file}")
  endforeach()
  # The list goes to the script in a file: a list on a command line would be
  # split at its semicolons by the shell.
  set(manifest ${CMAKE_CURRENT_BINARY_DIR}/${ARG_NAMESPACE}_embedded_manifest.cmake)
  file(CONFIGURE OUTPUT ${manifest} CONTENT "set(ASSETS \"@ARG_FILES@\")\n" @ONLY)
  set(source ${CMAKE_CURRENT_BINARY_DIR}/${ARG_NAMESPACE}_embedded.cc)
  set(script ${PROJECT_SOURCE_DIR}/cmake/embed_files.cmake)
  add_custom_command(
    OUTPUT ${source}
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${source} -DMANIFEST=${manifest} -DHEADER=${ARG_HEADER}
      -DNAMESPACE=${ARG_NAMESPACE} -P ${script}
    DEPENDS ${paths} ${manifest} ${script}
    COMMENT "${ARG_COMMENT}"
    VERBATIM)
  set(${source_var} ${source} PARENT_SCOPE)
endfunction()
