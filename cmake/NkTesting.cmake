# nk_add_qtest(NAME SOURCES ... LIBS ... [TSAN] [TIMEOUT s] [ENV K=V ...])
# One QtTest executable run by CTest. GUI tests run on the offscreen platform.
# In a ThreadSanitizer build only the tests marked TSAN are built.
set(NK_LSAN_SUPPRESSIONS ${CMAKE_SOURCE_DIR}/tests/lsan.supp)
set(NK_TSAN_SUPPRESSIONS ${CMAKE_SOURCE_DIR}/tests/tsan.supp)
# Every test runs with folders of its own (own-home.sh): never the real ~/.kor or ~/.korsim.
set(NK_OWN_HOME ${CMAKE_SOURCE_DIR}/tests/support/own-home.sh)
set(NK_TEST_HOMES ${CMAKE_BINARY_DIR}/test-homes)

function(nk_add_qtest name)
  cmake_parse_arguments(T "TSAN" "TIMEOUT" "SOURCES;LIBS;ENV" ${ARGN})
  if(NK_TSAN AND NOT T_TSAN)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  # At exit the process waits for Qt's own ending threads before the leak check.
  if(NK_SANITIZE)
    target_sources(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/qtthreadsexit.cpp)
  endif()
  target_link_libraries(${name} PRIVATE Qt::Test ${T_LIBS})
  add_test(NAME ${name} COMMAND ${NK_OWN_HOME} ${NK_TEST_HOMES}/${name} $<TARGET_FILE:${name}>)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LSAN_OPTIONS=suppressions=${NK_LSAN_SUPPRESSIONS}:print_suppressions=0;ASAN_OPTIONS=detect_leaks=1:abort_on_error=0;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1;TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=${NK_TSAN_SUPPRESSIONS};${T_ENV}")
endfunction()
