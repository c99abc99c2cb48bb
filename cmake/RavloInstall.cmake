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
#   ravlo_add_program(TARGET)   links the engine into the program and installs it
function(ravlo_add_program target)
  if(TARGET ravlo_shared)
    target_link_libraries(${target} PRIVATE ravlo_shared)
    file(RELATIVE_PATH _libdir_from_bindir /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_LIBDIR})
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/${_libdir_from_bindir}")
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
# song_file.h includes libxml2's tree header, so libxml2 is part of the
# interface: found through pkg-config here, through CMake's FindLibXml2 by an
# installed package's consumer.
target_link_libraries(ravlo_shared
  PUBLIC "$<BUILD_INTERFACE:PkgConfig::LIBXML2>" "$<INSTALL_INTERFACE:LibXml2::LibXml2>"
  PRIVATE PkgConfig::ALSA Threads::Threads)
# Hidden visibility keeps the internal headers' symbols inside; the version
# script also keeps in the instantiations of the standard library's templates
# (std::thread's state, std::map's tree) that would otherwise be exported
# beside the engine's own names.
target_link_options(ravlo_shared PRIVATE -Wl,--no-undefined
  -Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/ravlo.map)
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
