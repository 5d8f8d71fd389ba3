# install() rules and the two Debian packages: the service (with its unit, /etc/default/velmora
# and the scripts that create the velmora user and /var/lib/velmora) and the configurator, which
# pulls in Qt. Their dependencies come from the libraries the programs load (dpkg-shlibdeps).

set(VELMORA_PACKAGE_BASEDIR /var/lib/velmora/)

# The unit the package ships: the /install template with the packaged paths.
file(READ ${PROJECT_SOURCE_DIR}/packaging/VelmoraRPro9Connector.service.in _unit)
string(REPLACE "{DISPLAY_NAME}" "Velmora Service for Retail Pro 9" _unit "${_unit}")
string(REPLACE "{EXECUTABLE}" "/usr/bin/VelmoraSyncService \"-basedir=${VELMORA_PACKAGE_BASEDIR}\"" _unit "${_unit}")
string(REPLACE "{FOLDER}" "${VELMORA_PACKAGE_BASEDIR}" _unit "${_unit}")
string(REPLACE "{BASEDIR}" "${VELMORA_PACKAGE_BASEDIR}" _unit "${_unit}")
file(WRITE ${PROJECT_BINARY_DIR}/packaging/VelmoraRPro9Connector.service "${_unit}")

install(TARGETS VelmoraSyncService RUNTIME DESTINATION bin COMPONENT service)
install(FILES ${PROJECT_BINARY_DIR}/packaging/VelmoraRPro9Connector.service DESTINATION lib/systemd/system
        COMPONENT service)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/velmora.default DESTINATION /etc/default RENAME velmora
        COMPONENT service)
if(TARGET VelmoraConfigurator)
  install(TARGETS VelmoraConfigurator RUNTIME DESTINATION bin COMPONENT configurator)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmora)
set(CPACK_PACKAGE_VENDOR "Velmora")
set(CPACK_PACKAGE_CONTACT "Velmora support <support@velmora.io>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_COMPONENTS_ALL service)
if(TARGET VelmoraConfigurator)
  list(APPEND CPACK_COMPONENTS_ALL configurator)
endif()

set(CPACK_DEBIAN_SERVICE_PACKAGE_NAME velmora-sync-service)
set(CPACK_COMPONENT_SERVICE_DESCRIPTION "Velmora connector for Retail Pro 9: the sync service\n"
    " Keeps the Velmora service up to date with a Retail Pro 9 database; runs under systemd.")
# libcurl is opened at run time (on the first request), so dpkg-shlibdeps cannot see it.
set(VELMORA_CURL_DEPENDS "libcurl4t64 | libcurl4")
set(CPACK_DEBIAN_SERVICE_PACKAGE_DEPENDS "adduser, ${VELMORA_CURL_DEPENDS}")
set(CPACK_DEBIAN_SERVICE_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/deb/postinst ${PROJECT_SOURCE_DIR}/packaging/deb/prerm
    ${PROJECT_SOURCE_DIR}/packaging/deb/postrm ${PROJECT_SOURCE_DIR}/packaging/deb/conffiles)
set(CPACK_DEBIAN_SERVICE_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_CONFIGURATOR_PACKAGE_NAME velmora-configurator)
set(CPACK_DEBIAN_CONFIGURATOR_PACKAGE_DEPENDS "${VELMORA_CURL_DEPENDS}")
set(CPACK_COMPONENT_CONFIGURATOR_DESCRIPTION "Velmora connector for Retail Pro 9: the configurator\n"
    " The operator's window for the sync service's configuration file.")

include(CPack)
