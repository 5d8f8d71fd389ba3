# The Windows installer (packaging/windows/VelmoraConnector.nsi), built with makensis once the
# service program is part of the Windows build, and tested silently under wine. The test runs after
# the platform tests: their service tests wait out wine's start of its own services.
if(NOT TARGET VelmoraSyncService)
  return()
endif()
find_program(VELMORA_MAKENSIS makensis)
if(NOT VELMORA_MAKENSIS)
  message(STATUS "makensis not found (Debian package nsis): no Windows installer")
  return()
endif()
set(_setup ${CMAKE_BINARY_DIR}/VelmoraConnectorSetup.exe)
set(_nsi ${PROJECT_SOURCE_DIR}/packaging/windows/VelmoraConnector.nsi)
add_custom_command(
  OUTPUT ${_setup}
  COMMAND ${VELMORA_MAKENSIS} -V2 -DSERVICE_EXE=$<TARGET_FILE:VelmoraSyncService> -DVERSION=${PROJECT_VERSION}
          -DOUTFILE=${_setup} ${_nsi}
  DEPENDS VelmoraSyncService ${_nsi}
  COMMENT "Building VelmoraConnectorSetup.exe")
add_custom_target(windows_installer ALL DEPENDS ${_setup})
add_test(NAME windows_installer COMMAND bash ${PROJECT_SOURCE_DIR}/tests/e2e/windows/check-installer.sh ${_setup})
set_tests_properties(windows_installer PROPERTIES LABELS e2e TIMEOUT 600 DEPENDS test_platform)
