# The configure step's key check: a key may hold every one of the 85 Z85 characters, and
# nothing else; a group of five that exceeds 32 bits is no key either.
include("${CMAKE_CURRENT_LIST_DIR}/../cmake/CurveKey.cmake")

function(expect_problem key expected)
    corvo_curve_key_problem("${key}" problem)
    if(NOT problem STREQUAL expected)
        message(FATAL_ERROR "key \"${key}\": expected \"${expected}\", got \"${problem}\"")
    endif()
endfunction()

set(zeros35 "00000000000000000000000000000000000")
# Each character last in its group, so the group's value stays small.
foreach(at RANGE 0 84)
    string(SUBSTRING "${CORVO_Z85_ALPHABET}" ${at} 1 character)
    expect_problem("0000${character}${zeros35}" "")
endforeach()
expect_problem("sz/Y0K+RKH6MjuqkLJoW9Vt@wU:p-MtvV:7glz9g" "")
expect_problem("rq:rM>}U?@Lns47E1%kR.o@n%FcmmsL/@{H8]yf7" "")
expect_problem("0000\"${zeros35}" "40 Z85 characters; \"\"\" is not one")
expect_problem("0000,${zeros35}" "40 Z85 characters; \",\" is not one")
expect_problem("0000~${zeros35}" "40 Z85 characters; \"~\" is not one")
expect_problem("0000 ${zeros35}" "40 Z85 characters; \" \" is not one")
expect_problem("0000${zeros35}" "40 Z85 characters; got 39")
expect_problem("#####${zeros35}" "a Z85 key; the group at 0 exceeds 32 bits")
expect_problem("%nSc0${zeros35}" "")
expect_problem("%nSc1${zeros35}" "a Z85 key; the group at 0 exceeds 32 bits")

# The public key the configure step derives from a secret, against known answers: ZeroMQ's
# zmq_curve_public for two key pairs, and RFC 7748's X25519 vector (Alice's key pair) in Z85.
function(expect_public secret expected)
    execute_process(COMMAND "${PYTHON}" -B "${CMAKE_CURRENT_LIST_DIR}/../cmake/curve_public_key.py"
        "${secret}" OUTPUT_VARIABLE public OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
    if(failed OR NOT public STREQUAL expected)
        message(FATAL_ERROR "the public key of \"${secret}\": expected \"${expected}\", got \"${public}\"")
    endif()
endfunction()
expect_public("sz/Y0K+RKH6MjuqkLJoW9Vt@wU:p-MtvV:7glz9g" "{H)<OB9^m%9tkm^>Ty8Xo@gT2<2wAj8jWSA-vky7")
expect_public("rq:rM>}U?@Lns47E1%kR.o@n%FcmmsL/@{H8]yf7" "RSdbz7Rvd#nK&oX1Zl?$nvrjpaD6G?^BfH^YemVp")
expect_public("Cl.%(A#p:4jqL+Nql<!5?+kXU(+F]rV3l8w9L0ZJ" "G=]<>I7>&bBC>O5V{aj/4zK}kco8}o(.HIuS*=:#")
