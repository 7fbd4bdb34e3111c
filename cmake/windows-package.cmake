# The Windows zip: cmake --build --preset windows --target package makes
# build-windows/k731-loader-VERSION-win64.zip with k731-loader.exe, the README and the
# example listings (in examples/, so they are never taken for a controller's own). The
# exe is stripped; cmake/check-windows-package.cmake then checks what the zip holds and
# that the exe needs no DLL beyond Windows' own.
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION .)
file(GLOB k731_example_listings ${PROJECT_SOURCE_DIR}/examples/*.txt)
install(FILES ${k731_example_listings} DESTINATION examples)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME k731-loader)
set(CPACK_SYSTEM_NAME win64)
set(CPACK_PACKAGE_VENDOR "K731")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "K731 Parameter Loader for Windows")
set(CPACK_STRIP_FILES ON)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/check-windows-package.cmake)
set(CPACK_K731_OBJDUMP ${CMAKE_OBJDUMP})
set(CPACK_K731_EXAMPLES "518244.txt;518244B.txt;2207K4.txt;2207K4B.txt")
include(CPack)
