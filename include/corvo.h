/* corvo.h: the sized C interface of the CorvoStreaming_DLL market-data library.
 *
 * Plain C (C89 with stdint.h and stddef.h), callable from any language that can call C.
 * Rules that hold for every function:
 * - texts in and out are bytes (UTF-8 where the data is text); results are zero-terminated;
 * - the library never writes past the capacity the caller passes; a result that does not fit
 *   consumes nothing (a refresh takes nothing from the pending topics) and reports the size
 *   it needs, terminating zero included;
 * - results whose size cannot be known in advance (query replies, snapshots, the status) are
 *   handed back in memory the library allocates: release each with corvo_free;
 * - every function returns a corvo_result; none throws or crashes on null pointers, in any
 *   session state, or after corvo_end; corvo_last_error() tells why the calling thread's last
 *   failed call failed;
 * - every function may be called from any thread. */
#ifndef CORVO_H
#define CORVO_H

#include <stddef.h>
#include <stdint.h>

#include "corvo_version.h"

#ifdef __cplusplus
#define CORVO_C_EXTERN extern "C"
#else
#define CORVO_C_EXTERN
#endif

#if defined(_WIN32)
#if defined(CORVO_BUILDING_LIBRARY)
#define CORVO_C_API CORVO_C_EXTERN __declspec(dllexport)
#else
#define CORVO_C_API CORVO_C_EXTERN __declspec(dllimport)
#endif
#else
#define CORVO_C_API CORVO_C_EXTERN __attribute__((visibility("default")))
#endif

/* What every function returns. New codes may be added; existing values never change. */
typedef int32_t corvo_result;
/* A failed exchange: the API could not be reached or answered an error status other than
 * 4xx, or an answer the call cannot use. A refusal: the API answered 4xx, a feedback was
 * answered 0, the stream refused a filter, or an unsubscribed symbol was named. */
#define CORVO_OK 0
#define CORVO_NOT_RUNNING 1      /* no session runs */
#define CORVO_BAD_ARGUMENT 2     /* a null pointer, a zero capacity or an unusable value */
#define CORVO_BUFFER_TOO_SMALL 3 /* nothing was consumed; *needed holds the size required */
#define CORVO_EXCHANGE_FAILED 4  /* the exchange with the API failed (see above) */
#define CORVO_NOTHING_PENDING 5  /* no update arrived since the last refresh */
#define CORVO_TORN_DOWN 6        /* corvo_end (or cs_Deinitial) has ended the library */
#define CORVO_START_FAILED 7     /* the session could not be started */
#define CORVO_REFUSED 8          /* the API or the stream said no (see above) */
#define CORVO_NOT_FOUND 9        /* no record, Top20 text or snapshot is there */
#define CORVO_NO_MEMORY 10
#define CORVO_INTERNAL 11        /* anything else; corvo_last_error() says what */
#define CORVO_ALREADY_RUNNING 12 /* corvo_start while a session runs; it runs on unchanged */
#define CORVO_BUSY 13            /* corvo_end: calls are still inside the library; do not unload */

/* The query services. */
typedef int32_t corvo_query_kind;
#define CORVO_QUERY_FUNDAMENTAL 1               /* one instrument's fundamental data */
#define CORVO_QUERY_FUNDAMENTAL_ALL_LAST_YEAR 2 /* every instrument's, last year (no symbol) */
#define CORVO_QUERY_IAA 3                       /* one instrument's IAA data */
#define CORVO_QUERY_IAA_ALL_SYMBOLS 4           /* every instrument's IAA data (no symbol) */
#define CORVO_QUERY_KEY_MARKET_STATISTICS 5     /* key market statistics (no symbol) */
#define CORVO_QUERY_VOLUME 6                    /* one instrument's volume data */

/* The file exports: one file per instrument in a sub-directory of their own. Each run
 * replaces the files of the instruments in its answer. */
