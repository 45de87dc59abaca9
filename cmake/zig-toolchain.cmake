# Cross builds of the distributed executables with Zig's clang (zig cc / zig c++), which carries
# musl and macOS's libSystem headers and link stubs and builds libc++ for each target.
#
#   cmake -S . -B build/cross/linux-x86_64 --toolchain cmake/zig-toolchain.cmake \
#         -DTARN_ZIG=/path/to/zig -DTARN_TARGET=x86_64-linux-musl -DTARN_DEBIAN_SOURCES=...
#
# TARN_TARGET is a Zig target triple; a macOS one names its minimum version
# (aarch64-macos.11.0), the only way Zig 0.11 takes it; x86_64-windows-gnu builds against the
# MinGW C runtime that Zig carries.

foreach(var TARN_ZIG TARN_TARGET)
  if(NOT ${var})
    message(FATAL_ERROR "zig-toolchain.cmake needs -D${var}=...")
  endif()
endforeach()
# try_compile projects see these too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TARN_ZIG TARN_TARGET)

set(TARN_CROSS ON)
if(TARN_TARGET MATCHES "^([a-z0-9_]+)-([a-z]+)")
  set(CMAKE_SYSTEM_PROCESSOR ${CMAKE_MATCH_1})
  set(target_os ${CMAKE_MATCH_2})
endif()
if(target_os STREQUAL "linux")
  set(CMAKE_SYSTEM_NAME Linux)
elseif(target_os STREQUAL "macos")
  set(CMAKE_SYSTEM_NAME Darwin)
elseif(target_os STREQUAL "windows")
  set(CMAKE_SYSTEM_NAME Windows)
  # Windows 10, the oldest the bundle's manifest entry names.
  set(CMAKE_SYSTEM_VERSION 10.0)
else()
  message(FATAL_ERROR "zig-toolchain.cmake: no system for target '${TARN_TARGET}'")
endif()

# One small wrapper per tool: CMake and ccache see an ordinary compiler. try_compile projects
# reuse the wrappers of the main build.
if(NOT TARN_ZIG_WRAPPERS)
  set(TARN_ZIG_WRAPPERS ${CMAKE_BINARY_DIR}/zig-wrappers)
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TARN_ZIG_WRAPPERS)
set(wrapper_dir ${TARN_ZIG_WRAPPERS})
# The version in each wrapper: a new Zig rewrites them, so ccache sees a new compiler.
execute_process(COMMAND ${TARN_ZIG} version OUTPUT_VARIABLE zig_version
                OUTPUT_STRIP_TRAILING_WHITESPACE)
# A Zig inside the source tree is named relative to the wrapper, one outside it (the machine's
# copy under ~/.cache) by its absolute path: either way a wrapper is the same text in every clone,
# which lets ccache (compiler_check=content, see TarnCross.cmake) reuse the objects of another
# clone.
file(RELATIVE_PATH zig_relative ${wrapper_dir} ${TARN_ZIG})
file(RELATIVE_PATH zig_in_tree ${CMAKE_SOURCE_DIR} ${TARN_ZIG})
if(NOT zig_in_tree MATCHES "^\\.\\./")
  set(zig_command "\"$(dirname \"$0\")/${zig_relative}\"")
else()
  set(zig_command "\"${TARN_ZIG}\"")
endif()
foreach(tool cc c++ ar ranlib)
  set(wrapper ${wrapper_dir}/zig-${tool})
  if(tool MATCHES "^(cc|c\\+\\+)$")
    set(line "exec ${zig_command} ${tool} -target ${TARN_TARGET} \"$@\"")
  else()
    set(line "exec ${zig_command} ${tool} \"$@\"")
  endif()
  set(old_text "")
  if(EXISTS ${wrapper})
    file(READ ${wrapper} old_text)
  endif()
  if(NOT old_text STREQUAL "#!/bin/sh\n# zig ${zig_version}\n${line}\n")
    file(WRITE ${wrapper}.tmp "#!/bin/sh\n# zig ${zig_version}\n${line}\n")
    file(CHMOD ${wrapper}.tmp PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
         GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    file(RENAME ${wrapper}.tmp ${wrapper})
  endif()
endforeach()
set(CMAKE_C_COMPILER ${wrapper_dir}/zig-cc)
set(CMAKE_CXX_COMPILER ${wrapper_dir}/zig-c++)
set(CMAKE_AR ${wrapper_dir}/zig-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${wrapper_dir}/zig-ranlib CACHE FILEPATH "")

# CMake's compiler checks compile without linking: a test link would make Zig build the target's
# C and C++ libraries once more in another optimisation mode than the real link's.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# Nothing of the build machine's own libraries: the target's come from Zig, the compiled
# dependencies from Debian's sources, the header-only ones from a folder of just those libraries.
set(CMAKE_FIND_ROOT_PATH ${CMAKE_BINARY_DIR}/sysroot)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  # Static: the executable needs no shared library at all, so it runs on any Linux.
  set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -s")
elseif(CMAKE_SYSTEM_NAME STREQUAL "Windows")
  # Zig links the C and C++ runtimes statically for this target, so the file imports only
  # Windows' own DLLs. No LTO: it drops MinGW's _create_locale, _free_locale and rand_s, which
  # libc++ then cannot find at link time.
  set(CMAKE_C_FLAGS_INIT "-fno-lto")
  set(CMAKE_CXX_FLAGS_INIT "-fno-lto")
  set(CMAKE_EXE_LINKER_FLAGS_INIT "-s -fno-lto")
else()
  # Stripped by the linker, which then signs the arm64 file ad hoc (stripping afterwards would
  # void the signature).
  set(CMAKE_EXE_LINKER_FLAGS_INIT "-s")
endif()
