# The public test ROMs as conformance cases. Each ROM becomes a machine of its own with every
# address in the interpreter, and a test executable built from tests/conformance/rom_case.cpp with
# the ROM's name, path, kind and budget as compile definitions, linked with the shared checks.
# Each model that the ROM's name applies to is one CTest case, <case>_dmg or <case>_cgb. Without
# the ROMs every case is still listed, and reports itself skipped with the ROM it misses.
include_guard(GLOBAL)

# kind|path under the test ROMs|frame budget|reference screen or -
set(OSSIVANE_CONFORMANCE_ROMS
  "kBreakpointScreen|acid2/dmg-acid2.gb|120|acid2/dmg-acid2.png")
foreach(rom
    add_sp_e_timing bits/mem_oam bits/reg_f bits/unused_hwio-GS boot_div-S boot_div-dmg0
    boot_div-dmgABCmgb boot_div2-S boot_hwio-S boot_hwio-dmg0 boot_hwio-dmgABCmgb boot_regs-dmg0
    boot_regs-dmgABC boot_regs-mgb boot_regs-sgb boot_regs-sgb2 call_cc_timing call_cc_timing2
    call_timing call_timing2 di_timing-GS div_timing ei_sequence ei_timing halt_ime0_ei
    halt_ime0_nointr_timing halt_ime1_timing halt_ime1_timing2-GS if_ie_registers instr/daa
    interrupts/ie_push intr_timing jp_cc_timing jp_timing ld_hl_sp_e_timing oam_dma_restart
    oam_dma_start oam_dma_timing pop_timing push_timing rapid_di_ei ret_cc_timing ret_timing
    reti_intr_timing reti_timing rst_timing serial/boot_sclk_align-dmgABCmgb timer/div_write
    timer/rapid_toggle timer/tim00 timer/tim00_div_trigger timer/tim01 timer/tim01_div_trigger
    timer/tim10 timer/tim10_div_trigger timer/tim11 timer/tim11_div_trigger timer/tima_reload
    timer/tima_write_reloading timer/tma_write_reloading)
  list(APPEND OSSIVANE_CONFORMANCE_ROMS "kBreakpoint|mooneye/acceptance/${rom}.gb|1200|-")
endforeach()
foreach(rom
    mbc1/bits_bank1 mbc1/bits_bank2 mbc1/bits_mode mbc1/bits_ramg mbc1/multicart_rom_8Mb
    mbc1/ram_256kb mbc1/ram_64kb mbc1/rom_16Mb mbc1/rom_1Mb mbc1/rom_2Mb mbc1/rom_4Mb
    mbc1/rom_512kb mbc1/rom_8Mb mbc2/bits_ramg mbc2/bits_romb mbc2/bits_unused mbc2/ram
    mbc2/rom_1Mb mbc2/rom_2Mb mbc2/rom_512kb mbc5/rom_16Mb mbc5/rom_1Mb mbc5/rom_2Mb
    mbc5/rom_4Mb mbc5/rom_512kb mbc5/rom_8Mb)
  list(APPEND OSSIVANE_CONFORMANCE_ROMS "kBreakpoint|mooneye/emulator-only/${rom}.gb|1200|-")
endforeach()
# The CPU and timing ROMs, with the combined ones' and halt_bug's reference screens.
list(APPEND OSSIVANE_CONFORMANCE_ROMS
  "kSerial|blargg/cpu_instrs/individual/01-special.gb|4500|-"
  "kSerial|blargg/cpu_instrs/individual/02-interrupts.gb|4500|-"
  "kSerial|blargg/cpu_instrs/individual/03-op_sp_hl.gb|4500|-"
  "kSerial|blargg/cpu_instrs/individual/04-op_r_imm.gb|4500|-"
  "kSerial|blargg/cpu_instrs/individual/05-op_rp.gb|4500|-"
  "kSerial|blargg/cpu_instrs/individual/06-ld_r_r.gb|4500|-"
  "kSerial|blargg/cpu_instrs/individual/07-jr_jp_call_ret_rst.gb|4500|-"
  "kSerial|blargg/cpu_instrs/individual/08-misc_instrs.gb|4500|-"
  "kSerial|blargg/cpu_instrs/individual/09-op_r_r.gb|4500|-"
  "kSerial|blargg/cpu_instrs/individual/10-bit_ops.gb|4500|-"
  "kSerial|blargg/cpu_instrs/individual/11-op_a_hl.gb|4500|-"
  "kSerial|blargg/cpu_instrs/cpu_instrs.gb|4500|blargg/expected/cpu_instrs-dmg-cgb.png"
  "kSerial|blargg/instr_timing/instr_timing.gb|4500|blargg/expected/instr_timing-dmg-cgb.png"
  "kSerial|blargg/mem_timing/individual/01-read_timing.gb|4500|-"
  "kSerial|blargg/mem_timing/individual/02-write_timing.gb|4500|-"
  "kSerial|blargg/mem_timing/individual/03-modify_timing.gb|4500|-"
  "kSerial|blargg/mem_timing/mem_timing.gb|4500|blargg/expected/mem_timing-dmg-cgb.png"
  "kScreen|blargg/halt_bug.gb|180|blargg/expected/halt_bug-dmg-cgb.png")