typedef int32_t corvo_file_kind;
#define CORVO_FILES_FUNDAMENTAL 1 /* "fundamental/CODE.txt", one line per element of the code;
                                   * the run leaves only its own instruments' files (an empty
                                   * answer leaves the directory empty) */
#define CORVO_FILES_IAA 2         /* "iaa/CODE.json"; other files stay */
#define CORVO_FILES_VOLUME 3      /* "volume/CODE.json"; other files stay */

/* A refresh result never exceeds this many bytes, terminating zero included. */
#define CORVO_REFRESH_CAPACITY 10001

/* The largest stream frame (topic or payload) the library takes, in bytes (32 MiB). A larger
 * one costs its connection, never the session: the stream is connected anew within seconds and
 * the status counts the disconnect. Records up to this size reach corvo_symbol_record; a refresh
 * serves records of under 9,998 bytes (see corvo_refresh). */
#define CORVO_STREAM_FRAME_LIMIT 33554432

/* The library's version text, for example "1.1.0"; compare with CORVO_VERSION_TEXT. */
CORVO_C_API const char* corvo_version(void);

/* Why the calling thread's last failed call failed, as one readable line ("" when none
 * failed yet). Valid until the thread's next call into the library. Never holds a secret. */
CORVO_C_API const char* corvo_last_error(void);

/* A fixed name for each result code ("buffer too small"). */
CORVO_C_API const char* corvo_result_name(corvo_result result);

/* Releases memory handed out by the library; null is fine. */
CORVO_C_API void corvo_free(void* memory);

/* Starts a session: the API at api_host:api_port announces the account, its balancer names
 * the stream port on api_host (an IPv6 address such as "::1" is fine). Returns once the stream
 * is connected; every exchange and wait of the start shares one bound of about 15 s.
 * While the session runs the stream is watched: it is connected once its secure handshake has
 * completed (a TCP connection alone is not); a server that stops answering, its connection
 * still open, is taken for lost within 10 s of its last sign of life (heartbeats every second,
 * answered within 3 s), and a handshake that has not completed within 3 s is tried again. A
 * lost stream is connected again at once, and after a few seconds of being lost the balancer
 * is asked where the stream is now. After every gap (from losing the stream to its next
 * connection) the snapshot of each instrument subscribed by code is fetched again (up to 8 at
 * a time), and each of its records whose topic has had no stream message since the stream was
 * lost is filed as an update: it becomes pending and the next refresh of any family serves
 * it. A stream message always wins over a snapshot that was on its way.
 * CORVO_ALREADY_RUNNING when a session runs, CORVO_TORN_DOWN when corvo_end came first or
 * raced it, CORVO_START_FAILED with the reason otherwise. */
CORVO_C_API corvo_result corvo_start(const char* key, int32_t login, const char* api_host,
                                     int32_t api_port);

/* Stops the session; another may be started. When it returns, no library thread runs. Updates
 * still pending are discarded (a start discards them too); the records are kept. */
CORVO_C_API corvo_result corvo_stop(void);

/* Ends the library for good: stops the session, cancels exchanges in flight, waits for calls
 * still inside it, then every call answers CORVO_TORN_DOWN. Call it before unloading the
 * library. CORVO_OK: the objects are gone and no library thread runs. A corvo_end called while
 * another runs waits for it and answers the same. CORVO_BUSY: calls did not leave within the
 * bound; do not unload yet: the end completes when the last of them leaves, or call corvo_end
 * again. CORVO_TORN_DOWN: an earlier end had completed. */
CORVO_C_API corvo_result corvo_end(void);

/* Subscribes the instruments of a comma-separated list ("" for every topic) and hands back
 * their snapshot, a JSON object of the members that arrived, in the order of the codes, in
 * *snapshot (release with corvo_free); *length, if not null, receives its length. The
 * snapshots are fetched up to 8 at a time. Each member becomes its topic's record (source
 * "snapshot" in corvo_freshness, read by corvo_symbol_record; not pending, as the host holds
 * it already) unless the stream brought the topic a record after the request went out.
 * CORVO_NOT_FOUND, naming them, when no listed instrument has a snapshot (the filters stay in
 * force). */
