# Writes BuildConfig.h and AccessToken.cpp into the build tree.
# The token is stored as two 64-byte tables whose byte-wise XOR is the token,
# so it never stands whole in the executable.
set(KELMARN_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
file(MAKE_DIRECTORY ${KELMARN_GENERATED_DIR})

set(_ca_pem "")
if(KELMARN_CA_FILE)
  if(NOT EXISTS "${KELMARN_CA_FILE}")
    message(FATAL_ERROR "KELMARN_CA_FILE ${KELMARN_CA_FILE} does not exist")
  endif()
  file(READ "${KELMARN_CA_FILE}" _ca_pem)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${KELMARN_CA_FILE}")
endif()
string(REGEX REPLACE "\r" "" _ca_pem "${_ca_pem}")
string(REPLACE "\n" "\\n\"\n    \"" _ca_pem_c "${_ca_pem}")

configure_file(${CMAKE_CURRENT_LIST_DIR}/BuildConfig.h.in ${KELMARN_GENERATED_DIR}/BuildConfig.h @ONLY)

# Mask table: derived from a hash of the token and the build directory; the second table is token XOR mask.
string(SHA512 _mask_hex "kelmarn-mask:${KELMARN_ACCESS_TOKEN}:${CMAKE_BINARY_DIR}")
set(_table_a "")
set(_table_b "")
foreach(i RANGE 0 63)
  string(SUBSTRING "${KELMARN_ACCESS_TOKEN}" ${i} 1 _ch)
  string(HEX "${_ch}" _ch_hex)
  math(EXPR _ch_val "0x${_ch_hex}")
  math(EXPR _off "${i} * 2")
  string(SUBSTRING "${_mask_hex}" ${_off} 2 _m_hex)
  math(EXPR _m_val "0x${_m_hex}")
  math(EXPR _x_val "${_ch_val} ^ ${_m_val}")
  string(APPEND _table_a "0x${_m_hex},")
  math(EXPR _x_hex "${_x_val}" OUTPUT_FORMAT HEXADECIMAL)
  string(APPEND _table_b "${_x_hex},")
endforeach()
file(WRITE ${KELMARN_GENERATED_DIR}/AccessToken.cpp.tmp
"// Generated at configure time. Do not edit.
namespace kelmarn::http {
extern const unsigned char kTokenTableA[64] = {${_table_a}};
extern const unsigned char kTokenTableB[64] = {${_table_b}};
}
")
configure_file(${KELMARN_GENERATED_DIR}/AccessToken.cpp.tmp ${KELMARN_GENERATED_DIR}/AccessToken.cpp COPYONLY)
