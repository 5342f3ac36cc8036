# The checks of a Z85 CURVE key (40 characters of the Z85 alphabet, each group of five naming a
# 32-bit value, as ZeroMQ decodes it) and the settling of the server public key the library is
# built with.
set(CORVO_CURVE_KEY_DIR "${CMAKE_CURRENT_LIST_DIR}")
set(CORVO_Z85_ALPHABET
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#")

# Sets `out_var` to "" for a usable key, or to why it is not.
function(corvo_curve_key_problem key out_var)
    string(LENGTH "${key}" length)
    if(NOT length EQUAL 40)
        set(${out_var} "40 Z85 characters; got ${length}" PARENT_SCOPE)
        return()
    endif()
    foreach(group_start RANGE 0 35 5)
        set(value 0)
        foreach(offset RANGE 0 4)
            math(EXPR at "${group_start} + ${offset}")
            string(SUBSTRING "${key}" ${at} 1 character)
            string(FIND "${CORVO_Z85_ALPHABET}" "${character}" digit)
            if(digit EQUAL -1)
                set(${out_var} "40 Z85 characters; \"${character}\" is not one" PARENT_SCOPE)
                return()
            endif()
            math(EXPR value "${value} * 85 + ${digit}")
        endforeach()
        if(value GREATER 4294967295)
            set(${out_var} "a Z85 key; the group at ${group_start} exceeds 32 bits" PARENT_SCOPE)
            return()
        endif()
    endforeach()
    set(${out_var} "" PARENT_SCOPE)
endfunction()

# Settles CORVO_CURVE_SERVER_PUBLIC, the only server key the library is built with. A secret
# given as CORVO_CURVE_SERVER_SECRET (a deployment that still passes one) has its public key
# derived here, on the build machine, and is then dropped from the cache, so it enters no file
# of the build. A public key given beside it must be its pair.
function(corvo_resolve_curve_server_public)
    # Whether the cached public key is the one this step set, or a value the user gave.
    set(given_public "")
    if(DEFINED CACHE{CORVO_CURVE_SERVER_PUBLIC}
       AND NOT "${CORVO_CURVE_SERVER_PUBLIC}" STREQUAL "${CORVO_CURVE_PUBLIC_SET_BY_BUILD}")
        set(given_public "${CORVO_CURVE_SERVER_PUBLIC}")
    endif()
    set(public "${CORVO_DEVELOPMENT_CURVE_PUBLIC}")
    if(NOT given_public STREQUAL "")
        set(public "${given_public}")
    elseif(DEFINED CACHE{CORVO_CURVE_PUBLIC_SET_BY_BUILD})
        set(public "${CORVO_CURVE_PUBLIC_SET_BY_BUILD}")
    endif()

    if(NOT "${CORVO_CURVE_SERVER_SECRET}" STREQUAL "")
        set(secret "${CORVO_CURVE_SERVER_SECRET}")
        unset(CORVO_CURVE_SERVER_SECRET CACHE)
        unset(CORVO_CURVE_SERVER_SECRET PARENT_SCOPE)
        corvo_curve_key_problem("${secret}" problem)
        if(problem)
            message(FATAL_ERROR "CORVO_CURVE_SERVER_SECRET must be ${problem}")
        endif()
        corvo_curve_public_of("${secret}" derived)
        if(NOT given_public STREQUAL "" AND NOT given_public STREQUAL derived)
            message(FATAL_ERROR "CORVO_CURVE_SERVER_SECRET and CORVO_CURVE_SERVER_PUBLIC are not "
                "a key pair: the secret's public key is ${derived}")
        endif()
        message(STATUS "CORVO_CURVE_SERVER_PUBLIC ${derived}: derived from "
            "CORVO_CURVE_SERVER_SECRET on this machine; the secret enters no file of the build")
        set(public "${derived}")
    endif()

    corvo_curve_key_problem("${public}" problem)
    if(problem)
        message(FATAL_ERROR "CORVO_CURVE_SERVER_PUBLIC must be ${problem}")
    endif()
    set(CORVO_CURVE_SERVER_PUBLIC "${public}" CACHE STRING
        "Z85 CURVE public key of the streaming server (40 characters)" FORCE)
    set(CORVO_CURVE_PUBLIC_SET_BY_BUILD "${public}" CACHE INTERNAL "")
endfunction()

# The public key of a Z85 secret, derived by cmake/curve_public_key.py (X25519, as ZeroMQ).
function(corvo_curve_public_of secret out_var)
    find_package(Python3 COMPONENTS Interpreter QUIET)
    if(NOT Python3_Interpreter_FOUND)
        message(FATAL_ERROR "deriving CORVO_CURVE_SERVER_PUBLIC from CORVO_CURVE_SERVER_SECRET "
            "needs python3; or give CORVO_CURVE_SERVER_PUBLIC instead")
    endif()
    execute_process(
        COMMAND "${Python3_EXECUTABLE}" -B "${CORVO_CURVE_KEY_DIR}/curve_public_key.py" "${secret}"
        OUTPUT_VARIABLE public ERROR_VARIABLE why RESULT_VARIABLE failed
        OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_STRIP_TRAILING_WHITESPACE)
    if(failed)
        message(FATAL_ERROR "CORVO_CURVE_SERVER_SECRET: no public key derived: ${why}")
    endif()
    set(${out_var} "${public}" PARENT_SCOPE)
endfunction()
