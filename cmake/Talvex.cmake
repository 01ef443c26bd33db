# talvex_library(<name> [DEPS <targets...>] [TEST_DEPS <targets...>]
#                 [SYSTEM_INCLUDES <dirs...>])
#
# One folder is one static library: every .cpp below the folder except those
# under a tests/ folder. Tests are every .cpp under <folder>/tests, built into
# one executable and registered test by test with CTest. Test suites whose name
# contains "Threaded" are the ones the thread-sanitizer pass runs.
function(talvex_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS;SYSTEM_INCLUDES" ${ARGN})
  file(GLOB_RECURSE all_sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  set(lib_sources)
  set(test_sources)
  foreach(f ${all_sources})
    file(RELATIVE_PATH rel ${CMAKE_CURRENT_SOURCE_DIR} ${f})
    if(rel MATCHES "(^|/)tests/")
      if(f MATCHES "\\.cpp$")
        list(APPEND test_sources ${f})
      endif()
    else()
      list(APPEND lib_sources ${f})
    endif()
  endforeach()

  list(FILTER lib_sources INCLUDE REGEX "\\.cpp$")
  if(lib_sources)
    add_library(${name} STATIC ${lib_sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS} Threads::Threads)
    target_include_directories(${name} SYSTEM PUBLIC ${ARG_SYSTEM_INCLUDES})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS} Threads::Threads)
    target_include_directories(${name} SYSTEM INTERFACE ${ARG_SYSTEM_INCLUDES})
  endif()

  if(TALVEX_BUILD_TESTS AND test_sources AND NOT TALVEX_FUZZ)
    add_executable(${name}_tests ${test_sources})
    target_link_libraries(${name}_tests PRIVATE ${name} ${ARG_TEST_DEPS} GTest::gmock GTest::gtest_main)
    target_compile_definitions(${name}_tests PRIVATE
      TALVEX_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
      TALVEX_PYTHON="/usr/bin/python3")
    gtest_discover_tests(${name}_tests
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT 300 LABELS unit)
  endif()
endfunction()