# The sound ROMs report at $A000; the combined ones and test 07 give no verdict within their budget.
# interrupt_time reports on its screen, final after about 30 frames.
list(APPEND OSSIVANE_CONFORMANCE_ROMS
  "kCartridgeRam|blargg/dmg_sound/dmg_sound.gb|4800|-"
  "kCartridgeRam|blargg/cgb_sound/cgb_sound.gb|4800|-"
  "kScreenRecorded|blargg/interrupt_time/interrupt_time.gb|120|-")
foreach(folder dmg_sound cgb_sound)
  foreach(rom
      "01-registers" "02-len ctr" "03-trigger" "04-sweep" "05-sweep details" "06-overflow on trigger"
      "07-len sweep period sync" "08-len ctr during power" "09-wave read while on" "10-wave trigger while on"
      "11-regs after power")
    list(APPEND OSSIVANE_CONFORMANCE_ROMS "kCartridgeRam|blargg/${folder}/rom_singles/${rom}.gb|1200|-")
  endforeach()
endforeach()
list(APPEND OSSIVANE_CONFORMANCE_ROMS
  "kCartridgeRam|blargg/dmg_sound/rom_singles/12-wave write while on.gb|1200|-"
  "kCartridgeRam|blargg/cgb_sound/rom_singles/12-wave.gb|1200|-")

# The models a ROM's name applies to. The acceptance suite's suffix names the models it was
# verified on: none is every model, -C the colour model, -GS and any -dmgABC... the monochrome
# model this machine is; -dmg0, -mgb, -sgb, -sgb2 and -S are other models, so none applies.
# dmg-acid2 and the monochrome sound ROMs check the monochrome model, the colour sound ROMs and
# interrupt_time the colour model; the CPU ROMs run on both models.
function(ossivane_rom_models path out)
  get_filename_component(name "${path}" NAME_WE)
  if(path MATCHES "^(acid2|blargg/dmg_sound)/")
    set(models dmg)
  elseif(path MATCHES "^blargg/(cgb_sound|interrupt_time)/")
    set(models cgb)
  elseif(NOT path MATCHES "^mooneye/" OR NOT name MATCHES "-([A-Za-z0-9]+)$")
    set(models dmg cgb)
  elseif(CMAKE_MATCH_1 STREQUAL "C")
    set(models cgb)
  elseif(CMAKE_MATCH_1 STREQUAL "GS" OR CMAKE_MATCH_1 MATCHES "^dmgABC")
    set(models dmg)
  else()
    set(models "")
  endif()
  set(${out} "${models}" PARENT_SCOPE)
endfunction()

# The harness's own test runs small images on the stand-in dispatcher.
set(OSSIVANE_TEST_LIBS_conformance_harness_test ossivane_rom_harness)

# The run of one image with every shortcut off against every one on, and the comparison of what a
# save state holds of two machines (through the save state's own capture, whose objects its users
# link ahead of a machine's layer).
add_library(ossivane_shortcut_run OBJECT ${CMAKE_SOURCE_DIR}/tests/conformance/saved_state.cpp
  ${CMAKE_SOURCE_DIR}/tests/conformance/shortcut_run.cpp)