CORVO_C_API corvo_result corvo_subscribe(const char* symbols, char** snapshot, size_t* length);

/* Unsubscribes one instrument (CORVO_REFUSED when it is not subscribed); "" removes every
 * filter the host set, each instrument's and the catch-all. */
CORVO_C_API corvo_result corvo_unsubscribe(const char* symbol);

/* The records updated since the last refresh, as one JSON object, into buffer. A buffer of
 * CORVO_REFRESH_CAPACITY bytes always suffices; with less, a result that does not fit leaves
 * everything pending and sets *needed (if not null). A record no refresh can serve (one holding
 * a zero byte, or one too large for CORVO_REFRESH_CAPACITY with its braces) is never pending: it
 * is counted in the status's "dropped" and read with corvo_symbol_record. */
CORVO_C_API corvo_result corvo_refresh(char* buffer, size_t capacity, size_t* needed);

/* Waits until updates are pending or timeout_ms passes (0: do not wait; negative: no limit).
 * CORVO_OK when updates are pending (at once if some already are), CORVO_NOTHING_PENDING at
 * the timeout, CORVO_NOT_RUNNING when no session runs or the session stops while waiting, for
 * whatever reason (a stop, or the stream failing) and at once,
 * CORVO_TORN_DOWN after corvo_end. Any number of threads may wait. "Pending" means what a
 * refresh would return now. Updates are announced once per batch of messages the stream
 * delivers together (at most 64), so a busy stream wakes a waiter once per batch, not once
 * per message. */
CORVO_C_API corvo_result corvo_wait(int32_t timeout_ms);

/* A handle for the host's own event loop: on Linux a file descriptor that is readable while
 * updates are pending, on Windows an event HANDLE that is signalled while updates are
 * pending. The same handle from the first call until corvo_end, across sessions; the library
 * owns it (do not close it, read it or reset it). A refresh that takes the last pending topic
 * clears it, and so does a stop. */
CORVO_C_API corvo_result corvo_event_handle(intptr_t* handle);

/* The latest record of one instrument (its topic CODE_Corvo), streamed or from a snapshot, as a
 * JSON object of one member; pending updates are left as they are. CORVO_NOT_FOUND when it has
 * none, the reason saying whether the instrument is subscribed by code. */
CORVO_C_API corvo_result corvo_symbol_record(const char* symbol, char** record, size_t* length);

/* The latest Top20 ranking text: streamed, or the snapshot fetched at the session's start.
 * CORVO_NOT_FOUND when none arrived; while no ranking has streamed after a failed snapshot, the
 * reason names the snapshot's failed exchange. */
CORVO_C_API corvo_result corvo_top20(char** text, size_t* length);

/* One query; symbol is required by the kinds that name one instrument, ignored otherwise. The
 * server's reply (JSON) is handed back in *reply. An HTTP status outside 2xx is a failure:
 * CORVO_REFUSED for 4xx, CORVO_EXCHANGE_FAILED otherwise. */
CORVO_C_API corvo_result corvo_query(corvo_query_kind kind, const char* symbol, char** reply,
                                     size_t* length);

/* Sends a feedback record; '|' characters are removed from the message. */
CORVO_C_API corvo_result corvo_feedback(int32_t account, int32_t second, int32_t third,
                                        int32_t fourth, const char* message);

/* Fetches one kind of data for every instrument and writes one file each below directory
 * (UTF-8), created with its parents when missing. Null stands for the "Files" directory beside
 * the library's directory when that directory is named "Libraries"; a library anywhere else
 * has no default: CORVO_BAD_ARGUMENT, nothing fetched or created. The whole answer is checked
 * and every file written before any is put in place: on any failure (the exchange, the answer,
 * a full disk, a name the file system refuses) every existing file stays as it was and the
 * reason names the cause. Files are renamed into place whole. A file is named CODE plus its
 * extension; a code that Windows takes for a device (CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9,
 * in any case, alone or before a dot) gets "_" after that name ("PRN_.json"), on every
 * platform; codes holding \ / : * ? " < > | or a control character, "." and ".." are skipped. */
