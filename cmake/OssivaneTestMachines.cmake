# Machines made from the public test ROMs when they are present, and from the small images that
# tests/generated/make_test_images.cpp writes. A test named in OSSIVANE_MACHINE_OF_<test> links that
# machine instead of the stand-in dispatcher; without the ROMs it builds without one and skips itself.
include(GoogleTest)

# The dispatcher's own test wants a layer with nothing translated.
set(OSSIVANE_TEST_MACHINE_ROMS
  "machine_01_special|blargg/cpu_instrs/individual/01-special.gb|dispatch_machine_test")

foreach(entry ${OSSIVANE_TEST_MACHINE_ROMS})
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 machine)
  list(GET fields 1 rom)
  list(GET fields 2 test)
  if(EXISTS "${OSSIVANE_TESTROMS_DIR}/${rom}")
    ossivane_add_machine(${machine} "${OSSIVANE_TESTROMS_DIR}/${rom}" NO_TRANSLATION)
    set(OSSIVANE_MACHINE_OF_${test} ${machine})
  endif()
endforeach()

# The generated test images.
set(OSSIVANE_TEST_IMAGES ${CMAKE_CURRENT_BINARY_DIR}/test_images)
add_executable(ossivane_make_test_images ${CMAKE_SOURCE_DIR}/tests/generated/make_test_images.cpp)
target_include_directories(ossivane_make_test_images PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_options(ossivane_make_test_images PRIVATE ${OSSIVANE_WARNINGS})
add_custom_command(
  OUTPUT ${OSSIVANE_TEST_IMAGES}/opcodes.gb ${OSSIVANE_TEST_IMAGES}/tail_loop.gb ${OSSIVANE_TEST_IMAGES}/tail_loop.entries
  COMMAND ${CMAKE_COMMAND} -E make_directory ${OSSIVANE_TEST_IMAGES}
  COMMAND ossivane_make_test_images ${OSSIVANE_TEST_IMAGES}
  DEPENDS ossivane_make_test_images
  COMMENT "Writing the generated-code test images"
  VERBATIM)
ossivane_add_machine(machine_opcodes ${OSSIVANE_TEST_IMAGES}/opcodes.gb SHARDS 2)
ossivane_add_machine(machine_tail_loop ${OSSIVANE_TEST_IMAGES}/tail_loop.gb SHARDS 2
  ENTRIES ${OSSIVANE_TEST_IMAGES}/tail_loop.entries)
set(OSSIVANE_MACHINE_OF_generated_tail_jump_test machine_tail_loop)

# Equivalence of every translated boundary with the interpreter, one executable per machine.
function(ossivane_add_equivalence_test machine)
  set(target generated_equivalence_${machine})
  add_executable(${target} ${CMAKE_SOURCE_DIR}/tests/generated/equivalence.cpp)
  target_link_libraries(${target} PRIVATE ${machine} ossivane_test_support GTest::gtest GTest::gtest_main)
  target_compile_options(${target} PRIVATE ${OSSIVANE_WARNINGS})
  target_compile_definitions(${target} PRIVATE OSSIVANE_MANIFEST="${${machine}_MANIFEST}")
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 900)
endfunction()
ossivane_add_equivalence_test(machine_opcodes)

# The public CPU and timing ROMs, built without translations and with them. The interpreter-only
# run of each ROM writes the entries it saw, which the translated build takes as its side file;
# the two runs must print the same serial verdict and leave the same screen.
set(OSSIVANE_BLARGG_ROMS
  "cpu_01|cpu_instrs/individual/01-special.gb|600"
  "cpu_02|cpu_instrs/individual/02-interrupts.gb|300"
  "cpu_03|cpu_instrs/individual/03-op_sp_hl.gb|600"
  "cpu_04|cpu_instrs/individual/04-op_r_imm.gb|600"
  "cpu_05|cpu_instrs/individual/05-op_rp.gb|600"
  "cpu_06|cpu_instrs/individual/06-ld_r_r.gb|300"
  "cpu_07|cpu_instrs/individual/07-jr_jp_call_ret_rst.gb|300"
  "cpu_08|cpu_instrs/individual/08-misc_instrs.gb|300"
  "cpu_09|cpu_instrs/individual/09-op_r_r.gb|1200"
  "cpu_10|cpu_instrs/individual/10-bit_ops.gb|1500"
  "cpu_11|cpu_instrs/individual/11-op_a_hl.gb|1800"
  "cpu_all|cpu_instrs/cpu_instrs.gb|3600"
  "instr_timing|instr_timing/instr_timing.gb|300"
  "mem_01|mem_timing/individual/01-read_timing.gb|300"
  "mem_02|mem_timing/individual/02-write_timing.gb|300"
  "mem_03|mem_timing/individual/03-modify_timing.gb|300"
  "halt_bug|halt_bug.gb|180")
