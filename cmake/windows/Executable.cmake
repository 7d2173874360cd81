# The Windows executable: a GUI program (no console window) with its resources: the
# icon (id 100, the same 128x128 emblem as on Linux), the version record and the manifest.
enable_language(RC)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(_generated ${CMAKE_BINARY_DIR}/generated)
set(KELMARN_ICON_FILE ${_generated}/KelmarnLauncher.ico)
set(KELMARN_MANIFEST_FILE ${_generated}/KelmarnLauncher.manifest)
# Made at configure time; a changed picture or converter configures again.
execute_process(COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/make-ico.py
                        ${CMAKE_SOURCE_DIR}/launcher/icon128.png ${KELMARN_ICON_FILE}
                RESULT_VARIABLE _ico_rc)
if(NOT _ico_rc EQUAL 0)
  message(FATAL_ERROR "could not make the window icon from launcher/icon128.png")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${CMAKE_SOURCE_DIR}/launcher/icon128.png ${CMAKE_SOURCE_DIR}/cmake/make-ico.py)
set(KELMARN_VERSION_COMMAS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
configure_file(${CMAKE_CURRENT_LIST_DIR}/KelmarnLauncher.manifest ${KELMARN_MANIFEST_FILE} COPYONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/KelmarnLauncher.rc.in ${_generated}/KelmarnLauncher.rc @ONLY)
target_sources(KelmarnLauncher PRIVATE ${_generated}/KelmarnLauncher.rc)
set_target_properties(KelmarnLauncher PROPERTIES WIN32_EXECUTABLE ON)

# The Windows suites' own programs (run under Wine by the tests in tests/windows).
add_subdirectory(${CMAKE_SOURCE_DIR}/tests/windows ${CMAKE_BINARY_DIR}/tests-windows)
if(KELMARN_BUILD_TESTS)
  include(${CMAKE_CURRENT_LIST_DIR}/Tests.cmake)
endif()
