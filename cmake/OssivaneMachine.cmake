# ossivane_add_machine(<target> <rom image> [NO_TRANSLATION] [ENTRIES <side file>] [SHARDS <n>]
#                      [DEPENDS <targets>])
# A static library holding the generated layer of the image (template, init, embedded image,
# gb_dispatch, page dispatchers and the translated code in shard files) linked with the runtime.
# The generator runs at build time, again whenever the image, the side file or the generator
# changes, and rewrites only the files whose content changed, so rebuilds stay incremental.
#
# The translated code is spread over a fixed number of shard files, known at configure time: one
# per 16 KiB bank of the image (at least 2, at most 64), or SHARDS for an image that is built
# later. The generator balances the functions over them; shards beyond the code stay empty.
# NO_TRANSLATION builds the same layer with nothing translated, so every address runs in the
# interpreter. ${target}_MANIFEST names the manifest of boundaries, functions and transfer forms.
function(ossivane_add_machine target rom)
  cmake_parse_arguments(ARG "NO_TRANSLATION" "ENTRIES;SHARDS" "DEPENDS" ${ARGN})
  get_filename_component(rom_path "${rom}" ABSOLUTE)
  set(out ${CMAKE_BINARY_DIR}/generated/${target})

  if(ARG_SHARDS)
    set(shards ${ARG_SHARDS})
  elseif(EXISTS "${rom_path}")
    file(SIZE "${rom_path}" rom_bytes)
    math(EXPR shards "(${rom_bytes} + 16383) / 16384")
    if(shards LESS 2)
      set(shards 2)
    elseif(shards GREATER 64)
      set(shards 64)
    endif()
    # A new size may need another shard count.
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${rom_path}")
  else()
    message(FATAL_ERROR "ossivane_add_machine(${target}): ${rom} does not exist yet; pass SHARDS")
  endif()

  set(options --shards ${shards})
  set(inputs ${rom_path})
  if(ARG_NO_TRANSLATION)
    list(APPEND options --no-translation)
  endif()
  if(ARG_ENTRIES)
    get_filename_component(entries_path "${ARG_ENTRIES}" ABSOLUTE)
    list(APPEND options --entries ${entries_path})
    list(APPEND inputs ${entries_path})
  endif()

  set(sources ${out}/config.cpp ${out}/dispatch.cpp ${out}/pages.cpp ${out}/rom_image.S)
  foreach(file RANGE 0 7)
    list(APPEND sources ${out}/pages_${file}.cpp)
  endforeach()
  math(EXPR last_shard "${shards} - 1")
  foreach(shard RANGE 0 ${last_shard})
    string(LENGTH "${shard}" digits)
    if(digits EQUAL 1)
      set(shard "00${shard}")
    elseif(digits EQUAL 2)
      set(shard "0${shard}")
    endif()
    list(APPEND sources ${out}/shard_${shard}.cpp)
  endforeach()

  add_custom_command(
    OUTPUT ${sources} ${out}/pages.h ${out}/rom.bin ${out}/manifest.tsv
    COMMAND ossivane_gen ${options} ${rom_path} ${out}
    DEPENDS ${inputs} ossivane_gen ${ARG_DEPENDS}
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
  set(${target}_MANIFEST ${out}/manifest.tsv PARENT_SCOPE)
endfunction()

# A runner for a machine: runs it a number of frames and reports its serial output, screen and
# interpreter fallbacks, and can write the entries it went through (tools/run_rom/run_rom.cpp).
function(ossivane_add_rom_runner target machine)
  add_executable(${target} ${CMAKE_SOURCE_DIR}/tools/run_rom/run_rom.cpp)
  target_link_libraries(${target} PRIVATE ${machine})
  target_compile_options(${target} PRIVATE ${OSSIVANE_WARNINGS})
endfunction()

# Writes <entries> at build time: the entries a runner's machine went through in <frames> frames,
# as the side file of a translated build of the same image.
function(ossivane_trace_entries runner frames entries what)
  add_custom_command(
    OUTPUT ${entries}
    COMMAND ${runner} ${frames} --entries-out ${entries}
    DEPENDS ${runner}
    COMMENT "Tracing the entries of ${what}"
    VERBATIM)
endfunction()