set(OSSIVANE_BLARGG_RESULTS ${CMAKE_CURRENT_BINARY_DIR}/blargg_results)
file(MAKE_DIRECTORY ${OSSIVANE_BLARGG_RESULTS})

foreach(entry ${OSSIVANE_BLARGG_ROMS})
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 name)
  list(GET fields 1 rom)
  list(GET fields 2 frames)
  set(rom_path ${OSSIVANE_TESTROMS_DIR}/blargg/${rom})
  if(NOT EXISTS "${rom_path}")
    continue()
  endif()
  set(results ${OSSIVANE_BLARGG_RESULTS}/${name})
  ossivane_add_machine(blargg_${name}_interp ${rom_path} NO_TRANSLATION)
  ossivane_add_rom_runner(run_blargg_${name}_interp blargg_${name}_interp)
  ossivane_trace_entries(run_blargg_${name}_interp ${frames} ${results}.entries ${rom})
  ossivane_add_machine(blargg_${name} ${rom_path} ENTRIES ${results}.entries)
  ossivane_add_rom_runner(run_blargg_${name} blargg_${name})

  set(verdict "Passed")
  if(name STREQUAL "halt_bug")
    set(verdict "screen: ")  # reports on the screen only
  endif()
  add_test(NAME generated_blargg_${name}_interpreted
    COMMAND run_blargg_${name}_interp ${frames} --summary-out ${results}.interpreted.txt)
  add_test(NAME generated_blargg_${name}_translated
    COMMAND run_blargg_${name} ${frames} --summary-out ${results}.translated.txt)
  add_test(NAME generated_blargg_${name}_same_verdict_and_screen
    COMMAND ${CMAKE_COMMAND} -E compare_files ${results}.interpreted.txt ${results}.translated.txt)
  set_tests_properties(generated_blargg_${name}_interpreted generated_blargg_${name}_translated PROPERTIES
    PASS_REGULAR_EXPRESSION "${verdict}" FAIL_REGULAR_EXPRESSION "Failed" TIMEOUT 900
    FIXTURES_SETUP blargg_${name})
  set_tests_properties(generated_blargg_${name}_same_verdict_and_screen PROPERTIES FIXTURES_REQUIRED blargg_${name})
endforeach()

# The built-in cartridge's machines (machine_cartridge, machine_cartridge_interpreted) come from the
# top level, beside the program.
if(TARGET machine_cartridge)
  ossivane_add_rom_runner(run_cartridge machine_cartridge)
  # The attract mode with and without the exact tick shortcuts (multi-step halted ticks, a PPU that
  # falls behind between its events), compared after every frame.
  set(OSSIVANE_MACHINE_OF_generated_tick_shortcuts_cartridge_test machine_cartridge)
  set(OSSIVANE_TEST_LIBS_generated_tick_shortcuts_cartridge_test "$<TARGET_OBJECTS:ossivane_runtime>")
  # The attract mode in the differential tester, translated machine against the interpreter.
  # The tester and the runtime link as objects ahead of the machine's layer, which resolves their gb_dispatch.
  set(OSSIVANE_MACHINE_OF_generated_cartridge_differential_test machine_cartridge)
  set(OSSIVANE_TEST_LIBS_generated_cartridge_differential_test
    "$<TARGET_OBJECTS:ossivane_differential>;$<TARGET_OBJECTS:ossivane_runtime>")
else()
  set(OSSIVANE_TEST_LIBS_generated_cartridge_differential_test ossivane_differential)
endif()

# The same boundary-by-boundary equivalence for the largest public ROM and the built-in cartridge.
if(TARGET blargg_cpu_all)
  ossivane_add_equivalence_test(blargg_cpu_all)
endif()
if(TARGET machine_cartridge)
  ossivane_add_equivalence_test(machine_cartridge)
endif()
