# Install rules for vt, its manual page and its shell completions, and the packages (.deb and
# .tar.gz) that CPack makes from the same rules. Included at the end of the top CMakeLists.txt,
# once the vt target exists.
include(GNUInstallDirs)
include(${CMAKE_CURRENT_LIST_DIR}/macos.cmake)

# vt starts the app only from the bundle three folders above its own real location, so vt is
# installed there, <bundle>/Contents/MacOS/vt, with a link in bin/ that still works: vt resolves
# the link before it looks for the bundle. The demo app (component demo, installed only when
# asked for) goes where that bundle's app belongs, and the installed vt starts it as it would
# start the real app. On macOS the real app's bundle holds a vt of its own, and a vt installed
# elsewhere stays a plain program in bin/ unless asked.
if(APPLE)
  set(vt_install_bundle_default OFF)
else()
  set(vt_install_bundle_default ON)
endif()
option(VT_INSTALL_BUNDLE "Install vt into an app bundle's Contents/MacOS, linked from bin/"
  ${vt_install_bundle_default})
# Under libexec: the bundle holds programs that only vt starts, not ones for the command search
# path, and Debian's rules keep such programs out of lib/.
set(VT_INSTALL_BUNDLE_DIR "${CMAKE_INSTALL_LIBEXECDIR}/vantorel/Vantorel.app" CACHE STRING
  "The app bundle for VT_INSTALL_BUNDLE: absolute, or relative to the install prefix")

if(VT_INSTALL_BUNDLE)
  set(vt_bundle_bin "${VT_INSTALL_BUNDLE_DIR}/Contents/MacOS")
  install(TARGETS vt RUNTIME DESTINATION "${vt_bundle_bin}" COMPONENT vt)
  # The link is relative when the bundle is under the prefix, so the tree can move (and a
  # package unpacked under another root still links inside it).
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
  if(TARGET vantorel_demo)
    # Only when asked for (`--component demo`, or the vantorel-demo package): a plain
    # `cmake --install` installs vt alone, which needs nothing but the C library.
    install(TARGETS vantorel_demo RUNTIME DESTINATION "${vt_bundle_bin}" COMPONENT demo
      EXCLUDE_FROM_ALL)
    set(vt_install_demo ON)
  endif()
else()
  install(TARGETS vt RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT vt)
endif()

set(VT_PACKAGE_MAINTAINER "Vantorel vt maintainers <vt@vantorel.invalid>" CACHE STRING
  "The Maintainer field of the .deb")

# The manual page and the changelog go out compressed, as Debian's policy asks; -n leaves the
# name and time out, so the same sources give the same bytes.
find_program(VT_GZIP gzip REQUIRED)
configure_file(packaging/changelog.in ${CMAKE_BINARY_DIR}/changelog @ONLY)
configure_file(packaging/demo-changelog.in ${CMAKE_BINARY_DIR}/demo-changelog @ONLY)
set(vt_compressed "")
foreach(pair "doc/vt.1|vt.1.gz" "${CMAKE_BINARY_DIR}/changelog|changelog.gz"
    "${CMAKE_BINARY_DIR}/demo-changelog|demo-changelog.gz")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 from)
  list(GET pair 1 to)
  get_filename_component(from "${from}" ABSOLUTE BASE_DIR "${PROJECT_SOURCE_DIR}")
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/${to}
    COMMAND sh -c "\"$1\" -9nc \"$2\" >\"$3\"" sh ${VT_GZIP} ${from} ${CMAKE_BINARY_DIR}/${to}
    DEPENDS ${from} VERBATIM)
  list(APPEND vt_compressed ${CMAKE_BINARY_DIR}/${to})
endforeach()
add_custom_target(vt_compressed_docs ALL DEPENDS ${vt_compressed})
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

