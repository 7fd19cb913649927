# ferrow_add_test(name SOURCES ... LIBS ... [DATACENTRE] [SECOND_BED])
# A GoogleTest executable. In the Windows build each test case runs through Wine (scripts/wine-run);
# the test bed (scripts/testbed.sh) must be up, since cases are listed at ctest time. Windows
# cases of one prefix run one at a time (they share its COM registrations, server processes and
# desktop); SECOND_BED puts an executable's cases in the test bed's second prefix, beside those of
# the first: only for tests that share no file, port, data centre or program folder with tests of
# the first. Native cases and fuzzers run beside them.
function(ferrow_add_test name)
  cmake_parse_arguments(T "DATACENTRE;SECOND_BED" "TIMEOUT" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest_main)
  if(FERROW_WINDOWS)
    # The test code itself unoptimised: it compiles in two thirds of the time, and its own speed
    # does not matter. What it tests comes from the libraries, built as the programs get them.
    target_compile_options(${name} PRIVATE -O0)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  if(T_DATACENTRE)
    # The test talks to the reference data centre on loopback (fixture "datacentre").
    # One variable per property: a ";" inside a value does not survive test discovery's lists.
    list(APPEND T_PROPERTIES FIXTURES_REQUIRED datacentre
         ENVIRONMENT "FERROW_DATACENTRE_PORT=${FERROW_TEST_DATACENTRE_PORT}"
         ENVIRONMENT_MODIFICATION "FERROW_DATACENTRE_CONTROL_PORT=set:${FERROW_TEST_DATACENTRE_CONTROL_PORT}")
    # The TLS data centres of the same fixture (scripts/tls-fixture.sh): their certificates, ports
    # and tokens are described in FERROW_TLS_FIXTURE_DIR/fixture.ini (a Windows path).
    target_compile_definitions(${name} PRIVATE FERROW_TLS_FIXTURE_DIR="Z:${FERROW_TLS_FIXTURE_STATE}")
  endif()
  if(FERROW_WINDOWS)
    if(T_SECOND_BED)
      if(T_DATACENTRE)
        message(FATAL_ERROR "${name}: the data centre's tests share its codes, so they run in the first bed")
      endif()
      set(lock wineprefix-2)
      list(APPEND T_PROPERTIES ENVIRONMENT FERROW_WINE_BED=2)
    else()
      set(lock wineprefix)
    endif()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS windows RESOURCE_LOCK ${lock}
                                    ${T_PROPERTIES})
  else()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
                         PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS native ${T_PROPERTIES})
  endif()
endfunction()

# ferrow_add_fuzzer(name SOURCES ... LIBS ...)
# A libFuzzer target (native clang build only). ctest runs it briefly from an empty corpus.
function(ferrow_add_fuzzer name)
  if(FERROW_WINDOWS OR NOT FERROW_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  # A few seconds in every test run; scripts/fuzz.sh SECONDS runs longer, from the seed corpora.
  add_test(NAME fuzz.${name} COMMAND ${name} -max_total_time=3 -rss_limit_mb=2048)
  set_tests_properties(fuzz.${name} PROPERTIES TIMEOUT 120 LABELS "native;fuzz")
endfunction()

# ferrow_testbed_register(target DLL|EXE): the test bed registers this COM server in the Wine prefix
# (regsvr32 for a DLL, "/RegServer" for an executable), in the order of these calls.
function(ferrow_testbed_register target kind)
  if(kind STREQUAL "DLL")
    set_property(GLOBAL APPEND PROPERTY FERROW_TESTBED_REGISTER "dll:$<TARGET_FILE:${target}>")
  else()
    set_property(GLOBAL APPEND PROPERTY FERROW_TESTBED_REGISTER "exe:$<TARGET_FILE:${target}>")
  endif()
endfunction()

# ferrow_drumlin_beside(target): a copy of Drumlin.dll in the folder of `target`, which loads the
# library from its own folder by its full path, as on an installed machine.
function(ferrow_drumlin_beside target)
  get_target_property(dir ${target} BINARY_DIR)
  add_custom_command(OUTPUT ${dir}/Drumlin.dll
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:drumlin> ${dir}/Drumlin.dll
    DEPENDS drumlin $<TARGET_FILE:drumlin>
    VERBATIM)
  add_custom_target(${target}_drumlin DEPENDS ${dir}/Drumlin.dll)
  add_dependencies(${target} ${target}_drumlin)
endfunction()

# ferrow_without_fuzz_coverage(): no libFuzzer coverage marks in the targets of this directory and
# those added after it. For code no fuzzer drives, where the marks only slow the build down (the
# Beast and Asio templates of the data centre take twice as long to compile with them).
macro(ferrow_without_fuzz_coverage)
  get_directory_property(_ferrow_options COMPILE_OPTIONS)
  list(REMOVE_ITEM _ferrow_options -fsanitize=fuzzer-no-link)
  set_directory_properties(PROPERTIES COMPILE_OPTIONS "${_ferrow_options}")
endmacro()

# ferrow_add_subdirectories(dir ...): adds each listed subdirectory that has a CMakeLists.txt.
macro(ferrow_add_subdirectories)
  foreach(_dir ${ARGN})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_dir}/CMakeLists.txt)
      add_subdirectory(${_dir})
    endif()
  endforeach()
