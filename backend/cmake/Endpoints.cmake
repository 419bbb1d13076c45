# Reads the outside addresses the back end compiles in (the release endpoints
# and the product web site's frame-src origin) from config/endpoints.json and
# writes them into a generated header. A file that does not parse, or an
# address that is neither https nor plain http on localhost or 127.0.0.1,
# stops the configure step: a half-configured build is never produced.

# Also runs as a script (cmake -DVELLARIS_ENDPOINTS_FILE=… -DVELLARIS_ENDPOINTS_HEADER=… -P),
# which the tests use to check what a bad file does.
if(NOT VELLARIS_ENDPOINTS_FILE)
    set(VELLARIS_ENDPOINTS_FILE "${CMAKE_SOURCE_DIR}/config/endpoints.json")
endif()
if(NOT VELLARIS_ENDPOINTS_HEADER)
    set(VELLARIS_ENDPOINTS_HEADER "${CMAKE_BINARY_DIR}/generated/host/endpoints.hpp")
endif()
if(NOT CMAKE_SCRIPT_MODE_FILE)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${VELLARIS_ENDPOINTS_FILE}")
endif()

function(vellaris_endpoint_fail message)
    message(FATAL_ERROR "${VELLARIS_ENDPOINTS_FILE}: ${message}")
endfunction()

# An origin: scheme, host and an optional port, nothing after it.
function(vellaris_check_origin what value)
    if(value STREQUAL "")
        return()
    endif()
    if(NOT value MATCHES "^(https://[A-Za-z0-9.-]+(:[0-9]+)?|http://(localhost|127\\.0\\.0\\.1)(:[0-9]+)?)$")
        vellaris_endpoint_fail("${what} \"${value}\" must be an origin with https, or plain http on localhost or 127.0.0.1")
    endif()
endfunction()

file(READ "${VELLARIS_ENDPOINTS_FILE}" endpoints_text)
string(JSON service ERROR_VARIABLE error GET "${endpoints_text}" productService)
if(error)
    vellaris_endpoint_fail("does not parse or has no productService: ${error}")
endif()
string(JSON release_count ERROR_VARIABLE error LENGTH "${service}" releaseHosts)
if(error)
    vellaris_endpoint_fail("productService.releaseHosts must be a list: ${error}")
endif()
set(release_lines "")
set(release_used 0)
if(release_count GREATER 0)
    math(EXPR last "${release_count} - 1")
    foreach(index RANGE ${last})
        string(JSON release_host ERROR_VARIABLE error GET "${service}" releaseHosts ${index})
        if(error)
            vellaris_endpoint_fail("productService.releaseHosts[${index}]: ${error}")
        endif()
        vellaris_check_origin("productService.releaseHosts[${index}]" "${release_host}")
        if(NOT release_host STREQUAL "")
            string(APPEND release_lines
                   "    \"${release_host}/api/releases/{{target}}/{{current_version}}\",\n")
            math(EXPR release_used "${release_used} + 1")
        endif()
    endforeach()
endif()
string(JSON web_site ERROR_VARIABLE error GET "${service}" webSite)
if(error)
    vellaris_endpoint_fail("productService.webSite: ${error}")
endif()
vellaris_check_origin("productService.webSite" "${web_site}")

set(VELLARIS_RELEASE_ENDPOINT_COUNT ${release_used})
set(VELLARIS_RELEASE_ENDPOINT_LINES "${release_lines}")
set(VELLARIS_WEB_SITE_ORIGIN "${web_site}")
configure_file("${CMAKE_CURRENT_LIST_DIR}/endpoints.hpp.in" "${VELLARIS_ENDPOINTS_HEADER}" @ONLY)
