# Benchmark helpers.
#
#   ravlo_add_player_bench(NAME a.cpp [b.cpp ...])
#
# A benchmark that runs ravlo-player and ravlo-render as processes in the
# test guest, through the tests' process and settings helpers
# (tests/app/player_process.cpp, settings_session.cpp). It knows the source
# folder and both programs' paths, and is built only when the tests are.
function(ravlo_add_player_bench name)
  if(NOT (TARGET ravlo_test_support AND TARGET ravlo-player AND TARGET ravlo-render))
    return()
  endif()
  add_executable(${name} ${ARGN}
    ${PROJECT_SOURCE_DIR}/tests/app/player_process.cpp
    ${PROJECT_SOURCE_DIR}/tests/app/settings_session.cpp)
  target_link_libraries(${name} PRIVATE ravlo_test_support ravlo)
  target_compile_definitions(${name} PRIVATE
    RAVLO_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    RAVLO_PLAYER="$<TARGET_FILE:ravlo-player>"
    RAVLO_RENDER="$<TARGET_FILE:ravlo-render>")
  add_dependencies(${name} ravlo-player ravlo-render)
endfunction()