endmacro()

# The reference data centre as a ctest fixture: started before the first test that needs it, ended
# after the last. It is a native program, so the Windows build finds it in the native build tree.
# Its ports follow from the build tree, so the tests of two trees on one machine (a developer's
# and a clean clone's) never meet each other's data centre: an even port in 20000-29998, and the
# next one for the operator.
set(FERROW_TLS_FIXTURE_STATE ${CMAKE_BINARY_DIR}/tls-fixture)
string(MD5 _ferrow_tree_hash "${CMAKE_BINARY_DIR}")
string(SUBSTRING "${_ferrow_tree_hash}" 0 4 _ferrow_tree_hex)
math(EXPR FERROW_TEST_DATACENTRE_PORT "(0x${_ferrow_tree_hex} % 5000) * 2 + 20000")
math(EXPR FERROW_TEST_DATACENTRE_CONTROL_PORT "${FERROW_TEST_DATACENTRE_PORT} + 1")
function(ferrow_datacentre_fixture)
  if(FERROW_WINDOWS)
    set(exe ${FERROW_NATIVE_BUILD_DIR}/tools/datacentre/datacentre)
  else()
    set(exe $<TARGET_FILE:datacentre>)
  endif()
  set(ctl ${CMAKE_SOURCE_DIR}/scripts/datacentre-fixture.sh)
  set(state ${CMAKE_BINARY_DIR}/datacentre-fixture)
  add_test(NAME datacentre.start COMMAND ${ctl} start ${state} ${exe}
           ${FERROW_TEST_DATACENTRE_PORT} ${FERROW_TEST_DATACENTRE_CONTROL_PORT})
  add_test(NAME datacentre.stop COMMAND ${ctl} stop ${state})
  set_tests_properties(datacentre.start PROPERTIES FIXTURES_SETUP datacentre TIMEOUT 30)
  set_tests_properties(datacentre.stop PROPERTIES FIXTURES_CLEANUP datacentre TIMEOUT 30)
  # Beside it, the TLS data centres with the certificates the secure link is tested against.
  set(tls ${CMAKE_SOURCE_DIR}/scripts/tls-fixture.sh)
  add_test(NAME datacentre.tls.start COMMAND ${tls} start ${FERROW_TLS_FIXTURE_STATE} ${exe})
  add_test(NAME datacentre.tls.stop COMMAND ${tls} stop ${FERROW_TLS_FIXTURE_STATE})
  set_tests_properties(datacentre.tls.start PROPERTIES FIXTURES_SETUP datacentre TIMEOUT 60)
  set_tests_properties(datacentre.tls.stop PROPERTIES FIXTURES_CLEANUP datacentre TIMEOUT 30)
endfunction()
