# The update service: every text the update check sends, accepts or stores is set here and
# nowhere else. With VORN_UPDATE_URL empty (the default) the program never makes a request
# and only shows the result it stored before.

set(VORN_UPDATE_URL "" CACHE STRING
    "Address of the update document (http:// or https://); empty: never ask")
set(VORN_UPDATE_HEADERS "Accept: application/json" CACHE STRING
    "Extra request headers, a list of 'Name: value' entries")
set(VORN_UPDATE_VERSION_MEMBER "version" CACHE STRING
    "Member of the document's \"Vorn\" object holding the newest version")
set(VORN_UPDATE_URL_MEMBER "url" CACHE STRING
    "Member of the document's \"Vorn\" object holding its download address")
set(VORN_UPDATE_DOWNLOAD_PREFIX "https://downloads.example/vorn/" CACHE STRING
    "Every accepted download address starts with this: https://, a host, then a path ending in /")
set(VORN_UPDATE_VERSION_KEY "latestVersion" CACHE STRING "Update.settings key of the stored version")
set(VORN_UPDATE_URL_KEY "downloadUrl" CACHE STRING "Update.settings key of the stored download address")
set(VORN_UPDATE_TIME_KEY "lastCheck" CACHE STRING "Update.settings key of the last check time")

if(VORN_UPDATE_URL STREQUAL "")
    message(STATUS "Update check: no service configured, no request is ever made")
elseif(NOT VORN_UPDATE_URL MATCHES "^https?://")
    message(WARNING "VORN_UPDATE_URL is not an http or https address: the update check will not ask")
else()
    message(STATUS "Update check: asks ${VORN_UPDATE_URL} at most once a day")
endif()

# The path holds only the characters that the program accepts in a download address.
if(NOT VORN_UPDATE_DOWNLOAD_PREFIX MATCHES "^https://[A-Za-z0-9][A-Za-z0-9.:-]*/([-A-Za-z0-9._~:@+,=%/]*/)?$")
    message(WARNING "VORN_UPDATE_DOWNLOAD_PREFIX is not of the form https://host/path/ with letters, digits "
        "and -._~:@+,=%/ only: no download address will be accepted")
endif()

# A value as the inside of a C++ string literal.
function(vorn_cxx_string_literal out value)
    if(value MATCHES "[\r\n]")
        message(FATAL_ERROR "Update service settings cannot contain line breaks: '${value}'")
    endif()
    string(REPLACE "\\" "\\\\" value "${value}")
    string(REPLACE "\"" "\\\"" value "${value}")
    set(${out} "${value}" PARENT_SCOPE)
endfunction()

foreach(setting URL VERSION_MEMBER URL_MEMBER DOWNLOAD_PREFIX VERSION_KEY URL_KEY TIME_KEY)
    vorn_cxx_string_literal(VORN_UPDATE_${setting}_LITERAL "${VORN_UPDATE_${setting}}")
endforeach()

set(_vorn_header_literals "")
foreach(header IN LISTS VORN_UPDATE_HEADERS)
    vorn_cxx_string_literal(literal "${header}")
    list(APPEND _vorn_header_literals "${literal}")
endforeach()
list(JOIN _vorn_header_literals "\\r\\n" VORN_UPDATE_HEADERS_LITERAL)

set(VORN_UPDATE_CONFIG_SOURCE "${PROJECT_BINARY_DIR}/generated/UpdateServiceConfig.cpp")
configure_file("${CMAKE_CURRENT_LIST_DIR}/UpdateServiceConfig.cpp.in" "${VORN_UPDATE_CONFIG_SOURCE}" @ONLY)
