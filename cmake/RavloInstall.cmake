# The installed engine: libravlo.so with its SONAME, the public headers
# under include/ravlo/, ravlo.pc for pkg-config and the CMake package Ravlo
# (find_package(Ravlo) gives Ravlo::ravlo).
#
# Public headers. The repository's sources include each other by folder
# ("model/song.h"); a consumer should not need those folder names. So each
# public header is copied flat into BUILD/include/ravlo/ with every include
# of another public header rewritten to the installed form
# (#include <ravlo/song.h>), and <ravlo/ravlo.h> includes them all. A public
# header that includes an internal one stops the build with a message
# (cmake/RavloPublicHeader.cmake), so nothing internal leaks into the
# installed tree.
#
# The shared library is left out of the fuzz build: clang links the
# sanitizer and coverage runtimes into the fuzz programs only, so a shared
# library of instrumented objects cannot be linked with --no-undefined.

set(RAVLO_PUBLIC_HEADERS
  util/api.h
  util/editor_hooks.h
  util/file_output.h
  util/handle.h
  util/prefix.h
  util/log.h
  model/song.h
  model/song_file.h
  model/song_limits.h
  model/song_edit.h
  model/block_area.h
  model/block_edit.h
  model/transform.h
  model/listing.h
  model/song_compare.h
  midi/midi.h
  player/player.h
  smf/smf.h
  smf/smf_writer.h
  smf/smf_import.h
  capi/ravlo_c.h)

set(RAVLO_PUBLIC_INCLUDE_DIR ${PROJECT_BINARY_DIR}/include)
set(_ravlo_header_dir ${RAVLO_PUBLIC_INCLUDE_DIR}/ravlo)
list(JOIN RAVLO_PUBLIC_HEADERS "|" _ravlo_public_joined)
set(_ravlo_headers "")
set(_ravlo_umbrella "// Every public header of the Ravlo engine.\n#pragma once\n\n")
foreach(_h IN LISTS RAVLO_PUBLIC_HEADERS)
  get_filename_component(_name ${_h} NAME)
  add_custom_command(OUTPUT ${_ravlo_header_dir}/${_name}
    COMMAND ${CMAKE_COMMAND} -DIN=${PROJECT_SOURCE_DIR}/${_h} -DOUT=${_ravlo_header_dir}/${_name}
            -DPUBLIC=${_ravlo_public_joined} -P ${PROJECT_SOURCE_DIR}/cmake/RavloPublicHeader.cmake
    DEPENDS ${PROJECT_SOURCE_DIR}/${_h} ${PROJECT_SOURCE_DIR}/cmake/RavloPublicHeader.cmake
    COMMENT "Public header ravlo/${_name}"
    VERBATIM)
  list(APPEND _ravlo_headers ${_ravlo_header_dir}/${_name})
  if(NOT _name STREQUAL "api.h")
    string(APPEND _ravlo_umbrella "#include <ravlo/${_name}>\n")
  endif()
endforeach()
file(CONFIGURE OUTPUT ${_ravlo_header_dir}/ravlo.h CONTENT "${_ravlo_umbrella}")
list(APPEND _ravlo_headers ${_ravlo_header_dir}/ravlo.h)
add_custom_target(ravlo_public_headers ALL DEPENDS ${_ravlo_headers})

# The installed programs link libravlo.so and find it under their own prefix
# (an install RPATH relative to the program), so a fixed library fixes every
# program; the fuzz build, which has no shared library, links them statically.
#
# In the build folder the library is put where that same RPATH finds it from
# a program one folder down (tools/, app/): BUILD/lib/... beside
# BUILD/tools/. The programs are then built with their install RPATH and
# installed unchanged. A separate build-folder RPATH would be padded by CMake
# with a trailing ':' for the rewrite at install time, an empty entry that
# the dynamic loader reads as the current folder: every start-up of a built
# program would first look for each of its libraries in the caller's folder.
# The programs link with --as-needed (a library no symbol is taken from is
# not loaded at start-up) and the linker's optimisation of their hash tables.
#
#   ravlo_add_program(TARGET)   links the engine into the program and installs it
file(RELATIVE_PATH RAVLO_LIBDIR_FROM_BINDIR /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_LIBDIR})
get_filename_component(RAVLO_BUILD_LIBDIR ${PROJECT_BINARY_DIR}/bin/${RAVLO_LIBDIR_FROM_BINDIR} ABSOLUTE)
string(FIND "${RAVLO_BUILD_LIBDIR}/" "${PROJECT_BINARY_DIR}/" _ravlo_libdir_inside)
if(NOT _ravlo_libdir_inside EQUAL 0 OR RAVLO_BUILD_LIBDIR STREQUAL PROJECT_BINARY_DIR)
  set(RAVLO_BUILD_LIBDIR "")
