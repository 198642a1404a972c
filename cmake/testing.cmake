# Tests: GoogleTest from Debian natively, from the private prefix for Windows.
find_package(GTest REQUIRED)
include(GoogleTest)
get_filename_component(ZEL_TEST_SUPPORT_DIR ${CMAKE_CURRENT_LIST_DIR}/../tests/support ABSOLUTE)

# zel_add_test_executable(name SOURCES ...) adds one test program. On Linux each
# case becomes its own ctest entry; under Wine the whole program is one entry so
# that a test run starts Wine as few times as possible. WINE_WRAPPER: a
# command (and its arguments) that runs the Wine program, e.g. to start Linux
# peers around it.
function(zel_add_test_executable name)
  cmake_parse_arguments(ARG "SERIAL" "" "SOURCES;LIBRARIES;LABELS;WINE_WRAPPER" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES} GTest::gtest GTest::gtest_main zel_options)
  if(CMAKE_CROSSCOMPILING)
    # wine_run.sh keeps Wine's own helpers (a console host started for a hidden
    # child, say) from holding the test runner's output open after the test,
    # and gives the programs that use the engine's port a Wine server each.
    set(own_server)
    if(ARG_SERIAL)
      set(own_server --own-server)
    endif()
    add_test(NAME ${name}
      COMMAND ${ARG_WINE_WRAPPER} bash ${ZEL_TEST_SUPPORT_DIR}/wine_run.sh ${own_server}
              ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:${name}>)
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT 300)
    if(ARG_SERIAL)
      set_tests_properties(${name} PROPERTIES RESOURCE_LOCK engine_port)
    endif()
  else()
    set(props LABELS "${ARG_LABELS}" TIMEOUT 120)
    if(ARG_SERIAL)
      list(APPEND props RESOURCE_LOCK engine_port)
    endif()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
  endif()
endfunction()
