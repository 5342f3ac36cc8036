# Fails unless LIBRARY does CURVE through libsodium and not through libzmq's bundled tweetnacl,
# which files far fewer messages a second for the same CPU.
#   Linux:   cmake -DLIBRARY=libCorvoStreaming_DLL.so -P check_curve_library.cmake
#            reads the symbol table (the library before it is stripped for packaging).
#   Windows: cmake -DOBJDUMP=x86_64-w64-mingw32-objdump -DLIBRARY=CorvoStreaming_DLL.dll -P ...
#            reads the import table, since the DLL is linked stripped: libsodium draws its random
#            bytes from RtlGenRandom (imported as SystemFunction036), tweetnacl from
#            CryptGenRandom.
cmake_minimum_required(VERSION 3.25)

function(corvo_expect_names present absent found what)
    foreach(name IN LISTS present)
        if(NOT name IN_LIST found)
            message(FATAL_ERROR "${LIBRARY} lacks the ${what} ${name}: no libsodium CURVE")
        endif()
    endforeach()
    foreach(name IN LISTS absent)
        if(name IN_LIST found)
            message(FATAL_ERROR "${LIBRARY} has the ${what} ${name}: libzmq's tweetnacl is inside")
        endif()
    endforeach()
    message(STATUS "CURVE through libsodium: ${what}s ${present} present, ${absent} absent")
endfunction()

if(OBJDUMP)
    execute_process(COMMAND "${OBJDUMP}" -p "${LIBRARY}" OUTPUT_VARIABLE dump
                    RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${OBJDUMP} -p failed on ${LIBRARY}")
    endif()
    # Import rows read "\t<address>\t <hint>  <name>".
    string(REGEX MATCHALL "\n\t[0-9a-f]+[ \t]+[0-9]+ +[A-Za-z_][A-Za-z0-9_]*" rows "${dump}")
    set(imported "")
    foreach(row IN LISTS rows)
        string(REGEX REPLACE ".* " "" name "${row}")
        list(APPEND imported "${name}")
    endforeach()
    corvo_expect_names(SystemFunction036 "CryptGenRandom;CryptAcquireContextA" "${imported}"
                       "imported function")
else()
    execute_process(COMMAND nm --defined-only "${LIBRARY}" OUTPUT_VARIABLE symbols
                    ERROR_VARIABLE errors RESULT_VARIABLE result)
    if(NOT result EQUAL 0 OR errors MATCHES "no symbols")
        message(FATAL_ERROR "nm found no symbol table in ${LIBRARY}: ${errors}")
    endif()
    string(REGEX MATCHALL "[^\n]+" lines "${symbols}")
    set(defined "")
    foreach(line IN LISTS lines)
        string(REGEX REPLACE "^.* " "" name "${line}")
        list(APPEND defined "${name}")
    endforeach()
    # crypto_hashblocks is tweetnacl's alone; both define sodium_init and crypto_box.
    corvo_expect_names(
        "sodium_init;randombytes_buf;crypto_box_curve25519xsalsa20poly1305_beforenm"
        crypto_hashblocks "${defined}" symbol)
endif()
