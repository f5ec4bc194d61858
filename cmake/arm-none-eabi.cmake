# Cross toolchain for the Orlix firmware: GNU Arm Embedded (arm-none-eabi),
# Cortex-M3 in Thumb state. Bare metal, so try_compile builds a static
# library instead of linking a program that would need start-up code.

set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)
set(CMAKE_ASM_COMPILER arm-none-eabi-gcc)
set(CMAKE_OBJCOPY arm-none-eabi-objcopy CACHE FILEPATH "objcopy for the images")
set(CMAKE_SIZE arm-none-eabi-size CACHE FILEPATH "size for the image report")

set(ORLIX_CPU_FLAGS "-mcpu=cortex-m3 -mthumb")
set(CMAKE_C_FLAGS_INIT "${ORLIX_CPU_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${ORLIX_CPU_FLAGS}")
set(CMAKE_ASM_FLAGS_INIT "${ORLIX_CPU_FLAGS}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${ORLIX_CPU_FLAGS}")

# Never pick up host libraries or headers.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
