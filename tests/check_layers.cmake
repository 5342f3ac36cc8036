cmake_minimum_required(VERSION 3.25)
# Fails when a file of a lower layer includes one of a higher layer. The direction is
# exports -> session -> api, logging, platform, trace, capture; the capture file's format stands
# alone. A
# layer may include itself and the layers listed after its colon. Within the session, the
# market-data store stands alone.
set(allowed
    "exports:exports session api logging platform trace capture"
    "session:session api logging platform trace capture"
    "api:api platform trace"
    "logging:logging platform"
    "platform:platform"
    "trace:trace"
    "capture:capture")
set(layers exports session api logging platform trace capture)
set(violations "")
foreach(rule IN LISTS allowed)
    string(REGEX REPLACE ":.*" "" layer "${rule}")
    string(REGEX REPLACE ".*:" "" permitted "${rule}")
    separate_arguments(permitted)
    file(GLOB sources "${SOURCE_DIR}/${layer}/*.h" "${SOURCE_DIR}/${layer}/*.cpp")
    foreach(source IN LISTS sources)
        file(STRINGS "${source}" includes REGEX "^#include \"[a-z_]+/")
        foreach(line IN LISTS includes)
            string(REGEX REPLACE "^#include \"([a-z_]+)/.*" "\\1" target "${line}")
            if(target IN_LIST layers AND NOT target IN_LIST permitted)
                list(APPEND violations "${source}: ${line}")
            endif()
        endforeach()
    endforeach()
endforeach()
# The market-data store knows nothing of the session but its gate, its update signal and its
# counts: no socket, no HTTP, no thread.
set(store_parts market_store pending_queue refresh_assembly)
set(store_may_include session/market_store. session/pending_queue. session/refresh_assembly.
    session/gate. session/update_signal. session/stream_health. api/outcome. platform/)
foreach(part IN LISTS store_parts)
    file(GLOB sources "${SOURCE_DIR}/session/${part}.h" "${SOURCE_DIR}/session/${part}.cpp")
    foreach(source IN LISTS sources)
        file(STRINGS "${source}" includes REGEX "^#include \"[a-z_]+/")
        foreach(line IN LISTS includes)
            string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" target "${line}")
            set(permitted_include FALSE)
            foreach(prefix IN LISTS store_may_include)
                string(FIND "${target}" "${prefix}" at)
                if(at EQUAL 0)
                    set(permitted_include TRUE)
                endif()
            endforeach()
            if(NOT permitted_include)
                list(APPEND violations "${source}: ${line} (the store's own parts only)")
            endif()
        endforeach()
    endforeach()
endforeach()

if(violations)
    string(REPLACE ";" "\n  " listed "${violations}")
    message(FATAL_ERROR "includes against the layer direction:\n  ${listed}")
endif()
message(STATUS "every include follows the layer direction")
