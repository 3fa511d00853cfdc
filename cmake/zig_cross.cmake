# Cross builds with Zig's bundled clang, its C libraries and macOS SDK stubs (scripts/cross).
# VT_ZIG: the zig executable; VT_ZIG_TARGET: a Zig target such as aarch64-macos, x86_64-macos
# or aarch64-linux-gnu. The project's own flags, -Werror included, come from CMakeLists.txt as in
# any build.
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VT_ZIG VT_ZIG_TARGET)
if(NOT VT_ZIG OR NOT VT_ZIG_TARGET)
  message(FATAL_ERROR "zig_cross.cmake needs VT_ZIG and VT_ZIG_TARGET")
endif()

string(REGEX MATCH "^[^-]+" vt_zig_arch "${VT_ZIG_TARGET}")
if(VT_ZIG_TARGET MATCHES "-macos")
  set(CMAKE_SYSTEM_NAME Darwin)
  set(vt_zig_apple_arch ${vt_zig_arch})
  if(vt_zig_arch STREQUAL "aarch64")
    set(vt_zig_apple_arch arm64)
  endif()
  # Zig chooses the architecture from -target; CMake must not add -arch of its own.
  set(CMAKE_OSX_ARCHITECTURES "" CACHE STRING "" FORCE)
  set(CMAKE_OSX_SYSROOT "" CACHE PATH "" FORCE)
  set(CMAKE_SYSTEM_PROCESSOR ${vt_zig_apple_arch})
else()
  set(CMAKE_SYSTEM_NAME Linux)
  set(CMAKE_SYSTEM_PROCESSOR ${vt_zig_arch})
endif()

set(CMAKE_C_COMPILER "${VT_ZIG}" cc -target ${VT_ZIG_TARGET})
set(CMAKE_CXX_COMPILER "${VT_ZIG}" c++ -target ${VT_ZIG_TARGET})

# zig ar and zig ranlib through two small scripts: CMake takes a single program for each.
set(vt_zig_tools "${CMAKE_BINARY_DIR}/zig-tools")
foreach(tool ar ranlib)
  file(WRITE "${vt_zig_tools}/${tool}" "#!/bin/sh\nexec '${VT_ZIG}' ${tool} \"$@\"\n")
  file(CHMOD "${vt_zig_tools}/${tool}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
    GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()
set(CMAKE_AR "${vt_zig_tools}/ar" CACHE FILEPATH "" FORCE)
set(CMAKE_RANLIB "${vt_zig_tools}/ranlib" CACHE FILEPATH "" FORCE)

# Only the target's own files: never the build machine's headers or libraries.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
