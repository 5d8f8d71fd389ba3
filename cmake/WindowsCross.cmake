# The Windows cross build (cmake/toolchain-mingw64.cmake): the service and the test folders
# that have a Windows form; the host's header-only libraries and GoogleTest's sources.

set(_folders src/platform src/logging src/config src/rpro src/api src/sync src/service tests/support
             tests/platform tests/logging tests/config tests/api tests/sync tests/e2e)
# The Linux build whose SQLite ODBC extension (and stand-in, sample tool) the tests under wine use:
# the SQLite ODBC driver wine reaches is the host's.
set(VELMORA_HOST_BUILD_DIR ${PROJECT_SOURCE_DIR}/build CACHE PATH "Linux build tree the Windows tests use")
set(VELMORA_BUILD_GUI OFF CACHE BOOL "" FORCE)
set(VELMORA_BUILD_BENCH OFF CACHE BOOL "" FORCE)

# GoogleTest from the sources Debian ships with libgtest-dev, built with the cross compiler.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
if(NOT TARGET GTest::gtest_main)
  add_library(GTest::gtest_main ALIAS gtest_main)
  add_library(GTest::gmock ALIAS gmock)
endif()

# Header-only libraries from the host, seen through a folder of their own so the host's C
# library headers stay out of the cross build.
set(_shim ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${_shim})
foreach(_h nlohmann)
  if(EXISTS /usr/include/${_h} AND NOT EXISTS ${_shim}/${_h})
    file(CREATE_LINK /usr/include/${_h} ${_shim}/${_h} SYMBOLIC)
  endif()
endforeach()
add_library(velmora_host_headers INTERFACE)
target_include_directories(velmora_host_headers SYSTEM INTERFACE ${_shim})
add_library(nlohmann_json::nlohmann_json ALIAS velmora_host_headers)
# find_package(nlohmann_json) in the folders finds this alias instead of the host's package.
file(WRITE ${CMAKE_BINARY_DIR}/host-packages/nlohmann_jsonConfig.cmake "set(nlohmann_json_VERSION 3.11.0)\n")
file(WRITE ${CMAKE_BINARY_DIR}/host-packages/nlohmann_jsonConfigVersion.cmake
     "set(PACKAGE_VERSION 3.11.0)\nset(PACKAGE_VERSION_COMPATIBLE TRUE)\n")
set(nlohmann_json_DIR ${CMAKE_BINARY_DIR}/host-packages CACHE PATH "" FORCE)
