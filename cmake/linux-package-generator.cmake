# Read by CPack for each generator it runs (CPACK_PROJECT_CONFIG_FILE). The tar.gz is the
# operator's alone: the loader component, unpacking into a folder named as the archive,
# k731-loader-VERSION-Linux/. The simulator, a development tool, comes as its .deb.
if(CPACK_GENERATOR STREQUAL "TGZ")
  set(CPACK_COMPONENTS_ALL loader)
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_NAME}-${CPACK_PACKAGE_VERSION}-${CPACK_SYSTEM_NAME}")
  set(CPACK_ARCHIVE_LOADER_FILE_NAME "${CPACK_PACKAGE_FILE_NAME}")
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
endif()
