# Real games from the public test ROMs, translated. The interpreter-only machine of a game plays the
# game's input script once at build time and writes the entries it saw; the translated machine takes
# them as its side file, so the code reached through computed jumps is translated too. Without the
# ROMs no machine is built and the game's test reports itself skipped.
include_guard(GLOBAL)

set(OSSIVANE_GEOMETRIX_ROM ${OSSIVANE_TESTROMS_DIR}/games/geometrix.gbc)
if(EXISTS "${OSSIVANE_GEOMETRIX_ROM}")
  set(games_dir ${CMAKE_CURRENT_BINARY_DIR}/games)
  file(MAKE_DIRECTORY ${games_dir})
  ossivane_add_machine(machine_geometrix_interpreted ${OSSIVANE_GEOMETRIX_ROM} NO_TRANSLATION)
  add_executable(trace_geometrix ${CMAKE_SOURCE_DIR}/tests/games/trace_geometrix.cpp)
  target_include_directories(trace_geometrix PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(trace_geometrix PRIVATE "$<TARGET_OBJECTS:ossivane_differential>" machine_geometrix_interpreted)
  target_compile_options(trace_geometrix PRIVATE ${OSSIVANE_WARNINGS})
  set(geometrix_entries ${games_dir}/geometrix.entries)
  add_custom_command(
    OUTPUT ${geometrix_entries}
    COMMAND trace_geometrix ${geometrix_entries}
    DEPENDS trace_geometrix
    COMMENT "Tracing the entries of geometrix through its input script"
    VERBATIM)
  ossivane_add_machine(machine_geometrix ${OSSIVANE_GEOMETRIX_ROM} ENTRIES ${geometrix_entries})
  # The tester and the runtime link as objects ahead of the machine's layer, which resolves their
  # gb_dispatch.
  set(OSSIVANE_MACHINE_OF_games_geometrix_test machine_geometrix)
  set(OSSIVANE_TEST_LIBS_games_geometrix_test "$<TARGET_OBJECTS:ossivane_differential>;$<TARGET_OBJECTS:ossivane_runtime>")
endif()
