# vz_add_test(NAME name SOURCES ... LIBS ... [LABELS ...] [PG_SERVER] [NO_MAIN]
#             [TIMEOUT seconds])
# Builds one GoogleTest executable and registers its tests with CTest. Every
# test gets a fresh platform root: the fixture in platform/include/vztest.h
# makes one under the test's temporary directory, so runs never share state.
# TIMEOUT: the CTest time limit of each test (default 300 s, 900 s for stress).
# PG_SERVER: the tests use the PostgreSQL server that one ctest run shares
# (the ctest fixture vz_pg_server, see platform/qm/tests/pg_server.h).
# NO_MAIN: the test brings its own main (for example to make a Qt application).
# Where the shared PostgreSQL server of a ctest run writes its directory.
set(VZ_PG_TEST_SERVER_FILE "${CMAKE_BINARY_DIR}/pg-test-server")

function(vz_add_test)
  cmake_parse_arguments(T "PG_SERVER;NO_MAIN" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest Threads::Threads)
  if(NOT T_NO_MAIN)
    target_link_libraries(${T_NAME} PRIVATE GTest::gtest_main)
  endif()
  target_compile_definitions(${T_NAME} PRIVATE VZ_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
                                               VZ_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  # The long runs under `make stress` take minutes by design; on a loaded
  # machine 300 s would report slowness as a failure.
  set(timeout 300)
  if("stress" IN_LIST T_LABELS)
    set(timeout 900)
  endif()
  if(T_TIMEOUT)
    set(timeout ${T_TIMEOUT})
  endif()
  math(EXPR timeout "${timeout} * ${VZ_TEST_TIME_SCALE}")
  # NO_PRETTY_VALUES: a parameterised test is named by its name generator
  # alone, never followed by a dump of its parameter's bytes.
  set(extra)
  if(T_PG_SERVER)
    set(extra FIXTURES_REQUIRED vz_pg_server
              ENVIRONMENT_MODIFICATION "VZ_PG_TEST_SERVER=set:${VZ_PG_TEST_SERVER_FILE}")
  endif()
  # Discovery keeps only the first entry of a list-valued property, so the
  # tests get one variable here; the sanitized build's time scale is compiled into
  # the test support (and `make sanitize` gives ctest its environment).
  set(env "VZ_BIN_DIR=${CMAKE_BINARY_DIR}/bin")
  gtest_discover_tests(${T_NAME}
    NO_PRETTY_VALUES
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${timeout} ENVIRONMENT "${env}" ${extra})
  # The labels are a list, so they are set by a script that ctest runs after
  # the discovered tests' own, over the list of names discovery made.
  set(props "${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_labels.cmake")
  file(GENERATE OUTPUT "${props}" CONTENT
"foreach(vz_test IN LISTS ${T_NAME}_TESTS)
  set_tests_properties(\"\${vz_test}\" PROPERTIES LABELS \"${T_LABELS}\")
endforeach()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${props}")
endfunction()

# vz_test_properties(NAME name TIMEOUT seconds [LABELS ...] [PROPERTIES ...])
# For a test registered with add_test (a script, not a GoogleTest program):
# the same time scale and sanitizer environment as vz_add_test gives.
function(vz_test_properties)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "LABELS;PROPERTIES" ${ARGN})
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  math(EXPR timeout "${T_TIMEOUT} * ${VZ_TEST_TIME_SCALE}")
  set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${timeout} ${T_PROPERTIES})
  if(VZ_SANITIZER_TEST_ENV)
    set_tests_properties(${T_NAME} PROPERTIES ENVIRONMENT "${VZ_SANITIZER_TEST_ENV}")
  endif()
endfunction()
