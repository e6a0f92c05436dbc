# The build texts shown in the start-up line: the source revision and the
# moment of the build. Without git (a source tarball) they say so plainly.
find_package(Git QUIET)
set(VELMORA_BUILD_VERSION "unknown")
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${CMAKE_SOURCE_DIR} rev-parse --short=12 HEAD
    OUTPUT_VARIABLE _rev OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE _rc)
  if(_rc EQUAL 0 AND NOT _rev STREQUAL "")
    set(VELMORA_BUILD_VERSION "${_rev}")
  endif()
endif()
string(TIMESTAMP VELMORA_BUILD_DATE "%Y-%m-%dT%H:%M:%SZ" UTC)
configure_file(${CMAKE_SOURCE_DIR}/src/cmd/velmora/build-info.cpp.in
  ${CMAKE_BINARY_DIR}/generated/build-info.cpp @ONLY)
add_library(velmora_buildinfo STATIC ${CMAKE_BINARY_DIR}/generated/build-info.cpp)
target_include_directories(velmora_buildinfo PUBLIC ${CMAKE_SOURCE_DIR}/src)
