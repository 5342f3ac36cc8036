// The watch action: takes updates for a while and shows each as it arrives.
#pragma once

#include <cstdint>

#include "library_loader.h"
#include "output.h"
#include "stream_calls.h"

namespace corvo::host {

enum class WatchEnd { elapsed, interrupted };

// Takes updates for `seconds` (0: until Ctrl-C), or until Ctrl-C: family c waits for them in
// corvo_wait, the others poll every 100 ms. JSON lines when stdout is not a terminal, with a
// {"health":...} line each second and at the end; a live table headed by the stream's health
// and a rate summary, redrawn at most every 100 ms, when it is. Each health line and each
// redraw reads corvo_status and corvo_freshness once, in every family, so the header and the
// rows show one moment. With `staleAfterMs` above 0, instruments whose latest record is older
// are stale; those subscribed without any record always are.
WatchEnd watch(StreamCalls& calls, const Exports& exports, const Output& output, double seconds,
               std::int64_t staleAfterMs);

}  // namespace corvo::host
