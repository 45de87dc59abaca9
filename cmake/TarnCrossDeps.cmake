# The dependencies of a cross build, under the names the native build gets from find_package.
# Boost.Filesystem, double-conversion, spdlog and fmt are compiled for the target from Debian's
# source packages (scripts/debian-sources unpacks them into TARN_DEBIAN_SOURCES); headers come
# from Debian's -dev packages of the same versions through a folder that holds only those
# libraries, never the whole of /usr/include, whose C library headers would shadow the target's.
# spdlog and fmt could be used header-only, but then every unit that logs compiles them again.

if(NOT TARN_DEBIAN_SOURCES)
  message(FATAL_ERROR "a cross build needs -DTARN_DEBIAN_SOURCES=<unpacked Debian sources>")
endif()
# The script lists what it unpacked, one <source package>=<version> a line: the versions of the
# -dev packages installed here, which follow Debian's point and security releases. The file
# changes only when a version does.
set(unpacked_list ${TARN_DEBIAN_SOURCES}/versions.list)
if(NOT EXISTS ${unpacked_list})
  message(FATAL_ERROR "${unpacked_list} is missing: run scripts/debian-sources")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${unpacked_list})
file(STRINGS ${unpacked_list} unpacked_packages)
foreach(package boost1.74 double-conversion spdlog fmtlib)
  set(dir "")
  foreach(line ${unpacked_packages})
    if(line MATCHES "^${package}=([0-9]+:)?(.+)$")
      set(dir ${TARN_DEBIAN_SOURCES}/${package}-${CMAKE_MATCH_2})
    endif()
  endforeach()
  if(NOT dir OR NOT EXISTS ${dir}/.unpacked)
    message(FATAL_ERROR "the source of ${package} is not unpacked in ${TARN_DEBIAN_SOURCES}: "
                        "run scripts/debian-sources")
  endif()
  set(${package}_src ${dir})
endforeach()
set(boost_src ${boost1.74_src})
set(dc_src ${double-conversion_src})
set(spdlog_src ${spdlog_src})
set(fmt_src ${fmtlib_src})

# Debian's header-only libraries, each linked into one folder.
set(header_only boost spdlog fmt nlohmann websocketpp asio asio.hpp tsl glm utf8cpp)
set(deps_include ${CMAKE_BINARY_DIR}/deps-include)
file(MAKE_DIRECTORY ${deps_include})
foreach(entry ${header_only})
  if(NOT EXISTS /usr/include/${entry})
    message(FATAL_ERROR "/usr/include/${entry} is missing: run scripts/install-deps")
  endif()
  if(NOT IS_SYMLINK ${deps_include}/${entry})
    file(CREATE_LINK /usr/include/${entry} ${deps_include}/${entry} SYMBOLIC)
  endif()
endforeach()

function(tarn_header_only name)
  cmake_parse_arguments(ARG "" "" "INCLUDES;DEFINES;LINKS" ${ARGN})
  add_library(${name} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${name} PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${ARG_INCLUDES}"
    INTERFACE_COMPILE_DEFINITIONS "${ARG_DEFINES}"
    INTERFACE_LINK_LIBRARIES "${ARG_LINKS}")
endfunction()

if(WIN32)
  # libc++ and asio use Windows' own threads here. FindThreads finds MinGW's pthread.h and then
  # names a pthreads library that does not exist (its link checks do not link: see
  # zig-toolchain.cmake), so the target stands empty.
  add_library(Threads::Threads INTERFACE IMPORTED GLOBAL)
  # For the whole executable, dependencies included:
  # - _MT: asio picks real threads and mutexes only when _MT is defined, which MinGW's headers do
  #   only once a system header is in; a unit that included asio first got dummy ones ("thread:
  #   operation not supported"), a one-definition clash with the units that did not.
  # - _WEBSOCKETPP_CPP11_THREAD_: websocketpp otherwise takes Boost.Thread on MinGW, which Boost
  #   1.74 refuses there.
  # - RRF_SUBKEY_WOW6464KEY: the registry flag that reads the 64-bit view from any process, which
  #   Zig's MinGW headers lack (the value of Windows' own headers).
  # - _WIN32_WINNT: Windows 10's declarations; NOMINMAX keeps windows.h's min and max macros out
  #   of std::min and std::max.
  add_compile_definitions(_MT _WEBSOCKETPP_CPP11_THREAD_ RRF_SUBKEY_WOW6464KEY=0x00010000
                          _WIN32_WINNT=0x0A00 WINVER=0x0A00 NOMINMAX)
  # Sockets (asio), the system's random source (libc++'s random_device, asio); the platform
  # defaults already bring kernel32, user32, shell32, ole32, oleaut32, uuid and advapi32. The
  # linker imports only the functions some object calls.
  link_libraries(ws2_32 mswsock bcrypt)
