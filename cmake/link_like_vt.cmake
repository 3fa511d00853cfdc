# How vt is compiled and linked for a fast start, in one place, so that the floor programs in
# bench/ are built the same way and a comparison with them is of the work done, not the build.
#
# vt runs thousands of times a day: linking the C++ runtime in spares every run the loading and
# relocation of libstdc++ and libgcc_s, about half of its start-up. Unused sections are dropped
# too, which leaves fewer pages to map at every start. A static library gets the section flags
# only; a program gets both. The usual hardening of a distribution's programs comes with it:
# checked string and memory calls, and relocations resolved and made read-only at start.
function(vt_link_like_vt target)
  if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux" OR VT_SANITIZE)
    return()
  endif()
  target_compile_options(${target} PRIVATE -ffunction-sections -fdata-sections
    -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc -Wl,--gc-sections
      -Wl,-z,relro,-z,now)
  endif()
endfunction()
