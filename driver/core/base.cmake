# Tests of the base services of the driver: memory, locks, lists, files,
# trace, errors, registry settings, resource strings and string routines.
qx_gtest(core_base_tests
  SOURCES tests/mem_test.cpp tests/lock_test.cpp tests/list_test.cpp
          tests/error_test.cpp tests/file_test.cpp tests/str_test.cpp
          tests/trace_test.cpp
  LIBS qx_core qx_test_support)
