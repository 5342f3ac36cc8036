// The --help text, kept apart from the parser so it reads as one page.
#include "options.h"

namespace corvo::host {
namespace {

// The whole page is one raw string literal, so its quotes and braces need no escaping; it ends at
// the first )" sequence, which the text must not contain. The usage lines repeat usageSynopsis in
// options.cpp, and the options and actions mirror parseOption and kActions there, so a change to
// the parser needs the same change here. The query names are written out by hand here, while a bad
// query reports names built from the query table. The exit statuses match the kinds in
// host_errors.h: UsageError 2, HostError 1, Interrupted 130.
constexpr const char* kHelp =
    R"(corvo-host: load libCorvoStreaming_DLL.so at run time and drive its exports.

usage: corvo-host [--library PATH] [--family c|cs|ea] [--key TEXT] [--login N]
                  [--server HOST] [--api-port PORT] [--stale-after MS]
                  [--capture FILE] [ACTION ...]

Options (also accepted as --name=VALUE):
  --library PATH    the library to load; without it, the one the environment variable
                    CORVO_LIBRARY names (as for the Python package): one of the two is
                    required. The file exports write into the Files directory beside the
                    library's directory, so for "files" the library must sit in a
                    directory named Libraries with a directory Files beside it, e.g.
                    /opt/x/Libraries/ and /opt/x/Files/ (checked before a session is
                    started).
  --family c|cs|ea  which functions to call (default c): c is the C interface of corvo.h
                    (corvo_start, corvo_subscribe, corvo_refresh, corvo_query, ...), whose
                    failures carry a reason; cs_ takes narrow texts, ea_ takes UTF-16
                    texts and buffers, and where one of these two has no export of its
                    own for an action, the ea_ export is used.
  --key TEXT        the session key (default demo-key)
  --login N         the account number (default 1001); also the feedback account
  --server HOST     the host of the streaming and HTTP API servers (default 127.0.0.1)
  --api-port PORT   the HTTP API port (default 8080)
  --stale-after MS  a watch counts as stale the instruments whose latest record is older
                    than MS milliseconds; an instrument subscribed without any record is
                    always stale, with or without this option
  --capture FILE    record the session's stream, snapshots and events into the capture
                    file FILE (created, or appended to when it is one): corvo_capture
                    before the start in family c, the CORVO_CAPTURE environment variable
                    in the others; read it with corvo-capture, replay it with
                    corvo-sim --replay
  --help, -h        print this text and exit

Actions run in order in one process. A session is started before the first action that
needs one and stopped at the end (family c: corvo_stop then corvo_end; family ea:
ea_Deinitial then cs_Deinitial; family cs: cs_Deinitial). With no action the library is
only loaded and its exports looked up.
  subscribe LIST    subscribe the comma-separated codes (e.g. PTT,AOT); print the snapshot
  unsubscribe CODE  unsubscribe one code
  watch [SECONDS]   take updates for SECONDS, or without it until Ctrl-C (then it must be
                    the last action), and print each record as it arrives (family c waits
                    for them in corvo_wait; cs and ea poll every 100 ms). Each health
                    line or redraw reads corvo_status and corvo_freshness once, in every
                    family. When stdout is not a terminal: one JSON line per update
                    {"topic":...,"record":...}, plus a {"health":{...}} line each second
                    and at the end: the status members, "messages_per_second" (over the
                    last 5 s), "last_record_age_ms" (the newest instrument record's age;
                    the Top20 ranking's is "top20_age_ms"), "stale_count" and "stale":
                    {TOPIC: AGE_MS, or CODE: null without a record}. In a terminal, a
                    live table headed by the stream's health (its endpoint, connected or
                    not, messages per second over the last 5 s, the newest instrument
                    record's age, the Top20 ranking's age apart, reconnects, the stale
                    instruments counted, gaps), then a row per instrument (each one the
                    library has a record of or is subscribed to) with its update count,
                    its record's age, "STALE" before a stale one's, and its latest record;
                    stale rows come first. A rate summary ends it. Ctrl-C ends the watch,
                    stops the session, ends the library and exits with status 130; the
                    actions after the watch do not run.
  refresh           poll once and print the records updated since the last poll
  symbol CODE       print one code's latest record (corvo_symbol_record; ea_Refresh_Symbol
                    in families cs and ea)
  top20             print the Top20 lists
  query NAME [ARG]  run one query and print its answer; NAME is one of
                      fundamental CODE   fundamental-all   iaa CODE   iaa-all
                      key-stats          volume CODE       feedback MESSAGE
                    (feedback sends MESSAGE with --login as the account and 0,0,0)
  files [SET]       run the file exports (corvo_export_files, or the ea_ file exports), SET
                    is fundamental, iaa, volume or all (default), then list the files
                    written in Files/fundamental, iaa and volume
  speed             run the speed benchmark and print its milliseconds (no session)
  test              call the test export, which answers 6 (no session)
  stop              stop the session now with corvo_stop (family c) or ea_Deinitial
                    (families cs and ea: cs_Deinitial would end the library for the
                    process); a later action starts a new one
  status            print the session's and the stream's health, the corvo_status JSON
                    ("state", "connected", "connects", "messages", "last_message_age_ms",
                    "gaps", "last_gap_ms", "recovered", ...), in every family; it
                    starts no session
  freshness         print every topic's record age, the corvo_freshness JSON
                    ({"TOPIC":{"age_ms":N,"source":"stream" or "snapshot","updates":N}},
                    and {"CODE":{"age_ms":null,"source":null,"updates":0}} for a code
                    subscribed without any record); in every family, and it starts no
                    session

Answers are pretty-printed when stdout is a terminal (very long ones truncated with a note
of the full length). When stdout is not a terminal every line is one JSON value: answers
as the library gave them (an answer that is not JSON as a JSON string), and the host's own
lines as objects: {"unsubscribed":...}, {"files":{"set","writer","directory","written",
"names"}}, {"speed":{...}}, {"test":6}, {"feedback":"sent"}, {"loaded":PATH}.

Exit status: 0 success; 1 the library is missing or fails to load, an export is missing,
the session does not start, a corvo_ call fails or an export answers false (a refresh with
nothing new is no failure); 2 unknown action or bad option; 130 Ctrl-C during a watch.
A failure is reported with the action it was about (e.g. "symbol ZZZ: ..."); a failed
corvo_ call with its result name and the library's reason. The cs_ and ea_ exports give no
reasons: set CORVO_TRACE=stderr before running to see the library's trace.
)";

}  // namespace

// Builds a new std::string on each call, so every caller owns its copy. The literal itself has
// static storage, so reading it here needs no lifetime care.
std::string helpText() {
    // The std::string constructor copies up to the first NUL. The raw literal has none before its
    // end, so the whole page is returned, including its final newline.
    return kHelp;
}

}  // namespace corvo::host
