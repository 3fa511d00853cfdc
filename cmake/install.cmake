# Install rules for vt, its manual page and its shell completions, and the packages (.deb and
# .tar.gz) that CPack makes from the same rules. Included at the end of the top CMakeLists.txt,
# once the vt target exists.
include(GNUInstallDirs)
include(${CMAKE_CURRENT_LIST_DIR}/macos.cmake)

# vt starts the app only from the bundle three folders above its own real location. This
# option installs it there, <bundle>/Contents/MacOS/vt, with a link in bin/ that still works:
# vt resolves the link before it looks for the bundle.
option(VT_INSTALL_BUNDLE "Install vt into an app bundle's Contents/MacOS, linked from bin/" OFF)
set(VT_INSTALL_BUNDLE_DIR "Vantorel.app" CACHE STRING
  "The app bundle for VT_INSTALL_BUNDLE: absolute, or relative to the install prefix")

if(VT_INSTALL_BUNDLE)
  set(vt_bundle_bin "${VT_INSTALL_BUNDLE_DIR}/Contents/MacOS")
  install(TARGETS vt RUNTIME DESTINATION "${vt_bundle_bin}" COMPONENT vt)
  # The link is relative when the bundle is under the prefix, so the tree can move.
  install(CODE "
    set(bundle_bin [[${vt_bundle_bin}]])
    set(bin_dir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    if(IS_ABSOLUTE \"\${bundle_bin}\")
      set(target \"\${bundle_bin}/vt\")
    else()
      file(RELATIVE_PATH target \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\"
        \"\${CMAKE_INSTALL_PREFIX}/\${bundle_bin}/vt\")
    endif()
    file(MAKE_DIRECTORY \"\${bin_dir}\")
    message(STATUS \"Linking: \${bin_dir}/vt -> \${target}\")
    file(CREATE_LINK \"\${target}\" \"\${bin_dir}/vt\" SYMBOLIC)
  " COMPONENT vt)
else()
  install(TARGETS vt RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT vt)
endif()

set(VT_PACKAGE_MAINTAINER "Vantorel vt maintainers <vt@vantorel.invalid>" CACHE STRING
  "The Maintainer field of the .deb")

# The manual page and the changelog go out compressed, as Debian's policy asks; -n leaves the
# name and time out, so the same sources give the same bytes.
find_program(VT_GZIP gzip REQUIRED)
configure_file(packaging/changelog.in ${CMAKE_BINARY_DIR}/changelog @ONLY)
foreach(pair "doc/vt.1|vt.1.gz" "${CMAKE_BINARY_DIR}/changelog|changelog.gz")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 from)
  list(GET pair 1 to)
  get_filename_component(from "${from}" ABSOLUTE BASE_DIR "${PROJECT_SOURCE_DIR}")
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/${to}
    COMMAND sh -c "\"$1\" -9nc \"$2\" >\"$3\"" sh ${VT_GZIP} ${from} ${CMAKE_BINARY_DIR}/${to}
    DEPENDS ${from} VERBATIM)
endforeach()
add_custom_target(vt_compressed_docs ALL
  DEPENDS ${CMAKE_BINARY_DIR}/vt.1.gz ${CMAKE_BINARY_DIR}/changelog.gz)
# Whatever builds vt builds what its install needs: cpack after a build of vt alone works.
add_dependencies(vt vt_compressed_docs)

install(FILES ${CMAKE_BINARY_DIR}/vt.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT vt)
# The agent kit, which the manual page sends its readers to.
install(FILES packaging/copyright ${CMAKE_BINARY_DIR}/changelog.gz docs/agents.md
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/vantorel-vt COMPONENT vt)
install(FILES completions/vt.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
  RENAME vt COMPONENT vt)
install(FILES completions/vt.fish DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d
  COMPONENT vt)
# zsh looks in share/zsh/site-functions under /usr/local and most other prefixes, but Debian's
# zsh reads only vendor-completions under /usr; the folder is chosen when installing, so the
# .deb (staged under .../usr) and `--prefix /usr` get the one that zsh will read.
install(CODE "
  if(CMAKE_INSTALL_PREFIX MATCHES \"(^|/)usr/*$\")
    set(zsh_dir share/zsh/vendor-completions)
  else()
    set(zsh_dir share/zsh/site-functions)
  endif()
  file(INSTALL [[${PROJECT_SOURCE_DIR}/completions/_vt]]
    DESTINATION \"\${CMAKE_INSTALL_PREFIX}/\${zsh_dir}\")
" COMPONENT vt)

# Packages: only the vt component, whatever else the tree installs. Debian already has a package
# named vt (an unrelated toolkit, at a higher version), so ours is vantorel-vt; the command
# stays vt.
set(CPACK_PACKAGE_NAME vantorel-vt)
set(CPACK_PACKAGE_VENDOR "Vantorel")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "command-line client of the Vantorel app")
set(CPACK_PACKAGE_DESCRIPTION
  "vt connects to the Vantorel desktop app's MCP socket. An AI agent starts it
as its stdio MCP server (relay mode); a person or a script runs one of the
app's tools with it, such as `vt tap Settings` or `vt swipe up` (command mode).")
set(CPACK_GENERATOR "DEB;TGZ")
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};vt;/")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_FILE_NAME
  "${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}")

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VT_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Debian's vt package also ships /usr/bin/vt, a different program. Conflicts keeps the two from
# being installed together, so neither overwrites the other's file. No Replaces: that would let
# dpkg remove the user's other vt on its own while installing ours; without it, dpkg refuses
# and apt asks before removing it.
set(CPACK_DEBIAN_PACKAGE_CONFLICTS vt)
# dpkg-shlibdeps reads the real needs of the binary; without it, the C library, the only shared
# one that vt links (the C++ runtime is linked in).
find_program(VT_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(VT_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6")
endif()

include(CPack)
