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
