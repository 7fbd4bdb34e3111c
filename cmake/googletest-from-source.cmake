# GoogleTest and GoogleMock built from Debian's sources (package googletest, in
# /usr/src/googletest) by the project's own toolchain: the packaged libraries are for
# the build machine only, not for a cross-build.
set(K731_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources to build with the project's toolchain")
if(NOT EXISTS ${K731_GOOGLETEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "No GoogleTest sources in ${K731_GOOGLETEST_SOURCE} (apt-get install googletest)")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(${K731_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
foreach(library gtest gtest_main gmock gmock_main)
  if(NOT TARGET GTest::${library})
    add_library(GTest::${library} ALIAS ${library})
  endif()
endforeach()
