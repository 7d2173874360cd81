# The unit suites built for Windows, with GoogleTest cross-built from Debian's sources
# (package googletest, /usr/src/googletest). They run under Wine from the Linux build's
# ctest (label "windows", tests/windows/CMakeLists.txt), each in a copy of the template prefix.
set(KELMARN_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources (Debian package googletest)")
if(NOT EXISTS ${KELMARN_GOOGLETEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "GoogleTest sources not found in ${KELMARN_GOOGLETEST_SOURCE}: install the Debian package googletest")
endif()
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${KELMARN_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

add_library(kelmarn_test_support_windows STATIC
  ${CMAKE_SOURCE_DIR}/tests/windows/support/TestSupportWindows.cpp
  ${CMAKE_SOURCE_DIR}/tests/windows/support/ServersWindows.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/CommonSupport.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/ReleasePublisher.cpp)
target_include_directories(kelmarn_test_support_windows PUBLIC ${CMAKE_SOURCE_DIR}/tests ${KELMARN_SOURCE_ROOT})
target_link_libraries(kelmarn_test_support_windows PUBLIC
  kelmarn_platform kelmarn_log kelmarn_http kelmarn_patchcore kelmarn_desktop gtest PkgConfig::CRYPTOPP ws2_32)
target_compile_definitions(kelmarn_test_support_windows PUBLIC
  KELMARN_TEST_SUPPORT_DIR="${CMAKE_SOURCE_DIR}/tests/support"
  KELMARN_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
  KELMARN_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
  KELMARN_TEST_ACCESS_TOKEN="${KELMARN_ACCESS_TOKEN}"
  KELMARN_TEST_VERSION="${PROJECT_VERSION}")

# The unit suites, and the integration suites whose servers the fixture broker runs on
# the Linux side.
set(KELMARN_WINDOWS_UNIT_SUITES ManifestTest PatchStateTest GameSettingsTest PageBridgeTest ContentObjectsTest
    GameInstancesTest PatchCycleTest CACHE INTERNAL "")
set(KELMARN_WINDOWS_INTEGRATION_SUITES HttpDownloadTest PatchFetchTest PatchRunTest ReleaseRemovalTest ReleaseSignatureTest
    LauncherLogTest LauncherEntryTest LauncherSelfUpdateTest CACHE INTERNAL "")
foreach(name ${KELMARN_WINDOWS_UNIT_SUITES})
  add_executable(${name} ${CMAKE_SOURCE_DIR}/tests/unit/${name}.cpp)
  target_link_libraries(${name} PRIVATE kelmarn_test_support_windows gtest gtest_main)
  add_dependencies(${name} kelmarn_standin_game)  # the games of the launcher host's cases
endforeach()
foreach(name ${KELMARN_WINDOWS_INTEGRATION_SUITES})
  add_executable(${name} ${CMAKE_SOURCE_DIR}/tests/integration/${name}.cpp)
  target_link_libraries(${name} PRIVATE kelmarn_test_support_windows gtest gtest_main)
  add_dependencies(${name} kelmarn-publish launcher_probe kelmarn_restart_recorder)
endforeach()

# The Windows backend's own cases.
add_executable(WindowsPlatformTest ${CMAKE_SOURCE_DIR}/tests/windows/WindowsPlatformTest.cpp)
target_link_libraries(WindowsPlatformTest PRIVATE kelmarn_test_support_windows gtest gtest_main)
add_dependencies(WindowsPlatformTest kelmarn_standin_game)
# The web view's own pieces: addresses, data folder, the runtime's registration, the COM adapters.
add_executable(WindowsWebViewUnitTest ${CMAKE_SOURCE_DIR}/tests/windows/WindowsWebViewUnitTest.cpp)
target_link_libraries(WindowsWebViewUnitTest PRIVATE kelmarn_test_support_windows gtest gtest_main advapi32 ole32)

# The launcher probe: the real process entry (with the named mutex) around a main that
# only records that it ran, for the suites of the entry and the log.
add_executable(launcher_probe ${CMAKE_SOURCE_DIR}/tests/programs/LauncherProbe.cpp)
target_link_libraries(launcher_probe PRIVATE kelmarn_desktop)
target_include_directories(launcher_probe PRIVATE ${KELMARN_SOURCE_ROOT})
