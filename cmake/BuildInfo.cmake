# The build texts: the release version (debian/changelog's first entry,
# unless the package build gives its own), the source revision when git
# knows it, and the moment of the build. The start-up line shows the
# revision, or the release when there is none (a source tarball).
find_package(Git QUIET)
set(VELMORA_RELEASE_VERSION "" CACHE STRING "the release version; empty: debian/changelog's")
set(VELMORA_BUILD_RELEASE "${VELMORA_RELEASE_VERSION}")
if(VELMORA_BUILD_RELEASE STREQUAL "")
  file(STRINGS ${CMAKE_SOURCE_DIR}/debian/changelog _first LIMIT_COUNT 1)
  string(REGEX MATCH "^[^ ]+ \\(([^)]+)\\)" _matched "${_first}")
  set(VELMORA_BUILD_RELEASE "${CMAKE_MATCH_1}")
endif()
if(VELMORA_BUILD_RELEASE STREQUAL "")
  message(FATAL_ERROR "no release version: debian/changelog's first line names none")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/debian/changelog)
set(VELMORA_BUILD_REVISION "")
if(GIT_FOUND AND EXISTS ${CMAKE_SOURCE_DIR}/.git)
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${CMAKE_SOURCE_DIR} rev-parse --short=12 HEAD
    OUTPUT_VARIABLE _rev OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE _rc)
  if(_rc EQUAL 0 AND NOT _rev STREQUAL "")
    set(VELMORA_BUILD_REVISION "${_rev}")
  endif()
endif()
set(VELMORA_BUILD_VERSION "${VELMORA_BUILD_REVISION}")
if(VELMORA_BUILD_VERSION STREQUAL "")
  set(VELMORA_BUILD_VERSION "${VELMORA_BUILD_RELEASE}")
endif()
string(TIMESTAMP VELMORA_BUILD_DATE "%Y-%m-%dT%H:%M:%SZ" UTC)
configure_file(${CMAKE_SOURCE_DIR}/src/cmd/velmora/build-info.cpp.in
  ${CMAKE_BINARY_DIR}/generated/build-info.cpp @ONLY)
add_library(velmora_buildinfo STATIC ${CMAKE_BINARY_DIR}/generated/build-info.cpp
  ${CMAKE_SOURCE_DIR}/src/cmd/velmora/version-text.cpp)
target_include_directories(velmora_buildinfo PUBLIC ${CMAKE_SOURCE_DIR}/src)
