# The libraries of the 32-bit Windows build. Crypto++ comes from scripts/windows-deps,
# which cross-builds Debian's own source package once and caches it outside the build tree;
# KELMARN_CRYPTOPP_DIR points at an existing build instead.
set(KELMARN_CRYPTOPP_DIR "" CACHE PATH "Crypto++ built for the Windows target (include/, lib/libcrypto++.a)")
if(NOT KELMARN_CRYPTOPP_DIR)
  execute_process(COMMAND ${CMAKE_SOURCE_DIR}/scripts/windows-deps
                  OUTPUT_VARIABLE _cryptopp_dir OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0 OR NOT _cryptopp_dir)
    message(FATAL_ERROR "Crypto++ for Windows could not be built (scripts/windows-deps); run scripts/setup first")
  endif()
  set(KELMARN_CRYPTOPP_DIR "${_cryptopp_dir}" CACHE PATH "Crypto++ built for the Windows target" FORCE)
endif()
if(NOT EXISTS "${KELMARN_CRYPTOPP_DIR}/lib/libcrypto++.a" OR NOT EXISTS "${KELMARN_CRYPTOPP_DIR}/include/cryptopp/sha.h")
  message(FATAL_ERROR "KELMARN_CRYPTOPP_DIR=${KELMARN_CRYPTOPP_DIR} holds no Crypto++ build (lib/libcrypto++.a)")
endif()
# The same target name as the pkg-config one on Linux, so the libraries link it unchanged.
add_library(PkgConfig::CRYPTOPP STATIC IMPORTED GLOBAL)
set_target_properties(PkgConfig::CRYPTOPP PROPERTIES
  IMPORTED_LOCATION "${KELMARN_CRYPTOPP_DIR}/lib/libcrypto++.a"
  INTERFACE_INCLUDE_DIRECTORIES "${KELMARN_CRYPTOPP_DIR}/include")

# Runs on a clean Windows with nothing beside it: the compiler's own runtime (libgcc,
# libstdc++, winpthread) is linked in, so only system DLLs are imported.
add_link_options(-static -static-libgcc -static-libstdc++)
# Large files: 64-bit offsets in the C runtime as well.
add_compile_definitions(__USE_MINGW_ANSI_STDIO=1 _FILE_OFFSET_BITS=64)
set(WEBKIT_FOUND FALSE)

# mingw-w64 has no sanitizer runtimes: undefined behaviour stops the program with an
# illegal instruction instead of a report (KELMARN_SANITIZE=undefined; address and thread
# are not available for this target).
if(KELMARN_SANITIZE MATCHES "address|thread")
  message(FATAL_ERROR "KELMARN_SANITIZE=${KELMARN_SANITIZE}: mingw-w64 offers only 'undefined' (in trap mode)")
endif()
if(KELMARN_SANITIZE MATCHES "undefined")
  add_compile_options(-fsanitize-undefined-trap-on-error)
  add_link_options(-fsanitize-undefined-trap-on-error)
endif()
