# quorvex_add_test(<name> SOURCES <files...> [LIBS <targets...>] [LABELS <labels...>]
#                  [TIMEOUT <s>] [RUN_SERIAL] [SIM])
# Builds one Qt Test executable and registers it with CTest, run through tests/run-isolated
# so that each test process gets its own TMPDIR, XDG folders and stdin from /dev/null.
# SIM links the device simulator in place of the real hidapi. LIBS names the lowest of the
# folder libraries that holds what the test tries (it brings the layers below it).
function(quorvex_add_test name)
  cmake_parse_arguments(QT "RUN_SERIAL;SIM" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${QT_SOURCES})
  if(QUORVEX_TSAN)
    # QProcess's vfork-style children would corrupt the ThreadSanitizer runtime (see the file).
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/tsanfork.cpp)
    # Descriptors from openat, which the runtime does not see, would read as races (see the file).
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/tsanopenat.cpp)
    target_link_libraries(${name} PRIVATE ${CMAKE_DL_LIBS})
    target_link_options(${name} PRIVATE -Wl,--export-dynamic-symbol=clone)
  endif()
  target_compile_options(${name} PRIVATE ${QUORVEX_WARNINGS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  if(QT_SIM)
    # Whole archive: the simulator must define every hid_* symbol whatever the link order.
    target_link_libraries(${name} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,quorvex_sim>")
  endif()
  target_link_libraries(${name} PRIVATE ${QT_LIBS} Qt6::Test)
  target_compile_definitions(${name} PRIVATE
    QUORVEX_SOURCE_DIR="${PROJECT_SOURCE_DIR}" QUORVEX_BINARY_DIR="${PROJECT_BINARY_DIR}")
  add_test(NAME ${name}
    COMMAND ${PROJECT_SOURCE_DIR}/tests/run-isolated $<TARGET_FILE:${name}>)
  if(NOT QT_TIMEOUT)
    set(QT_TIMEOUT 300)
  endif()
  # QUORVEX_TEST_TIMEOUT: a test's waits for its own real-time work last until its end is near
  # (tests/testdeadline.h: nine tenths of it), never a fixed time shorter than this.
  # QTEST_FUNCTION_TIMEOUT: Qt Test aborts a test function that runs longer than this (5 minutes
  # unless told), naming nothing that it waited for. Past the test's own deadline, but before
  # CTest's, a wait that hangs fails first by its own name, and only a hang outside every such
  # wait is left to Qt Test, which still names the function and prints the stacks; after it,
  # tests/run-isolated ends a test that still runs, while there is time to print its report.
  math(EXPR function_timeout_ms "${QT_TIMEOUT} * 920")
  # intercept_tls_get_addr=0: this sanitizer runtime guesses the extent of a dynamic TLS block
  # from a header that glibc no longer writes; when a block happens to start 16 bytes into a
  # page (Mesa's libLLVM on the GUI thread, in window tests) the guess is garbage and the leak
  # check crashes at exit ("Tracer caught signal 11"). Without the interception those blocks are
  # ordinary heap blocks, reached through the thread's DTV, and still scanned.
  set_tests_properties(${name} PROPERTIES TIMEOUT ${QT_TIMEOUT}
    ENVIRONMENT "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0:intercept_tls_get_addr=0;QT_QPA_PLATFORM=xcb;QUORVEX_TEST_TIMEOUT=${QT_TIMEOUT};QTEST_FUNCTION_TIMEOUT=${function_timeout_ms}")
  if(QUORVEX_TSAN)
    file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/tsan-reports)
    # The first report ends the process with exit code 66, so the test fails. Reports go to a
    # file per process (tsan-reports/<test>.<pid>), since some tests capture their own standard
    # error while the code under test runs; scripts/test prints them.
    set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT
      "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=${PROJECT_SOURCE_DIR}/tests/tsan.supp:log_path=${PROJECT_BINARY_DIR}/tsan-reports/${name}")
  endif()
  if(QT_RUN_SERIAL)
    set_tests_properties(${name} PROPERTIES RUN_SERIAL TRUE)
  endif()
  if(QT_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${QT_LABELS}")
  endif()
endfunction()