CORVO_C_API corvo_result corvo_export_files(corvo_file_kind kind, const char* directory);

/* The session and the stream's health as a JSON object in *json: "state" ("never started",
 * "starting", "running", "stopping", "stopped", "torn down"), "endpoint", "connected",
 * "connects", "disconnects" (secure connections made and lost: a lost stream counts once,
 * however often its reconnections fail), "gaps" (disconnects followed by a connection),
 * "last_gap_ms" (the last gap's length, null before the first: from the lost connection's last
 * sign of life, its last message or answered heartbeat, to the next completed handshake; a
 * connection dropped for silence answered its last heartbeat within a second before the one it
 * left unanswered, and half a second is taken), "recovered" (records filed from
 * the snapshots fetched after a gap), "recovery_failures" (instruments whose snapshot after a
 * gap did not arrive; their records stay as they were), "moves" (times the stream was followed
 * to the endpoint the balancer named after it had been lost for a few seconds, counted once
 * connected there),
 * "messages", "bytes" (the topic and payload frames of every message filed, Top20 included),
 * "dropped" (single-frame messages and records no refresh can serve), "last_message_age_ms"
 * (null before the first), "topics", "pending", "subscriptions", "top20_age_ms" (null before the
 * first ranking), "capture" (null before the first capture, then the current or last one:
 * "path", "active", "records" and "bytes" in the file, "error": why it ended early or could not
 * start, or null). Every counter and age belongs to the current or last session: a start begins
 * them at zero (or null). "topics" counts the records kept, which outlive sessions; "pending"
 * and "subscriptions" are the session's. Reading it never holds up the stream. */
CORVO_C_API corvo_result corvo_status(char** json, size_t* length);

/* The age of every topic's latest record, as a JSON object in *json:
 * {"TOPIC": {"age_ms": N, "source": "stream" or "snapshot", "updates": N}, ...}. "age_ms" counts
 * from the record's arrival (a stream message's, or the filing of a snapshot member: a
 * subscription's or a gap repair's); "updates" counts the records filed for the topic in this
 * session. An instrument subscribed by code that has no record at all (no topic CODE_...) is
 * named by its code, with no age: {"CODE": {"age_ms": null, "source": null, "updates": 0}}.
 * Records outlive sessions, and so do their ages. Pending updates stay pending; reading it
 * never holds up the stream. */
CORVO_C_API corvo_result corvo_freshness(char** json, size_t* length);

/* Starts writing every message the stream delivers, with its arrival time, to the file at
 * path (UTF-8; created, or appended to when it is already a capture file); NULL stops. A
 * failed write ends the capture (the status says why) and never slows or stops the session.
 * Besides the messages it records the snapshot members handed out by corvo_subscribe (and the
 * other families' subscriptions) or filed after a gap, and the session's events: session-start,
 * session-stop, connected, disconnected and moved. The format is docs/capture-format.md.
 * A capture covers the session running when it starts, or else the next one; it ends whole at
 * that session's stop, at corvo_end and at a new corvo_capture. The environment variable
 * CORVO_CAPTURE (a path) starts one at every session start unless one runs. CORVO_BAD_ARGUMENT,
 * with the file left as it was and a running capture still running, for a file that is not a
 * capture or is damaged, a file another process or capture records (a capture holds its file
 * alone until it ends), a directory, or a path whose directory does not exist; CORVO_INTERNAL
 * when it cannot be written. A capture file deleted or replaced while recorded ends the
 * capture, and the status says why. */
CORVO_C_API corvo_result corvo_capture(const char* path);

/* The diagnostics: a fixed processor benchmark (milliseconds; sums into the non-null
 * outputs) and a call that answers 6. */
CORVO_C_API uint32_t corvo_calculate_speed(uint32_t* sum_int, double* sum_real);
CORVO_C_API int32_t corvo_test(void);

#endif