target_include_directories(ossivane_shortcut_run PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(ossivane_shortcut_run PRIVATE ${OSSIVANE_WARNINGS})
# Under the sanitizers a run compares at most 1,200 frames, which every single ROM's result fits in;
# the combined ROMs' and the games' longer runs are left to the normal build.
target_compile_definitions(ossivane_shortcut_run PRIVATE
  OSSIVANE_SHORTCUT_FRAME_CAP=$<IF:$<BOOL:${OSSIVANE_SANITIZE}>,1200,0>)
set(OSSIVANE_TEST_LIBS_conformance_saved_state_test ossivane_shortcut_run ossivane_rom_harness ossivane_state)

# The shared checks, compiled once; each case's executable adds its own rom_case.cpp.
add_library(ossivane_conformance_checks OBJECT
  ${CMAKE_SOURCE_DIR}/tests/conformance/conformance.cpp
  ${CMAKE_SOURCE_DIR}/tests/conformance/reported_results.cpp
  ${CMAKE_SOURCE_DIR}/tests/conformance/rom_shortcuts.cpp)
target_link_libraries(ossivane_conformance_checks PUBLIC GTest::gtest)
target_include_directories(ossivane_conformance_checks PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(ossivane_conformance_checks PRIVATE ${OSSIVANE_WARNINGS})
target_compile_definitions(ossivane_conformance_checks PRIVATE OSSIVANE_TESTROMS_DIR="${OSSIVANE_TESTROMS_DIR}")

# Every case on one build of the machines: <build> names it in the targets and the CTest names
# (conformance.<build>.<case>_<model>), and the remaining arguments go to ossivane_add_machine.
# With ENTRIES_FROM <other build>, each image gets as its side file the entries that the other
# build's machine of the same ROM went through in its frame budget: code that the suites reach only
# through computed jumps and returns is then translated too, and the bank controller ROMs, which
# fill their banks with RST 38, decode only the banks they use instead of millions of boundaries
# that no run enters.
function(ossivane_add_rom_cases build)
  cmake_parse_arguments(ARG "" "ENTRIES_FROM" "" ${ARGN})
  set(entries_dir ${CMAKE_CURRENT_BINARY_DIR}/conformance_entries)
  file(MAKE_DIRECTORY ${entries_dir})
  foreach(entry ${OSSIVANE_CONFORMANCE_ROMS})
    string(REPLACE "|" ";" fields "${entry}")
    list(GET fields 0 kind)
    list(GET fields 1 rom)
    list(GET fields 2 frames)
    list(GET fields 3 screen)
    if(screen STREQUAL "-")
      set(screen "")
    endif()
    string(REGEX REPLACE "\\.gb$" "" case "${rom}")
    string(REGEX REPLACE "[^A-Za-z0-9]" "_" case "${case}")
    ossivane_rom_models("${rom}" models)
    if(NOT models)
      continue()
    endif()

    set(target conformance_${build}_${case})
    if(EXISTS "${OSSIVANE_TESTROMS_DIR}/${rom}")
      set(machine_options ${ARG_UNPARSED_ARGUMENTS})
      if(ARG_ENTRIES_FROM)
        set(runner trace_${ARG_ENTRIES_FROM}_${case})
        set(entries ${entries_dir}/${case}.entries)
        ossivane_add_rom_runner(${runner} rom_${ARG_ENTRIES_FROM}_${case})
        ossivane_trace_entries(${runner} ${frames} ${entries} ${rom})
        list(APPEND machine_options ENTRIES ${entries})
      endif()
      ossivane_add_machine(rom_${build}_${case} "${OSSIVANE_TESTROMS_DIR}/${rom}" ${machine_options})
      add_executable(${target} ${CMAKE_SOURCE_DIR}/tests/conformance/rom_case.cpp)
      # The save-state objects ahead of the machine's layer, which resolves the runtime they call.
      target_link_libraries(${target} PRIVATE "$<TARGET_OBJECTS:ossivane_state>" rom_${build}_${case}
        ossivane_conformance_checks ossivane_shortcut_run ossivane_rom_harness GTest::gtest GTest::gtest_main)
      target_compile_options(${target} PRIVATE ${OSSIVANE_WARNINGS})
      target_compile_definitions(${target} PRIVATE OSSIVANE_ROM_CASE="${case}" OSSIVANE_ROM_PATH="${rom}"
        OSSIVANE_ROM_KIND=${kind} OSSIVANE_ROM_SCREEN="${screen}" OSSIVANE_ROM_FRAMES=${frames})
    endif()
    foreach(model ${models})
      string(SUBSTRING "${model}" 0 1 first)
      string(TOUPPER "${first}" first)
      string(SUBSTRING "${model}" 1 -1 rest)
      # The case itself, and the same ROM with every shortcut off against every shortcut on.
      foreach(check "conformance|RomCase" "shortcuts|ShortcutEquivalence")
        string(REPLACE "|" ";" check "${check}")
        list(GET check 0 label)
        list(GET check 1 suite)
        set(test ${label}.${build}.${case}_${model})
        if(TARGET ${target})
          add_test(NAME ${test} COMMAND ${target} --gtest_filter=${suite}.${first}${rest})
        else()
          add_test(NAME ${test}
            COMMAND ${CMAKE_COMMAND} -E echo "[  SKIPPED ] test ROM absent: ${OSSIVANE_TESTROMS_DIR}/${rom}")
        endif()
        set_tests_properties(${test} PROPERTIES
          SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]" TIMEOUT 900 LABELS ${label})
      endforeach()
    endforeach()
  endforeach()
endfunction()

ossivane_add_rom_cases(interpreted NO_TRANSLATION)
ossivane_add_rom_cases(translated ENTRIES_FROM interpreted)

# A ROM added to the suites' folders without a row above would go unnoticed.
if(EXISTS "${OSSIVANE_TESTROMS_DIR}")
  set(listed "")
  foreach(entry ${OSSIVANE_CONFORMANCE_ROMS})
    string(REPLACE "|" ";" fields "${entry}")
    list(GET fields 1 rom)
    list(APPEND listed "${rom}")
  endforeach()
  file(GLOB_RECURSE present RELATIVE "${OSSIVANE_TESTROMS_DIR}" "${OSSIVANE_TESTROMS_DIR}/mooneye/*.gb"
    "${OSSIVANE_TESTROMS_DIR}/blargg/*.gb" "${OSSIVANE_TESTROMS_DIR}/acid2/*.gb")
  foreach(rom ${present})
    if(NOT rom IN_LIST listed)
      message(WARNING "Test ROM ${rom} has no conformance case")
    endif()
  endforeach()
endif()

# A real program with every shortcut off against every shortcut on, played by its input, on each of
# its machines: shortcuts.<build>.<game>_cgb. tests/conformance/game_shortcuts.cpp holds the input;
# <definitions> select the game there. A machine that is not built (its image is absent) leaves a
# case that reports itself skipped.
function(ossivane_add_game_shortcuts game definitions)
  foreach(pair ${ARGN})
    string(REPLACE "|" ";" pair "${pair}")
    list(GET pair 0 build)
    list(GET pair 1 machine)
    set(target game_shortcuts_${build}_${game})
    if(NOT TARGET ${machine})
      add_test(NAME shortcuts.${build}.${game}_cgb
        COMMAND ${CMAKE_COMMAND} -E echo "[  SKIPPED ] the machine ${machine} is not built: its image is absent")
      set_tests_properties(shortcuts.${build}.${game}_cgb PROPERTIES
        SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]" LABELS shortcuts)
      continue()
    endif()
    add_executable(${target} ${CMAKE_SOURCE_DIR}/tests/conformance/game_shortcuts.cpp)
    # The tester's and the save state's objects ahead of the machine's layer, which resolves the
    # runtime they call.
    target_link_libraries(${target} PRIVATE "$<TARGET_OBJECTS:ossivane_differential>"
      "$<TARGET_OBJECTS:ossivane_state>" ${machine} ossivane_shortcut_run ossivane_rom_harness GTest::gtest
      GTest::gtest_main)
    target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
    target_compile_options(${target} PRIVATE ${OSSIVANE_WARNINGS})
    target_compile_definitions(${target} PRIVATE ${definitions})
    add_test(NAME shortcuts.${build}.${game}_cgb COMMAND ${target})
    set_tests_properties(shortcuts.${build}.${game}_cgb PROPERTIES TIMEOUT 900 LABELS shortcuts)
  endforeach()
endfunction()
