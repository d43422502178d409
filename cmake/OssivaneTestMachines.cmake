# Machines made from the public test ROMs when they are present; a test named in
# OSSIVANE_MACHINE_OF_<test> links that machine instead of the stand-in dispatcher, and without the
# ROMs it builds without one and skips itself.
set(OSSIVANE_TEST_MACHINE_ROMS
  "machine_01_special|blargg/cpu_instrs/individual/01-special.gb|dispatch_machine_test")

foreach(entry ${OSSIVANE_TEST_MACHINE_ROMS})
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 machine)
  list(GET fields 1 rom)
  list(GET fields 2 test)
  if(EXISTS "${OSSIVANE_TESTROMS_DIR}/${rom}")
    ossivane_add_machine(${machine} "${OSSIVANE_TESTROMS_DIR}/${rom}")
    set(OSSIVANE_MACHINE_OF_${test} ${machine})
  endif()
endforeach()
