# Tests of stored views: the view files, the statement's view catalogue and
# the expansion of views named in a statement.
qx_gtest(frontend_view_tests
  SOURCES tests/view_file_test.cpp tests/view_expand_test.cpp
  LIBS qx_frontend
  DEFINES QX_PARSE_CORPUS="${CMAKE_CURRENT_SOURCE_DIR}/tests/corpus")

qx_fuzz_target(frontend_viewfile_fuzz
  SOURCES tests/viewfile_fuzz.cpp
  LIBS qx_frontend
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/tests/viewfile_corpus)
