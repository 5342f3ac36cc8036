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
