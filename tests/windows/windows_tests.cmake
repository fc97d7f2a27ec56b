# Tests of the Windows build that need more than the test program alone; the emulator is
# tools/wine_run.sh.

# Wine gives a program a console only under a terminal: the console tests again, on a pty,
# where they must not skip. The report shows that the program got to its end and that every
# one of the Win32Console tests ran and passed; a test added to them counts here too.
set(ZEPHRON_WIN32_CONSOLE_TESTS 9)
find_package(Python3 COMPONENTS Interpreter)
if(Python3_FOUND)
  add_test(NAME win32_console_under_a_pty
    COMMAND ${CMAKE_COMMAND} -E env ZEPHRON_EXPECT_CONSOLE=1
      ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/run_in_pty.py
      --report ${CMAKE_CURRENT_BINARY_DIR}/console_under_a_pty.xml
      --passed ${ZEPHRON_WIN32_CONSOLE_TESTS}
      ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:unit_tests> --gtest_filter=Win32Console*
      --gtest_output=xml:console_under_a_pty.xml
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  # The program itself at that console: a failed run shows its prompt, waits, and a key
  # typed at the terminal ends it.
  add_test(NAME zephron_exe_waits_for_a_key_at_a_console
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/key_at_the_prompt.py
      ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:zephron>)
  # And with its output sent to the console by name, `zephron.exe > CON` in a batch file: the
  # console's output opened for writing only, still the console.
  # Without the X display CI gives the leg: wine's cmd, drawn to it, now and then trips an
  # assertion of the C library's loader as it exits, which has nothing to do with this test.
  add_test(NAME zephron_exe_redirected_to_con_waits_for_a_key
    COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY
      ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/key_at_the_prompt.py
      ${CMAKE_CROSSCOMPILING_EMULATOR} cmd /c Z:$<TARGET_FILE:zephron> > CON)
else()
  message(WARNING "no Python 3: the console tests will only skip")
endif()

# The program itself, run as a Windows BBS runs it, against the output of the Linux build
# that the Linux leg of CI writes first.
set(ZEPHRON_LINUX_NODE_OUTPUTS ${PROJECT_SOURCE_DIR}/build/release/node-outputs CACHE PATH
    "What tools/node_outputs.sh left for the Linux build")
add_test(NAME e2e_node_outputs_same_as_linux
  COMMAND sh ${PROJECT_SOURCE_DIR}/tools/same_as_linux.sh ${ZEPHRON_LINUX_NODE_OUTPUTS}
    ${CMAKE_CURRENT_BINARY_DIR}/node-outputs
    ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:zephron>)
set_tests_properties(e2e_node_outputs_same_as_linux PROPERTIES SKIP_RETURN_CODE 77)

find_program(ZEPHRON_OBJDUMP NAMES ${CMAKE_OBJDUMP} x86_64-w64-mingw32-objdump)
add_test(NAME zephron_exe_needs_no_dll_of_the_toolchain
  COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/check_exe.sh ${ZEPHRON_OBJDUMP} $<TARGET_FILE:zephron>)
