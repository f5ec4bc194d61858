# Prints one image's footprint: flash = text + data (code, constants and
# the initial values of .data), static RAM = data + bss (which includes the
# 1024-byte stack and the 512-byte heap). With BUDGET on, more than 4 KiB of
# flash or 2 KiB of RAM fails the build.
#
#   cmake -DSIZE=<size tool> -DELF=<image> -DNAME=<name> -DLIBC=<library>
#         -DBUDGET=ON|OFF -P SizeReport.cmake

execute_process(COMMAND ${SIZE} -B ${ELF} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${SIZE} failed on ${ELF}")
endif()
string(REGEX MATCH "\n[ \t]*([0-9]+)[ \t]+([0-9]+)[ \t]+([0-9]+)" row "${out}")
set(text ${CMAKE_MATCH_1})
set(data ${CMAKE_MATCH_2})
set(bss ${CMAKE_MATCH_3})
math(EXPR flash "${text} + ${data}")
math(EXPR ram "${data} + ${bss}")
set(flash_budget 4096)
set(ram_budget 2048)
message(STATUS "${NAME} (${LIBC}): flash ${flash} B (text ${text} + data ${data}), "
               "static RAM ${ram} B (data ${data} + bss ${bss}, incl. 1024 B stack and 512 B heap)")
if(BUDGET AND (flash GREATER flash_budget OR ram GREATER ram_budget))
  message(FATAL_ERROR "${NAME} exceeds its budget of ${flash_budget} B flash and ${ram_budget} B RAM")
endif()