if(vt_install_demo)
  # Debian wants a copyright file and a changelog in every package's doc folder.
  install(FILES packaging/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/vantorel-demo
    COMPONENT demo EXCLUDE_FROM_ALL)
  install(FILES ${CMAKE_BINARY_DIR}/demo-changelog.gz DESTINATION
    ${CMAKE_INSTALL_DATADIR}/doc/vantorel-demo RENAME changelog.gz COMPONENT demo
    EXCLUDE_FROM_ALL)
  add_dependencies(vantorel_demo vt_compressed_docs)
endif()

# Packages, one per component: vantorel-vt, and vantorel-demo when the demo app goes into the
# bundle. Debian already has a package named vt (an unrelated toolkit, at a higher version), so
# ours is vantorel-vt; the command stays vt. The demo app is a package of its own: vt needs
# nothing but the C library and serves the real app as well, while the demo brings Cairo and
# libjpeg. The .tar.gz holds both, the same bundle as the two packages together.
set(CPACK_PACKAGE_NAME vantorel-vt)
set(CPACK_PACKAGE_VENDOR "Vantorel")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR "DEB;TGZ")
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};ALL;/")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_FILE_NAME
  "${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}")
set(CPACK_DEB_COMPONENT_INSTALL ON)
# The archive installs the components too (a whole install leaves the demo app out), into one
# .tar.gz: the grouping is set per generator, at cpack time.
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/cpack_generators.cmake)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VT_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Each package's own first line is its summary, so no CPACK_PACKAGE_DESCRIPTION_SUMMARY, which
# CPack would put before both.
set(CPACK_DEBIAN_VT_PACKAGE_NAME vantorel-vt)
set(CPACK_DEBIAN_VT_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_VT_DESCRIPTION "command-line client of the Vantorel app
vt connects to the Vantorel desktop app's MCP socket. An AI agent starts it
as its stdio MCP server (relay mode); a person or a script runs one of the
app's tools with it, such as `vt tap Settings` or `vt swipe up` (command mode).
.
vt starts the app from its own app bundle when no app answers: with
vantorel-demo installed, the demo app. Without it, vt reaches an app that is
already running.")
# Debian's vt package also ships /usr/bin/vt, a different program. Conflicts keeps the two from
# being installed together, so neither overwrites the other's file. No Replaces: that would let
# dpkg remove the user's other vt on its own while installing ours; without it, dpkg refuses
# and apt asks before removing it.
set(CPACK_DEBIAN_VT_PACKAGE_CONFLICTS vt)
set(CPACK_DEBIAN_VT_PACKAGE_SUGGESTS vantorel-demo)

set(CPACK_DEBIAN_DEMO_PACKAGE_NAME vantorel-demo)
set(CPACK_DEBIAN_DEMO_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_DEMO_DESCRIPTION "simulated phone app that vt drives, for Linux
A stand-in for the Vantorel desktop app, which runs only on macOS: a real MCP
server on the app's socket that drives a simulated phone (Settings, Messages,
Contacts, Notes, Clock and Photos) and answers every tool that vt knows,
pictures of the screen included.
.
It lies where vt looks for the app, so the first vt command of each user
starts it. For trying vt, and for testing agents, without the Mac app.")
# What else would vt start it for.
set(CPACK_DEBIAN_DEMO_PACKAGE_RECOMMENDS vantorel-vt)

# dpkg-shlibdeps reads the real needs of each binary: for vt the C library, the only shared one
# it links (the C++ runtime is linked in); for the demo app Cairo and libjpeg as well. Without
# it vt's package names the C library, and the demo app, whose libraries nothing else would
# name, is left out of the packages.
find_program(VT_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(VT_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_VT_PACKAGE_DEPENDS "libc6")
endif()
set(CPACK_COMPONENTS_ALL vt)
if(vt_install_demo AND VT_DPKG_SHLIBDEPS)
  list(APPEND CPACK_COMPONENTS_ALL demo)
elseif(vt_install_demo)
  message(STATUS "dpkg-shlibdeps not found: the packages leave the demo app out")
endif()

include(CPack)
