# Tests that run shells and system tools rather than GoogleTest: the manual page, the shell
# completions, installation and packaging. A script that lacks its tool exits 77 (skipped).
set(vt_shell_tests ${CMAKE_CURRENT_SOURCE_DIR})

add_test(NAME ManPage.Lint
  COMMAND bash ${vt_shell_tests}/man_page_test.sh ${PROJECT_SOURCE_DIR}/doc/vt.1)

# The completions ask the real vt, against the demo app and a stand-in (completion_app.pl).
if(TARGET vantorel_demo)
  set(vt_demo_app $<TARGET_FILE:vantorel_demo>)
else()
  set(vt_demo_app none)  # the scripts skip
endif()
# The three shells run the same cases, one a line of completion_cases.tsv.
set(vt_completion_args $<TARGET_FILE:vt> ${vt_demo_app} ${vt_shell_tests}/completion_app.pl
  ${vt_shell_tests}/completion_cases.tsv)
add_test(NAME Completion.Bash
  COMMAND bash ${vt_shell_tests}/completion_test.bash ${PROJECT_SOURCE_DIR}/completions/vt.bash
    ${vt_completion_args})
add_test(NAME Completion.Zsh
  COMMAND sh -c "command -v zsh >/dev/null || exit 77; exec zsh \"$@\"" sh
    ${vt_shell_tests}/completion_test.zsh ${PROJECT_SOURCE_DIR}/completions/_vt
    ${vt_completion_args})
add_test(NAME Completion.Fish
  COMMAND sh -c "command -v fish >/dev/null || exit 77; exec fish \"$@\"" sh
    ${vt_shell_tests}/completion_test.fish ${PROJECT_SOURCE_DIR}/completions/vt.fish
    ${vt_completion_args})

add_test(NAME Install.Prefix
  COMMAND bash ${vt_shell_tests}/install_test.sh ${CMAKE_COMMAND} ${CMAKE_BINARY_DIR}
    ${PROJECT_SOURCE_DIR})
# Packages are made from release builds only: a sanitizer build links the sanitizer runtimes
# and the shared C++ runtime, which no package should depend on.
if(NOT VT_SANITIZE)
  add_test(NAME Install.Packages
    COMMAND bash ${vt_shell_tests}/package_test.sh ${CMAKE_CPACK_COMMAND} ${CMAKE_BINARY_DIR}
      ${PROJECT_SOURCE_DIR})
  set_tests_properties(Install.Packages PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300
    RESOURCE_LOCK vt_install)
endif()

# A completion that waits for a hung app runs into this limit instead of passing late.
set_tests_properties(Completion.Bash Completion.Zsh Completion.Fish PROPERTIES TIMEOUT 60)
set_tests_properties(ManPage.Lint Completion.Bash Completion.Zsh Completion.Fish Install.Prefix
  PROPERTIES SKIP_RETURN_CODE 77)
# Both install tests install from the build folder, which keeps one install manifest.
set_tests_properties(Install.Prefix PROPERTIES TIMEOUT 120 RESOURCE_LOCK vt_install)
