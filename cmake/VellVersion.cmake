# Version text and build identifier built into the program.
set(VELL_APP_VERSION "${PROJECT_VERSION}")
set(VELL_BUILD_ID "00000000")
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --short=8 HEAD
                  WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}"
                  OUTPUT_VARIABLE _vell_rev OUTPUT_STRIP_TRAILING_WHITESPACE
                  ERROR_QUIET RESULT_VARIABLE _vell_rc)
  if(_vell_rc EQUAL 0 AND _vell_rev MATCHES "^[0-9a-f]+$")
    string(SUBSTRING "${_vell_rev}" 0 8 VELL_BUILD_ID)
  endif()
endif()
configure_file("${CMAKE_CURRENT_LIST_DIR}/build_info.h.in"
               "${CMAKE_BINARY_DIR}/generated/build_info.h" @ONLY)
