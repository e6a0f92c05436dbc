# velmora_module(<directory under src/> [DEPS <module directory or target>...])
#
# Makes one static library of the .cpp files directly in the directory (an
# interface library when it holds headers only) and declares what it builds
# on. A dependency is another module's directory ("platform/base") or an
# imported target ("OpenSSL::Crypto"). New files in the directory are picked
# up without editing any CMake file.
#
# The include path enforces the dependencies: a module's headers are reached
# through a directory of its own that shows only that module under its path
# in src/ (a symbolic link), so a module can include its own headers and its
# dependencies' and nothing else. A platform module that included a conf/ or
# web/ header would not compile.
#
# The modules' directories are recorded in the global property
# VELMORA_MODULES; velmora_modules_done() checks that no directory under
# src/ with sources is left out of a module.
function(velmora_module dir)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "DEPS")
  velmora_module_target(name ${dir})
  set(includeRoot ${CMAKE_CURRENT_BINARY_DIR}/modules/${name})
  get_filename_component(linkParent ${includeRoot}/${dir} DIRECTORY)
  file(MAKE_DIRECTORY ${linkParent})
  file(CREATE_LINK ${VELMORA_SRC_DIR}/${dir} ${includeRoot}/${dir} SYMBOLIC)

  set(deps)
  set(moduleDeps)
  foreach(dep IN LISTS arg_DEPS)
    if(dep MATCHES "::")
      list(APPEND deps ${dep})
    else()
      velmora_module_target(depName ${dep})
      list(APPEND deps ${depName})
      list(APPEND moduleDeps ${dep})
    endif()
  endforeach()

  file(GLOB sources CONFIGURE_DEPENDS ${VELMORA_SRC_DIR}/${dir}/*.cpp)
  if(sources)
    add_library(${name} STATIC ${sources})
    set(scope PUBLIC)
  else()
    add_library(${name} INTERFACE)
    set(scope INTERFACE)
  endif()
  target_include_directories(${name} ${scope} ${includeRoot})
  target_link_libraries(${name} ${scope} ${deps})
  set_property(TARGET ${name} PROPERTY VELMORA_MODULE_DEPS ${moduleDeps})
  set_property(GLOBAL APPEND PROPERTY VELMORA_MODULES ${dir})
endfunction()

# velmora_module_target(<out variable> <directory>): the target of a module,
# "platform/http" -> velmora_platform_http.
function(velmora_module_target out dir)
  string(REPLACE "/" "_" name "velmora_${dir}")
  set(${out} ${name} PARENT_SCOPE)
endfunction()

# velmora_module_sources(<out variable> <directory>): the .cpp files of a
# module and of every module it builds on, for a program that compiles them
# with options of its own (the tests' server built without sanitizers).
function(velmora_module_sources out dir)
  set(pending ${dir})
  set(seen)
  set(sources)
  while(pending)
    list(POP_FRONT pending current)
    if(current IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${current})
    velmora_module_target(target ${current})
    get_target_property(type ${target} TYPE)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(files ${target} SOURCES)
      list(APPEND sources ${files})
    endif()
    get_target_property(deps ${target} VELMORA_MODULE_DEPS)
    if(deps)
      list(APPEND pending ${deps})
    endif()
  endwhile()
  set(${out} ${sources} PARENT_SCOPE)
endfunction()

# velmora_modules_done(<aggregate target>): every module behind one
# interface target, for the tests and tools that use them all; and a stop
# when a directory with sources belongs to no module, since its files would
# otherwise be left out of every build without a word.
function(velmora_modules_done aggregate)
  get_property(modules GLOBAL PROPERTY VELMORA_MODULES)
  add_library(${aggregate} INTERFACE)
  foreach(dir IN LISTS modules)
    velmora_module_target(name ${dir})
    target_link_libraries(${aggregate} INTERFACE ${name})
  endforeach()
  file(GLOB_RECURSE all RELATIVE ${VELMORA_SRC_DIR} CONFIGURE_DEPENDS
    ${VELMORA_SRC_DIR}/*.cpp ${VELMORA_SRC_DIR}/*.hpp)
  foreach(file IN LISTS all)
    get_filename_component(dir ${file} DIRECTORY)
    if(dir MATCHES "^cmd(/|$)")
      continue()
    endif()
    if(NOT dir IN_LIST modules)
      message(FATAL_ERROR "src/${file} is in no module: add velmora_module(${dir} DEPS ...) to src/CMakeLists.txt")
    endif()
  endforeach()
endfunction()