endif()
function(ravlo_add_program target)
  target_link_options(${target} PRIVATE -Wl,--as-needed -Wl,-O1)
  if(TARGET ravlo_shared)
    target_link_libraries(${target} PRIVATE ravlo_shared)
    set_target_properties(${target} PROPERTIES RAVLO_SHARED_ENGINE ON)
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/${RAVLO_LIBDIR_FROM_BINDIR}")
    get_target_property(_out ${target} RUNTIME_OUTPUT_DIRECTORY)
    if(NOT _out)
      set(_out ${CMAKE_CURRENT_BINARY_DIR})
    endif()
    get_filename_component(_lib ${_out}/${RAVLO_LIBDIR_FROM_BINDIR} ABSOLUTE)
    if(RAVLO_BUILD_LIBDIR AND _lib STREQUAL RAVLO_BUILD_LIBDIR)
      set_target_properties(${target} PROPERTIES BUILD_WITH_INSTALL_RPATH ON)
    endif()
  else()
    target_link_libraries(${target} PRIVATE ravlo)
  endif()
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endfunction()

if(RAVLO_FUZZ)
  return()
endif()

# The SONAME carries the major version alone: libravlo.so.0.
set(RAVLO_SOVERSION ${PROJECT_VERSION_MAJOR})

add_library(ravlo_shared SHARED $<TARGET_OBJECTS:ravlo_objects>)
set_target_properties(ravlo_shared PROPERTIES
  OUTPUT_NAME ravlo
  EXPORT_NAME ravlo
  VERSION ${PROJECT_VERSION}
  SOVERSION ${RAVLO_SOVERSION}
  LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/ravlo.map)
if(RAVLO_BUILD_LIBDIR)
  set_target_properties(ravlo_shared PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${RAVLO_BUILD_LIBDIR})
endif()
# song_file.h includes libxml2's tree header, so libxml2 is part of the
# interface: found through pkg-config here, through CMake's FindLibXml2 by an
# installed package's consumer.
# libasound is not linked: the engine opens it with dlopen when it first
# talks to the sequencer (midi/alsa_library.cpp), so a program that never
# does (ravlo-render, ravlo-list) does not load it.
target_link_libraries(ravlo_shared
  PUBLIC "$<BUILD_INTERFACE:PkgConfig::LIBXML2>" "$<INSTALL_INTERFACE:LibXml2::LibXml2>"
  PRIVATE Threads::Threads ${CMAKE_DL_LIBS})
# Hidden visibility keeps the internal headers' symbols inside; the version
# script also keeps in the instantiations of the standard library's templates
# (std::thread's state, std::map's tree) that would otherwise be exported
# beside the engine's own names.
# The library's own calls of its exported functions are bound inside it
# (-Bsymbolic-functions: no program is meant to replace an engine function,
# the editor hooks go through their table), so they take no PLT entry and no
# lookup at their first call; --as-needed and -O1 as for the programs.
target_link_options(ravlo_shared PRIVATE -Wl,--no-undefined
  -Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/ravlo.map
  -Wl,-Bsymbolic-functions -Wl,--as-needed -Wl,-O1)
target_include_directories(ravlo_shared INTERFACE
  $<BUILD_INTERFACE:${RAVLO_PUBLIC_INCLUDE_DIR}>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
add_dependencies(ravlo_shared ravlo_public_headers)

install(TARGETS ravlo_shared EXPORT RavloTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${_ravlo_headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/ravlo)

set(_ravlo_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Ravlo)
install(EXPORT RavloTargets NAMESPACE Ravlo:: DESTINATION ${_ravlo_cmake_dir})
include(CMakePackageConfigHelpers)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/RavloConfig.cmake.in
  ${PROJECT_BINARY_DIR}/RavloConfig.cmake INSTALL_DESTINATION ${_ravlo_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/RavloConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/RavloConfig.cmake ${PROJECT_BINARY_DIR}/RavloConfigVersion.cmake
  DESTINATION ${_ravlo_cmake_dir})

# ravlo.pc finds the prefix from its own place, so an installed tree can move.
set(_ravlo_pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH RAVLO_PC_PREFIX_FROM_PCFILEDIR /${_ravlo_pc_dir} /)
string(REGEX REPLACE "/$" "" RAVLO_PC_PREFIX_FROM_PCFILEDIR "${RAVLO_PC_PREFIX_FROM_PCFILEDIR}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/ravlo.pc.in ${PROJECT_BINARY_DIR}/ravlo.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/ravlo.pc DESTINATION ${_ravlo_pc_dir})