else()
  find_package(Threads REQUIRED)
endif()

# libc++ 16 in C++17 has no std::unary_function, which Boost 1.74's container_hash uses.
tarn_header_only(Boost::headers INCLUDES ${deps_include} DEFINES BOOST_NO_CXX98_FUNCTION_BASE)
tarn_header_only(nlohmann_json::nlohmann_json INCLUDES ${deps_include})
tarn_header_only(websocketpp::websocketpp INCLUDES ${deps_include})
tarn_header_only(tsl::robin_map INCLUDES ${deps_include})
tarn_header_only(glm::glm INCLUDES ${deps_include})
tarn_header_only(utf8::cpp INCLUDES ${deps_include}/utf8cpp)

# Boost.Filesystem, as Boost's own build makes the static library.
# Its path conversions on Windows go through windows_file_codecvt.cpp, which other systems
# leave out.
file(GLOB boost_fs_sources ${boost_src}/libs/filesystem/src/*.cpp)
if(NOT WIN32)
  list(FILTER boost_fs_sources EXCLUDE REGEX "windows_")
endif()
add_library(tarn_cross_boost_filesystem STATIC ${boost_fs_sources})
target_compile_definitions(tarn_cross_boost_filesystem
  PRIVATE BOOST_FILESYSTEM_SOURCE
  PUBLIC BOOST_FILESYSTEM_STATIC_LINK=1 BOOST_SYSTEM_STATIC_LINK=1 BOOST_ALL_NO_LIB)
target_link_libraries(tarn_cross_boost_filesystem PUBLIC Boost::headers)
add_library(Boost::filesystem ALIAS tarn_cross_boost_filesystem)

file(GLOB dc_sources ${dc_src}/double-conversion/*.cc)
add_library(tarn_cross_double_conversion STATIC ${dc_sources})
target_include_directories(tarn_cross_double_conversion PUBLIC ${dc_src})
add_library(double-conversion::double-conversion ALIAS tarn_cross_double_conversion)

# fmt and spdlog as their own builds make the static libraries (spdlog with the external fmt, as
# Debian builds it; its fmt.cpp is empty then).
add_library(tarn_cross_fmt STATIC ${fmt_src}/src/format.cc ${fmt_src}/src/os.cc)
target_include_directories(tarn_cross_fmt PUBLIC ${deps_include})
add_library(fmt::fmt ALIAS tarn_cross_fmt)

file(GLOB spdlog_sources ${spdlog_src}/src/*.cpp)
add_library(tarn_cross_spdlog STATIC ${spdlog_sources})
# musl declares stat64/fstat64, which spdlog uses, only with _LARGEFILE64_SOURCE.
target_compile_definitions(tarn_cross_spdlog
  PUBLIC SPDLOG_COMPILED_LIB SPDLOG_FMT_EXTERNAL _LARGEFILE64_SOURCE)
target_link_libraries(tarn_cross_spdlog PUBLIC tarn_cross_fmt Threads::Threads)
add_library(spdlog::spdlog ALIAS tarn_cross_spdlog)

# GoogleTest for the cross-built test binaries (tests/windows), from Debian's source copy
# (libgtest-dev's /usr/src/googletest), under the names the native build gets from FindGTest.
set(gtest_src /usr/src/googletest)
if(WIN32 AND EXISTS ${gtest_src}/googletest/src/gtest-all.cc)
  add_library(tarn_cross_gtest STATIC EXCLUDE_FROM_ALL
    ${gtest_src}/googletest/src/gtest-all.cc ${gtest_src}/googlemock/src/gmock-all.cc)
  target_include_directories(tarn_cross_gtest
    PUBLIC ${gtest_src}/googletest/include ${gtest_src}/googlemock/include
    PRIVATE ${gtest_src}/googletest ${gtest_src}/googlemock)
  target_link_libraries(tarn_cross_gtest PUBLIC Threads::Threads)
  add_library(tarn_cross_gtest_main STATIC EXCLUDE_FROM_ALL
    ${gtest_src}/googletest/src/gtest_main.cc)
  target_link_libraries(tarn_cross_gtest_main PUBLIC tarn_cross_gtest)
  add_library(GTest::gtest ALIAS tarn_cross_gtest)
  add_library(GTest::gmock ALIAS tarn_cross_gtest)
  add_library(GTest::gtest_main ALIAS tarn_cross_gtest_main)
  add_library(GTest::gmock_main ALIAS tarn_cross_gtest_main)
endif()
