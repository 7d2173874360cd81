# `cmake --install` lays out a folder that runs as it is: the launcher, its web view
# module beside it (where the launcher loads it from), the icon and a desktop entry.
# Copied into a game folder, the launcher patches that folder. `cpack` packs the same
# folder into the release archive handed to players.
install(TARGETS KelmarnLauncher RUNTIME DESTINATION .)
if(WEBKIT_FOUND)
  install(TARGETS KelmarnWebView LIBRARY DESTINATION .)
endif()
install(FILES ${CMAKE_SOURCE_DIR}/launcher/icon128.png DESTINATION . RENAME kelmarn-launcher.png)
install(FILES ${CMAKE_SOURCE_DIR}/cmake/kelmarn-launcher.desktop DESTINATION .)
if(KELMARN_INSTALL_PAGE)
  install(FILES ${CMAKE_SOURCE_DIR}/launcher/index.html DESTINATION launcher)
endif()

set(CPACK_GENERATOR TGZ)
set(CPACK_PACKAGE_NAME KelmarnLauncher)
set(CPACK_PACKAGE_VENDOR "Kelmarn Online")
set(CPACK_PACKAGE_FILE_NAME "KelmarnLauncher-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)
