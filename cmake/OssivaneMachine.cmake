# ossivane_add_machine(<target> <rom image>): a static library holding the generated layer of the
# image (template, init, embedded image, gb_dispatch, page dispatchers) linked with the runtime.
# The generator runs at build time, again whenever the image or the generator changes, and
# rewrites only the files whose content changed.
function(ossivane_add_machine target rom)
  get_filename_component(rom_path "${rom}" ABSOLUTE)
  set(out ${CMAKE_BINARY_DIR}/generated/${target})
  set(sources ${out}/config.cpp ${out}/dispatch.cpp ${out}/pages.cpp ${out}/rom_image.S)
  add_custom_command(
    OUTPUT ${sources} ${out}/pages.h ${out}/rom.bin
    COMMAND ossivane_gen ${rom_path} ${out}
    DEPENDS ${rom_path} ossivane_gen
    COMMENT "Generating the machine ${target} from ${rom}"
    VERBATIM)
  # The image assembles from its copy, which the assembler's dependency scan does not see.
  set_source_files_properties(${out}/rom_image.S PROPERTIES OBJECT_DEPENDS ${out}/rom.bin)
  add_library(${target} STATIC ${sources})
  set_target_properties(${target} PROPERTIES ARCHIVE_OUTPUT_DIRECTORY ${out})
  target_include_directories(${target} PRIVATE ${out})
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${OSSIVANE_WARNINGS}>)
  # The runtime's run loop calls gb_dispatch from this layer: name the layer once more after the
  # runtime so that one-pass linkers resolve it.
  target_link_libraries(${target} PUBLIC ossivane_runtime
    ${out}/${CMAKE_STATIC_LIBRARY_PREFIX}${target}${CMAKE_STATIC_LIBRARY_SUFFIX})
endfunction()
