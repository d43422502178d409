# Save states and the JSON state dump: the tests' link libraries, and the loader's fuzzer with the
# short run that CI gives it. Included by tests/CMakeLists.txt before its test loop.

set(OSSIVANE_TEST_LIBS_state_state_json_test ossivane_state)

# The file tests run the built-in cartridge on its interpreter-only machine; the run loop in the
# runtime calls the machine's gb_dispatch, so the machine is named once more after the runtime.
if(TARGET machine_cartridge_interpreted)
  set(OSSIVANE_MACHINE_OF_state_save_state_test machine_cartridge_interpreted)
  set(OSSIVANE_TEST_LIBS_state_save_state_test
    ossivane_state ossivane_rom_harness ossivane_runtime $<TARGET_FILE:machine_cartridge_interpreted>)
endif()
if(TARGET machine_cartridge)
  set(OSSIVANE_MACHINE_OF_state_translated_state_test machine_cartridge)
  set(OSSIVANE_TEST_LIBS_state_translated_state_test
    ossivane_state ossivane_rom_harness ossivane_app ossivane_runtime $<TARGET_FILE:machine_cartridge>)
endif()

# The loader's fuzzer (clang's libFuzzer with AddressSanitizer and UndefinedBehaviorSanitizer), its
# seed writer, and a short fixed run for CI. The state sources are compiled into the fuzzer itself so
# that the loader carries the fuzzer's coverage instrumentation.
include(CheckCXXSourceCompiles)
set(CMAKE_REQUIRED_FLAGS -fsanitize=fuzzer)
set(CMAKE_REQUIRED_LINK_OPTIONS -fsanitize=fuzzer)
check_cxx_source_compiles([[
#include <cstddef>
#include <cstdint>
extern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }
]] OSSIVANE_HAVE_LIBFUZZER)
unset(CMAKE_REQUIRED_FLAGS)
unset(CMAKE_REQUIRED_LINK_OPTIONS)

if(OSSIVANE_HAVE_LIBFUZZER)
  add_library(ossivane_fuzz_machine STATIC ${CMAKE_CURRENT_SOURCE_DIR}/state/fuzz_machine.cpp)
  target_link_libraries(ossivane_fuzz_machine PUBLIC ossivane_test_support ossivane_runtime)
  target_compile_options(ossivane_fuzz_machine PRIVATE ${OSSIVANE_WARNINGS})

  file(GLOB fuzz_state_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/state/*.cpp)
  set(fuzz_flags -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all)
  add_executable(state_load_fuzzer ${CMAKE_CURRENT_SOURCE_DIR}/state/load_state_fuzzer.cpp ${fuzz_state_sources})
  target_compile_options(state_load_fuzzer PRIVATE ${fuzz_flags} ${OSSIVANE_WARNINGS})
  target_link_options(state_load_fuzzer PRIVATE ${fuzz_flags})
  target_include_directories(state_load_fuzzer PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(state_load_fuzzer PRIVATE ossivane_fuzz_machine ossivane_runtime ossivane_test_dispatch)

  add_executable(state_fuzz_seed ${CMAKE_CURRENT_SOURCE_DIR}/state/fuzz_seed.cpp)
  target_link_libraries(state_fuzz_seed PRIVATE ossivane_state ossivane_fuzz_machine ossivane_runtime ossivane_test_dispatch)
  target_compile_options(state_fuzz_seed PRIVATE ${OSSIVANE_WARNINGS})

  # CI: fresh seeds and an empty scratch corpus, then a fixed number of runs from the seeds.
  set(OSSIVANE_STATE_FUZZ_RUNS 3000 CACHE STRING "Inputs the short fuzzer run in the tests tries")
  set(fuzz_dir ${CMAKE_CURRENT_BINARY_DIR}/state_fuzz)
  add_test(NAME state_fuzz_seed COMMAND state_fuzz_seed ${fuzz_dir}/seeds ${fuzz_dir}/corpus)
  add_test(NAME state_load_fuzzer_short
    COMMAND state_load_fuzzer -runs=${OSSIVANE_STATE_FUZZ_RUNS} -seed=1 -close_fd_mask=3 ${fuzz_dir}/corpus ${fuzz_dir}/seeds)
  set_tests_properties(state_fuzz_seed PROPERTIES FIXTURES_SETUP state_fuzz_seeds)
  set_tests_properties(state_load_fuzzer_short PROPERTIES FIXTURES_REQUIRED state_fuzz_seeds TIMEOUT 300)
endif()
