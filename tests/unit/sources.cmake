# The unit tests, built for Linux and, cross-built, for Windows.
set(NODRELLA_UNIT_TESTS
  ${CMAKE_CURRENT_LIST_DIR}/records_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/context_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/service_parts_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/instance_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ipaddr_text_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/probes_pure_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/process_rules_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wide_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/audit_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/speed_pure_test.cpp)
