# The Windows zip: cmake --build --preset windows --target package makes
# build-windows/k731-loader-VERSION-win64.zip, one folder holding k731-loader.exe, the
# README as README.txt, the licence as LICENSE.txt and the example listings with their README.txt in examples/ (so
# they are never taken for a controller's own). The READMEs get CR LF line ends, so any
# Windows editor shows them as text; no manual page: the README says all it says. The
# exe is stripped; cmake/check-windows-package.cmake then checks that the zip holds
# these files and no others, and that the exe needs no DLL beyond Windows' own.

# SOURCE as a Windows text file TARGET (CR LF line ends), made again when SOURCE changes.
function(k731_windows_text source target)
  file(READ ${source} text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${target} "${text}")
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
endfunction()
set(k731_windows_text_dir ${PROJECT_BINARY_DIR}/windows-text)
k731_windows_text(${PROJECT_SOURCE_DIR}/README.md ${k731_windows_text_dir}/README.txt)
k731_windows_text(${PROJECT_SOURCE_DIR}/LICENSE ${k731_windows_text_dir}/LICENSE.txt)
k731_windows_text(${PROJECT_SOURCE_DIR}/examples/README.md ${k731_windows_text_dir}/examples/README.txt)

set(CPACK_K731_EXAMPLES "518244.txt;518244B.txt;2207K4.txt;2207K4B.txt")
install(FILES ${k731_windows_text_dir}/README.txt ${k731_windows_text_dir}/LICENSE.txt DESTINATION . COMPONENT loader)
set(k731_example_listings)
foreach(example IN LISTS CPACK_K731_EXAMPLES)
  list(APPEND k731_example_listings ${PROJECT_SOURCE_DIR}/examples/${example})
endforeach()
install(FILES ${k731_windows_text_dir}/examples/README.txt ${k731_example_listings}
        DESTINATION examples COMPONENT loader)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME k731-loader)
set(CPACK_SYSTEM_NAME win64)
set(CPACK_PACKAGE_VENDOR "K731 Parameter Loader maintainers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "K731 Parameter Loader for Windows")
set(CPACK_STRIP_FILES ON)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/check-windows-package.cmake)
set(CPACK_K731_OBJDUMP ${CMAKE_OBJDUMP})
include(CPack)
