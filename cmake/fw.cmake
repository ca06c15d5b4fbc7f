# fw_add_image(): one firmware image from its sources, its board header and its configuration.
#
#   fw_add_image(NAME corvane
#     SOURCES  "apps/corvane/main.cpp" ...
#     BOARD    "${FW_ROOT}/apps/corvane/board"     # holds the board header
#     CONFIG   "${FW_ROOT}/config/corvane"          # holds image_config.h
#     [DEFINES  NAME=VALUE ...]
#     [NO_PROGRAM])                                         # test images: firmware object only
#
# host: the firmware as a shared object lib/libfw_<name>.so, loaded afresh at every boot so that
#       a reset brings every global back to its initial value, and a program bin/<name> that
#       boots it in the simulator and runs a scenario.
# arm:  one partially linked object of the image's own code, with a size report against the
#       image's budget (fails the build when over).

get_filename_component(FW_ROOT "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)

set(FW_FLASH_START 0x26000)
set(FW_FLASH_END 0x7D000)        # 512 KB less the three 4 KB pages of bond storage
set(FW_RAM_START 0x20002AD8)
set(FW_RAM_END 0x20010000)       # end of the 64 KB

set(FW_WARNINGS -Wall -Wextra -Werror)

function(fw_add_image)
  cmake_parse_arguments(ARG "NO_PROGRAM" "NAME;BOARD;CONFIG" "SOURCES;DEFINES" ${ARGN})
  set(includes
    "${FW_ROOT}/platform/include"
    "${FW_ROOT}/config"
    "${FW_ROOT}"
  )
  if(ARG_BOARD)
    list(PREPEND includes "${ARG_BOARD}")
  endif()
  if(ARG_CONFIG)
    list(PREPEND includes "${ARG_CONFIG}")
  endif()
  set(defines DEBUG DEBUG_NRF BOARD_PCA10040 ${ARG_DEFINES})

  if(FW_TARGET STREQUAL "arm")
    add_library(fw_${ARG_NAME} OBJECT ${ARG_SOURCES})
    target_include_directories(fw_${ARG_NAME} PRIVATE ${includes})
    target_compile_definitions(fw_${ARG_NAME} PRIVATE ${defines})
    target_compile_options(fw_${ARG_NAME} PRIVATE ${FW_WARNINGS} -fmacro-prefix-map=${FW_ROOT}/=)
    set(out "${CMAKE_BINARY_DIR}/images/${ARG_NAME}.o")
    add_custom_command(
      OUTPUT "${out}"
      COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_BINARY_DIR}/images"
      COMMAND arm-none-eabi-ld -r -o "${out}" $<TARGET_OBJECTS:fw_${ARG_NAME}>
      COMMAND "${CMAKE_COMMAND}" -DOBJ=${out} -DNAME=${ARG_NAME}
              -DFLASH_START=${FW_FLASH_START} -DFLASH_END=${FW_FLASH_END}
              -DRAM_START=${FW_RAM_START} -DRAM_END=${FW_RAM_END}
              -P "${FW_ROOT}/cmake/size_check.cmake"
      DEPENDS fw_${ARG_NAME} $<TARGET_OBJECTS:fw_${ARG_NAME}> "${FW_ROOT}/cmake/size_check.cmake"
      COMMAND_EXPAND_LISTS
      VERBATIM)
    add_custom_target(${ARG_NAME} ALL DEPENDS "${out}")
    return()
  endif()

  set(sources ${ARG_SOURCES})
  if(ARG_BOARD)
    # The board support reads the image's board header, so each image compiles its own copy.
    list(APPEND sources "${FW_ROOT}/platform/host/boards.cpp")
  endif()
  add_library(fw_${ARG_NAME} SHARED ${sources})
  target_include_directories(fw_${ARG_NAME} PRIVATE ${includes})
  # The firmware's entry point is renamed so that it cannot clash with the host program's.
  target_compile_definitions(fw_${ARG_NAME} PRIVATE ${defines} main=fw_main)
  # Every basic block of the firmware's own code takes CPU time through the compiler's block hook
  # (platform/host/sim/cpu_time.h); the simulation's parts of the image do not. A reset, the
  # fatal halt and System OFF leave the firmware by a C++ exception thrown from the platform,
  # possibly from an interrupt taken at a block hook: its frames carry unwind tables but no
  # exception handling of their own, so that no cleanup runs and no call site can refuse it.
  target_compile_options(fw_${ARG_NAME} PRIVATE ${FW_WARNINGS} -fno-gnu-unique -fno-exceptions
    -fasynchronous-unwind-tables -fsanitize-coverage=trace-pc -fno-plt -fmacro-prefix-map=${FW_ROOT}/=)
  if(ARG_BOARD)
    set_source_files_properties("${FW_ROOT}/platform/host/boards.cpp" TARGET_DIRECTORY fw_${ARG_NAME}
      PROPERTIES COMPILE_OPTIONS "-fno-sanitize-coverage=trace-pc")
  endif()
  # printf and its relatives reach the simulated UART, not the host's standard output.
  target_link_options(fw_${ARG_NAME} PRIVATE
    -Wl,--wrap=printf -Wl,--wrap=puts -Wl,--wrap=putchar -Wl,--wrap=vprintf)
  set_target_properties(fw_${ARG_NAME} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/lib"
    POSITION_INDEPENDENT_CODE ON)
  set_property(GLOBAL APPEND PROPERTY FW_IMAGES fw_${ARG_NAME})
  if(NOT ARG_NO_PROGRAM)
    add_executable(${ARG_NAME} "${FW_ROOT}/platform/host/runner/main.cpp")
    fw_link_sim(${ARG_NAME})
    add_dependencies(${ARG_NAME} fw_${ARG_NAME})
  endif()
endfunction()

# Links a host program (an image's runner, a test, a benchmark) with the whole simulation, so
# that the firmware objects it loads find every platform function in it.
function(fw_link_sim target)
  target_link_libraries(${target} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,fw_sim>" ${CMAKE_DL_LIBS} Threads::Threads)
  set_target_properties(${target} PROPERTIES ENABLE_EXPORTS ON)
  target_include_directories(${target} PRIVATE "${FW_ROOT}/platform/host" "${FW_ROOT}/platform/include" "${FW_ROOT}/config")
endfunction()
