# One static library per source area; every .cc file in the folder belongs to it.
function(tv_area name)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${name}/*.cc")
  # Windows forms are built by the cross build only (cmake/TessavornWin32.cmake).
  list(FILTER srcs EXCLUDE REGEX "-win32\\.cc$")
  if(NOT srcs)
    set(srcs "${CMAKE_SOURCE_DIR}/cmake/empty.cc")
  endif()
  add_library(tv_${name} STATIC ${srcs})
  target_include_directories(tv_${name} PUBLIC "${CMAKE_SOURCE_DIR}/src" "${CMAKE_BINARY_DIR}/generated")
  target_link_libraries(tv_${name} PUBLIC ${A_DEPS})
endfunction()

# One test program per folder of tests/; each test case becomes a CTest test.
function(tv_test_dir dir)
  cmake_parse_arguments(A "" "" "DEPS;LABELS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*_test.cc")
  if(NOT srcs)
    return()
  endif()
  string(REPLACE "/" "_" tname "${dir}")
  add_executable(test_${tname} ${srcs} "${CMAKE_SOURCE_DIR}/tests/test_env.cc")
  target_compile_definitions(test_${tname} PRIVATE TV_TEST_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
                             TV_TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  # Only the file that hands the folders on needs the stand-ins' folder.
  set_property(SOURCE "${CMAKE_SOURCE_DIR}/tests/test_env.cc" DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" PROPERTY
               COMPILE_DEFINITIONS TV_TEST_STANDIN_DIR="${CMAKE_BINARY_DIR}/test-bin")
  target_include_directories(test_${tname} PRIVATE "${CMAKE_SOURCE_DIR}/tests")
  target_link_libraries(test_${tname} PRIVATE ${A_DEPS} tv_testsupport GTest::gtest GTest::gmock GTest::gtest_main)
  # The folder name is the test's label (one value: a list here would break the property pairs).
  gtest_discover_tests(test_${tname} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${dir}" TIMEOUT 300)
endfunction()
