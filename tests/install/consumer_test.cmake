# Installs the build into a fresh prefix, then configures, builds and runs the consumer project
# from a copy outside the source tree against that prefix alone.
#
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -DCXX=... -P consumer_test.cmake

foreach(var BUILD_DIR SOURCE_DIR WORK_DIR CXX)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed (${status}): ${ARGN}\n${out}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# What lands in the prefix: the four libraries, their headers in the source layout, the package,
# the two programs, and nothing built only for testing or benchmarking.
foreach(file
    lib/libtarn_core.a lib/libtq_config.a lib/libhostlink.a lib/libapplink.a
    include/core/base64.h include/core/platform/home.h include/config/ConfigProxy.h
    include/hostlink/ESDConnectionManager.h include/applink/StreamdeckClient.h
    lib/cmake/TarnVistrel/TarnVistrelConfig.cmake
    lib/cmake/TarnVistrel/TarnVistrelConfigVersion.cmake
    lib/cmake/TarnVistrel/TarnTargets.cmake lib/cmake/TarnVistrel/TqTargets.cmake)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
file(GLOB programs RELATIVE ${prefix}/bin ${prefix}/bin/*)
list(SORT programs)
if(NOT programs STREQUAL "streamdeck-sim;tarnvistrel-streamdeck")
  message(FATAL_ERROR "bin/ holds: ${programs}")
endif()
file(GLOB_RECURSE archives RELATIVE ${prefix} ${prefix}/*.a)
list(LENGTH archives archive_count)
if(NOT archive_count EQUAL 4)
  message(FATAL_ERROR "unexpected archives: ${archives}")
endif()

# The consumer's sources are copied out so that nothing next to them can be included.
file(COPY ${SOURCE_DIR}/tests/install/consumer/ DESTINATION ${WORK_DIR}/src)
run(${CMAKE_COMMAND} -S ${WORK_DIR}/src -B ${WORK_DIR}/build -G Ninja
    -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_PREFIX_PATH=${prefix} -DTARN_EXPECTED_PREFIX=${prefix})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)

file(MAKE_DIRECTORY ${WORK_DIR}/home)
run(${WORK_DIR}/build/consumer ${WORK_DIR}/home)
message(STATUS "consumer: ${last_output}")
if(NOT last_output STREQUAL "10.1.2.3:5123 VGFyblZpc3RyZWw=\n")
  message(FATAL_ERROR "unexpected consumer output: ${last_output}")
endif()
