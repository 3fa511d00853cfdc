# macOS build options. CI compiles and links the tree for both Mac architectures on Linux
# (scripts/cross, one binary per architecture), never with Apple's own toolchain: the options
# here only set what CMake and Apple's toolchain document, and are otherwise untried.

# One binary for Apple silicon and Intel Macs. Set on the targets rather than through
# CMAKE_OSX_ARCHITECTURES, which must be set before project() to reach targets made earlier.
option(VT_UNIVERSAL "Build vt for arm64 and x86_64 in one binary (macOS only)" OFF)
if(VT_UNIVERSAL)
  if(NOT APPLE)
    message(FATAL_ERROR "VT_UNIVERSAL builds a macOS universal binary; this is not macOS")
  endif()
  set_target_properties(vt vtcore PROPERTIES OSX_ARCHITECTURES "arm64;x86_64")
endif()
