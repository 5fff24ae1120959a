# Tests of value conversion: exact numerics, the conversion matrix and its
# converters, dates and times, value comparison, collation and LIKE.
qx_gtest(rcvalues_test
  SOURCES tests/rcnum_test.cpp tests/rccnv_matrix_test.cpp
          tests/rccnv_text_test.cpp tests/rcdate_test.cpp
          tests/rccompare_test.cpp tests/rcsqltype_test.cpp
  LIBS qx_core qx_test_support)

qx_fuzz_target(rcvalues_text_fuzz
  SOURCES fuzz/rcvalues_text_fuzz.cpp
  LIBS qx_core
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/rcvalues_text)
