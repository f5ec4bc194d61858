# Register bit-field constants of the Orlix register map.
#
# The constants live in one table, firmware/common/OrlixFields.tsv; the
# generator firmware/tools/gen_orlix_fields.py expands it into OrlixFields.h,
# which Orlix.h includes. Both the cross build and the host build include
# this file and link the INTERFACE target it defines:
#
#   include(<firmware>/cmake/OrlixFields.cmake)
#   orlix_generate_fields(${CMAKE_CURRENT_BINARY_DIR}/generated)
#   target_link_libraries(my_target PRIVATE orlix_registers)
#
# Linking orlix_registers puts firmware/common and the output directory on
# the include path and orders the generation before the consumer compiles.
#
# The same table, read by the same parser, gives the debuggers' description
# of the peripherals: orlix_generate_svd(<dir>/Orlix.svd) writes it on every
# build in which the table, Orlix.h or a generator changed.

include_guard(GLOBAL)

get_filename_component(ORLIX_FIRMWARE_DIR "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(ORLIX_FIELDS_TABLE "${ORLIX_FIRMWARE_DIR}/common/OrlixFields.tsv")
set(ORLIX_FIELDS_GENERATOR "${ORLIX_FIRMWARE_DIR}/tools/gen_orlix_fields.py")
set(ORLIX_SVD_GENERATOR "${ORLIX_FIRMWARE_DIR}/tools/gen_orlix_svd.py")
set(ORLIX_DEVICE_HEADER "${ORLIX_FIRMWARE_DIR}/common/Orlix.h")

find_package(Python3 REQUIRED COMPONENTS Interpreter)

function(orlix_generate_fields out_dir)
  if(TARGET orlix_registers)
    message(FATAL_ERROR "orlix_generate_fields() may be called once per build tree")
  endif()
  get_filename_component(out_dir "${out_dir}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  set(header "${out_dir}/OrlixFields.h")

  add_custom_command(
    OUTPUT "${header}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${out_dir}"
    COMMAND "${Python3_EXECUTABLE}" "${ORLIX_FIELDS_GENERATOR}"
            "${ORLIX_FIELDS_TABLE}" "${header}"
    DEPENDS "${ORLIX_FIELDS_TABLE}" "${ORLIX_FIELDS_GENERATOR}"
    COMMENT "Generating OrlixFields.h from OrlixFields.tsv"
    VERBATIM)
  add_custom_target(orlix_fields_header DEPENDS "${header}")

  add_library(orlix_registers INTERFACE)
  target_include_directories(orlix_registers INTERFACE
    "${ORLIX_FIRMWARE_DIR}/common"
    "${out_dir}")
  add_dependencies(orlix_registers orlix_fields_header)
endfunction()

function(orlix_generate_svd svd)
  get_filename_component(svd "${svd}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  get_filename_component(svd_dir "${svd}" DIRECTORY)
  add_custom_command(
    OUTPUT "${svd}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${svd_dir}"
    COMMAND "${Python3_EXECUTABLE}" "${ORLIX_SVD_GENERATOR}"
            "${ORLIX_FIELDS_TABLE}" "${ORLIX_DEVICE_HEADER}" "${svd}"
    DEPENDS "${ORLIX_FIELDS_TABLE}" "${ORLIX_DEVICE_HEADER}"
            "${ORLIX_SVD_GENERATOR}" "${ORLIX_FIELDS_GENERATOR}"
    COMMENT "Generating Orlix.svd from OrlixFields.tsv"
    VERBATIM)
  add_custom_target(orlix_svd ALL DEPENDS "${svd}")
endfunction()
