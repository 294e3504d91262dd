# The Windows build (cross-built with cmake/mingw-w64-x86_64.cmake). Debian ships no MinGW build of libcurl,
# libyaml, OpenSSL, ICU, libzip, libmaxminddb or GTK, so only what needs nothing beyond the Windows API and
# header-only libraries is built here: the platform layer's Windows forms, the helper service program, the
# service pipe client, a small driver program and their tests (run under Wine).
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bin")
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
# The Windows headers use a few GNU extensions that -Wpedantic reports.
add_compile_options(-Wno-pedantic)

set(tv_src "${CMAKE_SOURCE_DIR}/src")

# Portable pieces of the utilities: no outside library behind them.
add_library(tv_win_utils STATIC "${tv_src}/utils/base64.cc" "${tv_src}/utils/utf8.cc")
target_include_directories(tv_win_utils PUBLIC "${tv_src}")

# nlohmann-json is header-only: the host's copy serves the cross-build too. Only its own folder is exposed, so no
# other host header can stand in for a Windows one.
find_path(tv_nlohmann_root nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH REQUIRED)
file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/header-only")
file(CREATE_LINK "${tv_nlohmann_root}/nlohmann" "${CMAKE_BINARY_DIR}/header-only/nlohmann" SYMBOLIC)
target_include_directories(tv_win_utils SYSTEM PUBLIC "${CMAKE_BINARY_DIR}/header-only")

file(GLOB tv_win_platform_srcs CONFIGURE_DEPENDS "${tv_src}/platform/*-win32.cc")
add_library(tv_win_platform STATIC ${tv_win_platform_srcs})
target_link_libraries(tv_win_platform PUBLIC tv_win_utils wininet rasapi32 advapi32 shell32 ole32 uuid)

file(GLOB tv_win_service_client_srcs CONFIGURE_DEPENDS "${tv_src}/service/*-win32.cc")
add_library(tv_win_service_client STATIC ${tv_win_service_client_srcs})
target_link_libraries(tv_win_service_client PUBLIC tv_win_platform)

# The helper service: its Windows entry files plus the request text rules it shares with the Linux form.
file(GLOB tv_win_helper_srcs CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/helper-service/win32/*.cc")
list(FILTER tv_win_helper_srcs EXCLUDE REGEX "/main\\.cc$")
if(tv_win_helper_srcs)
add_library(tv_win_helper STATIC ${tv_win_helper_srcs} "${CMAKE_SOURCE_DIR}/helper-service/request_text.cc"
            "${CMAKE_SOURCE_DIR}/helper-service/core_owner.cc")
target_include_directories(tv_win_helper PUBLIC "${CMAKE_SOURCE_DIR}/helper-service/win32"
                           "${CMAKE_SOURCE_DIR}/helper-service")
target_link_libraries(tv_win_helper PUBLIC tv_win_platform)
add_executable(Tessavorn-service "${CMAKE_SOURCE_DIR}/helper-service/win32/main.cc")
target_link_libraries(Tessavorn-service PRIVATE tv_win_helper)
# wmain: the command line arrives as UTF-16.
target_link_options(Tessavorn-service PRIVATE -municode)
endif()

if(EXISTS "${CMAKE_SOURCE_DIR}/tools/tessavorn-win/CMakeLists.txt")
  add_subdirectory(tools/tessavorn-win)
endif()

if(TESSAVORN_TESTS)
  enable_testing()
  # GoogleTest from the sources Debian's libgtest-dev installs, compiled with the cross compiler.
  set(TV_GTEST_SOURCE "/usr/src/googletest" CACHE PATH "GoogleTest sources")
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
  add_subdirectory("${TV_GTEST_SOURCE}" "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)
  include(GoogleTest)
  add_subdirectory(tests/win32)
endif()
