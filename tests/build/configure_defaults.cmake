# What a build configured the plain way carries, checked by configuring the
# project afresh (nothing is built). Run by ctest as
#   cmake -DSOURCE_DIR=<project> -DWORK_DIR=<scratch> -P configure_defaults.cmake
#
# - No build type given, single-config generator: RelWithDebInfo (optimised,
#   assertions off), as the README's `cmake -B build && cmake --install build`
#   route must ship.
# - The window's web inspector is on only with VANTREL_DEVELOPER_TOOLS, not
#   in a Debug build, and a build with it refuses to install.
# - A multi-config generator is left to choose per build.

function(fail what)
  message(FATAL_ERROR "${what}")
endfunction()

# Configures SOURCE_DIR into `dir` with the given arguments, in an
# environment without a default build type or generator of its own.
function(configure dir)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env --unset=CMAKE_BUILD_TYPE --unset=CMAKE_GENERATOR
      --unset=CMAKE_CONFIGURATION_TYPES
      ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${dir} ${ARGN}
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    fail("configuring ${dir} with '${ARGN}' failed:\n${output}")
  endif()
endfunction()

function(cached dir key out)
  file(STRINGS ${dir}/CMakeCache.txt line REGEX "^${key}:[A-Z]+=")
  string(REGEX REPLACE "^[^=]*=" "" value "${line}")
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# The program's compile command for the file that sets up its web view.
function(view_settings_command dir out)
  file(STRINGS ${dir}/compile_commands.json lines
    REGEX "\"command\": .*vantrel-tray\\.dir/webkitgtk/locked_down_view\\.cpp\\.o")
  list(LENGTH lines count)
  if(NOT count EQUAL 1)
    fail("expected one compile command of the program's locked_down_view.cpp in ${dir}, found ${count}")
  endif()
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

function(expect_inspector dir wanted)
  view_settings_command(${dir} command)
  if(NOT command MATCHES "-DVANTREL_DEVELOPER_TOOLS=${wanted}( |\")")
    fail("${dir}: expected VANTREL_DEVELOPER_TOOLS=${wanted} in: ${command}")
  endif()
endfunction()

set(single ${WORK_DIR}/single-config)
file(REMOVE_RECURSE ${WORK_DIR})

# Plain: no build type, no options.
configure(${single} -G "Unix Makefiles")
cached(${single} CMAKE_BUILD_TYPE type)
if(NOT type STREQUAL "RelWithDebInfo")
  fail("a plain configure gives build type '${type}', not RelWithDebInfo")
endif()
cached(${single} VANTREL_DEVELOPER_TOOLS tools)
if(tools)
  fail("VANTREL_DEVELOPER_TOOLS is '${tools}' by default")
endif()
expect_inspector(${single} 0)
view_settings_command(${single} command)
if(NOT command MATCHES "-DNDEBUG")
  fail("a plain configure builds with assertions: ${command}")
endif()

# A Debug build is no developer-tools build.
configure(${single} -DCMAKE_BUILD_TYPE=Debug)
cached(${single} CMAKE_BUILD_TYPE type)
if(NOT type STREQUAL "Debug")
  fail("a given build type is replaced by '${type}'")
endif()
expect_inspector(${single} 0)

# Developer tools on: the inspector opens, and installing is refused before
# anything is copied.
configure(${single} -DVANTREL_DEVELOPER_TOOLS=ON)
expect_inspector(${single} 1)
set(prefix ${WORK_DIR}/prefix)
execute_process(COMMAND ${CMAKE_COMMAND} --install ${single} --prefix ${prefix}
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(status EQUAL 0 OR NOT output MATCHES "cannot be installed")
  fail("installing a developer-tools build was not refused (status ${status}):\n${output}")
endif()
file(GLOB_RECURSE installed ${prefix}/*)
if(installed)
  fail("a refused install still copied: ${installed}")
endif()

# A multi-config generator keeps no build type of its own.
find_program(NINJA ninja)
if(NINJA)
  set(multi ${WORK_DIR}/multi-config)
  configure(${multi} -G "Ninja Multi-Config" -DVANTREL_WITH_SHELL=OFF)
  cached(${multi} CMAKE_BUILD_TYPE type)
  if(type)
    fail("a multi-config generator got the build type '${type}'")
  endif()
else()
  message(STATUS "ninja not found: the multi-config case is not run")
endif()

file(REMOVE_RECURSE ${WORK_DIR})
