# The firmware's own build as firmware/README.md gives it, typed at the top of
# a checkout: configured afresh in BUILD, built, and its images compared with
# those of the project build (IMAGES), which must be the same bytes.
#
#   cmake -DREPO=<checkout> -DBUILD=<empty folder> -DIMAGES=<build/images> -P standalone_build.cmake
file(REMOVE_RECURSE ${BUILD})
foreach(step "-S;firmware;-B;${BUILD}" "--build;${BUILD}")
  execute_process(COMMAND ${CMAKE_COMMAND} ${step} WORKING_DIRECTORY ${REPO} RESULT_VARIABLE failed
                  OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(failed)
    message(FATAL_ERROR "cmake ${step} failed:\n${output}")
  endif()
endforeach()
foreach(image Tesmar2test Tesmar4test Tesmar8test)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${BUILD}/images/${image}.bin ${IMAGES}/${image}.bin
                  RESULT_VARIABLE differs)
  if(differs)
    message(FATAL_ERROR "${image}.bin of the standalone build differs from the project build's")
  endif()
endforeach()
