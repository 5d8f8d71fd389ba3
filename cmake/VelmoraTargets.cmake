# Shared settings target and helpers: one library and one test executable per folder.

add_library(velmora_settings INTERFACE)
target_compile_options(velmora_settings INTERFACE -Wall -Wextra -Wno-unused-parameter)
if(VELMORA_WERROR)
  target_compile_options(velmora_settings INTERFACE -Werror)
endif()
target_include_directories(velmora_settings INTERFACE ${PROJECT_SOURCE_DIR}/src)

# Each folder may hold posix/ and windows/ pieces; the build takes the ones of its target system.
if(WIN32)
  set(VELMORA_PLATFORM windows)
  # UTF-8 inside, UTF-16 at every Windows call: the wide functions only, from Windows 7 on.
  target_compile_definitions(velmora_settings INTERFACE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX
                                                        _WIN32_WINNT=0x0601)
else()
  set(VELMORA_PLATFORM posix)
endif()

set(VELMORA_SANITIZE "" CACHE STRING "Sanitizers to build with, e.g. address,undefined")
if(VELMORA_SANITIZE)
  target_compile_options(velmora_settings INTERFACE -fsanitize=${VELMORA_SANITIZE} -fno-omit-frame-pointer)
  target_link_options(velmora_settings INTERFACE -fsanitize=${VELMORA_SANITIZE})
endif()

# velmora_library(NAME DEPS...): a static library from every .cpp of the calling folder.
function(velmora_library name)
  file(GLOB _src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp
                                    ${CMAKE_CURRENT_SOURCE_DIR}/${VELMORA_PLATFORM}/*.cpp)
  add_library(${name} STATIC ${_src})
  target_link_libraries(${name} PUBLIC velmora_settings ${ARGN})
endfunction()

# velmora_test(NAME LABEL LIBS...): one gtest executable from every .cpp of the calling folder.
function(velmora_test name label)
  file(GLOB _src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp
                                    ${CMAKE_CURRENT_SOURCE_DIR}/${VELMORA_PLATFORM}/*.cpp)
  add_executable(${name} ${_src})
  target_link_libraries(${name} PRIVATE velmora_settings GTest::gtest_main GTest::gmock ${ARGN})
  # The posix/ and windows/ files include the folder's shared test helpers.
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_definitions(${name} PRIVATE VELMORA_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data"
                                             VELMORA_BINARY_DIR="${PROJECT_BINARY_DIR}")
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS ${label} TIMEOUT 600)
endfunction()

# velmora_version_resource(TARGET DESCRIPTION): on Windows, the executable's version resource
# (the project's version, the description shown for the file).
function(velmora_version_resource target description)
  if(NOT WIN32)
    return()
  endif()
  set(VELMORA_RC_NAME ${target})
  set(VELMORA_RC_DESCRIPTION "${description}")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/VersionResource.rc.in ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc @ONLY)
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
endfunction()
