# nk_add_qtest(NAME LABELS ... SOURCES ... LIBS ... [TSAN] [TIMEOUT s] [ENV K=V ...])
# One QtTest executable run by CTest. GUI tests run on the offscreen platform.
# In a ThreadSanitizer build only the tests marked TSAN are built.
# LABELS, one or more, so that `ctest -L unit` is a quick loop:
#   unit  no window, no card lab, no server, and quick
#   gui   opens a window or dialog
#   lab   the card lab, or a software token in its place
#   slow  takes more than about 20 s on its own
set(NK_LSAN_SUPPRESSIONS ${CMAKE_SOURCE_DIR}/tests/lsan.supp)
set(NK_TSAN_SUPPRESSIONS ${CMAKE_SOURCE_DIR}/tests/tsan.supp)
# Every test runs with folders of its own (own-home.sh): never the real ~/.kor or ~/.korsim.
set(NK_OWN_HOME ${CMAKE_SOURCE_DIR}/tests/support/own-home.sh)
set(NK_TEST_HOMES ${CMAKE_BINARY_DIR}/test-homes)

# The labels of a test: known ones, and unit alone when given.
function(nk_check_labels name labels)
  if(NOT labels)
    message(FATAL_ERROR "test ${name} has no LABELS (unit, gui, lab, slow)")
  endif()
  foreach(label ${labels})
    if(NOT label MATCHES "^(unit|gui|lab|slow)$")
      message(FATAL_ERROR "test ${name}: unknown label ${label} (unit, gui, lab, slow)")
    endif()
  endforeach()
  list(LENGTH labels count)
  if("unit" IN_LIST labels AND count GREATER 1)
    message(FATAL_ERROR "test ${name}: a unit test is neither gui, lab nor slow")
  endif()
endfunction()

# Tests a folder adds with add_test alone are held to the same, once the folder is read.
function(nk_check_folder_labels)
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(test ${tests})
    get_test_property(${test} LABELS labels)
    if(labels STREQUAL "NOTFOUND")
      set(labels "")
    endif()
    nk_check_labels(${test} "${labels}")
  endforeach()
endfunction()

function(nk_add_qtest name)
  cmake_parse_arguments(T "TSAN" "TIMEOUT" "LABELS;SOURCES;LIBS;ENV" ${ARGN})
  nk_check_labels(${name} "${T_LABELS}")
  get_property(checked DIRECTORY PROPERTY NK_LABELS_CHECKED)
  if(NOT checked AND CMAKE_VERSION VERSION_GREATER_EQUAL 3.19)
    set_property(DIRECTORY PROPERTY NK_LABELS_CHECKED TRUE)
    cmake_language(DEFER CALL nk_check_folder_labels)
  endif()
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
    LABELS "${T_LABELS}"
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LSAN_OPTIONS=suppressions=${NK_LSAN_SUPPRESSIONS}:print_suppressions=0;ASAN_OPTIONS=detect_leaks=1:abort_on_error=0;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1;TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=${NK_TSAN_SUPPRESSIONS};${T_ENV}")
endfunction()
