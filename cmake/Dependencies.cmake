# The system libraries the launcher is built from. A missing one stops the configure
# step with the Debian package that provides it, instead of failing later at link time
# or building a smaller launcher without saying so.
find_package(Threads REQUIRED)
if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/windows/Dependencies.cmake)
  return()
endif()
find_package(PkgConfig)
if(NOT PKG_CONFIG_FOUND)
  message(FATAL_ERROR "pkg-config not found: install the Debian package pkg-config")
endif()

# kelmarn_require(<prefix> <Debian packages> <pkg-config modules...>)
function(kelmarn_require prefix packages)
  pkg_check_modules(${prefix} QUIET IMPORTED_TARGET GLOBAL ${ARGN})
  if(NOT ${prefix}_FOUND)
    message(FATAL_ERROR "${ARGN} not found (pkg-config): install the Debian package(s) ${packages}")
  endif()
endfunction()

kelmarn_require(CURL "libcurl4-openssl-dev" libcurl)
# The TLS library under libcurl: the transport gives every connection one shared store of CAs.
kelmarn_require(OPENSSL "libssl-dev" libssl libcrypto)
kelmarn_require(CRYPTOPP "libcrypto++-dev" libcrypto++)
kelmarn_require(GTK3 "libgtk-3-dev" gtk+-3.0)
kelmarn_require(XRANDR "libxrandr-dev libx11-dev" xrandr x11)

# The web view module is optional: without it the launcher shows no page, patches and
# starts the game by itself.
pkg_check_modules(WEBKIT QUIET IMPORTED_TARGET GLOBAL webkit2gtk-4.1)
if(WEBKIT_FOUND)
  message(STATUS "WebKitGTK 4.1 found: building the web view module libKelmarnWebView.so")
else()
  message(WARNING "WebKitGTK 4.1 (webkit2gtk-4.1) not found: the web view module is NOT built and the "
                  "launcher will run without its page. Install the Debian package libwebkit2gtk-4.1-dev to build it.")
endif()
