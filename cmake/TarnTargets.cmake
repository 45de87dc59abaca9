# Project-wide compile settings applied PRIVATE to each of our own targets.
#
# TARN_SANITIZER selects an instrumented build: "address" (ASan + UBSan, no recovery) or
# "thread" (TSan). It applies to every target, tests included, so all code is instrumented.

set(TARN_SANITIZER "" CACHE STRING "Sanitizer build: empty, address or thread")
set_property(CACHE TARN_SANITIZER PROPERTY STRINGS "" address thread)

if(TARN_SANITIZER STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
elseif(TARN_SANITIZER STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # asio's atomic_thread_fence use is known and benign under TSan.
    add_compile_options(-Wno-tsan)
  endif()
elseif(NOT TARN_SANITIZER STREQUAL "")
  message(FATAL_ERROR "TARN_SANITIZER must be empty, address or thread")
endif()

# tarn_target_defaults(<target>): warnings for code we own.
function(tarn_target_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  target_compile_definitions(${target} PRIVATE BOOST_BIND_GLOBAL_PLACEHOLDERS)
endfunction()

# tarn_add_test(<name> SOURCES ... LIBS ...): one GoogleTest binary; every test runs in its own
# process so values cached once per process start clean in every test.
function(tarn_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  tarn_target_defaults(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest_main GTest::gmock)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 30
                       PROPERTIES TIMEOUT 120)
endfunction()

# tarn_public_includes(<target>): headers are included from the repository root
# ("core/fs.h"); once installed, from the include folder, which keeps the same layout.
function(tarn_public_includes target)
  target_include_directories(${target} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
endfunction()
