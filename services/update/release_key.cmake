# The release key of a build: the Ed25519 public key that signs update
# manifests, as 64 hexadecimal digits, or nothing (a build that never takes
# an update). Anything else stops the configuration. Also runs as a script:
#   cmake -DEDO_RELEASE_KEY=<value> -P release_key.cmake
function(edo_check_release_key value)
    if(NOT "${value}" STREQUAL "" AND NOT "${value}" MATCHES "^[0-9A-Fa-f]+$")
        message(FATAL_ERROR "EDO_RELEASE_KEY is not hexadecimal: \"${value}\"; give the 64 hexadecimal digits of the Ed25519 public key")
    endif()
    string(LENGTH "${value}" _length)
    if(NOT _length EQUAL 0 AND NOT _length EQUAL 64)
        message(FATAL_ERROR "EDO_RELEASE_KEY has ${_length} digits instead of 64; give the 64 hexadecimal digits of the Ed25519 public key")
    endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
    edo_check_release_key("${EDO_RELEASE_KEY}")
    message(STATUS "release key accepted")
endif()
