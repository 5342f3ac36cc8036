// Never stale without knowing: a server that freezes is noticed and never counted as
// connected, a gap in the stream is repaired from the snapshots, a streamed record always wins
// over a snapshot that was on its way, and every topic's age is known. Its own process, with a
// session of its own whose stream passes a relay that freezes like a stopped process.
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "common/freezing_relay.h"
#include "exports/c_exports.h"

namespace {

using namespace corvo::testing;
using namespace std::chrono_literals;

// Runs one session whose stream passes a FreezingRelay named by the balancer answer, with the
// library tracing to a file named per process. Tests freeze the relay or restart the publisher,
// then read three views: status counters such as connected, gaps, recovered and disconnects;
// freshness per topic, with source, updates and age_ms; and records through refresh or
// corvo_symbol_record. tracedLines, counted, refreshed and drain wrap those reads and are compared
// as before-and-after counts. TearDown unsubscribes and drains after each test. Tests that reset
// services or stop the session answer the balancer again or start a new session before they end.
std::filesystem::path traceFile() {
    static auto const path = std::filesystem::temp_directory_path() /
                             ("corvo-freshness-trace-" + std::to_string(::getpid()) + ".txt");
    return path;
}

FreezingRelay& relay() {
    // Built on first use and kept for the whole process. It relays to the publisher's port, so the
    // stream passes it only while the balancer names the relay's port.
    static FreezingRelay relayed(services().publisher.port());
    return relayed;
}

// Lines of the library's trace holding `text`.
std::size_t tracedLines(const std::string& text) {
    // Rereads the trace from its start on every call, so results are running totals that callers
    // compare against a count taken earlier.
    std::ifstream trace(traceFile());
    std::size_t count = 0;
    for (std::string line; std::getline(trace, line);) {
        count += line.find(text) != std::string::npos ? 1 : 0;
    }
    return count;
}

std::uint64_t counted(const char* field) {
    // Throws a type error if the field is missing or is not an unsigned number.
    return status()[field].get<std::uint64_t>();
}

nlohmann::json freshness() {
    HandedOut json;
    // Uses EXPECT because gtest's ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(c().corvo_freshness(&json.text, &json.length), CORVO_OK);
    return nlohmann::json::parse(json.str());
}

std::string refreshed() {
    // Waits up to 5000 ms for something pending, then copies one refresh into a
    // CORVO_REFRESH_CAPACITY buffer. The returned string ends at the first NUL.
    std::vector<char> buffer(CORVO_REFRESH_CAPACITY);
    EXPECT_EQ(c().corvo_wait(5000), CORVO_OK);
    EXPECT_EQ(c().corvo_refresh(buffer.data(), buffer.size(), nullptr), CORVO_OK);
    return buffer.data();
}

void drain() {
    std::vector<char> buffer(CORVO_REFRESH_CAPACITY);
    // Repeats until refresh stops returning CORVO_OK and discards what was pending, so the next
    // refreshed() sees only later updates.
    while (c().corvo_refresh(buffer.data(), buffer.size(), nullptr) == CORVO_OK) {
    }
}

// Snapshot requests (either target) that named `code`.
std::size_t snapshotRequestsFor(const std::string& code, const std::string& target) {
    std::size_t count = 0;
    for (auto const& request : services().requestsTo(target)) {
        // The code is the last bar-separated field of the decrypted body, and a request counts
        // only when that field equals the code exactly.
        count += splitBars(decryptPayload(request.body)).back() == code ? 1 : 0;
    }
    return count;
}

class Freshness : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ::setenv("CORVO_TRACE", traceFile().c_str(), 1);
        // The balancer names the relay's port, so the stream passes the relay and freeze() can cut
        // it off.
        services().answer("/balancer", Reply::text(std::to_string(relay().port())));
        ASSERT_EQ(startSession(), CORVO_OK);
    }
    static void TearDownTestSuite() {
        EXPECT_EQ(c().corvo_stop(), CORVO_OK);
        std::filesystem::remove(traceFile());
    }

    void subscribe(const std::string& code) {
        HandedOut snapshot;
        ASSERT_EQ(c().corvo_subscribe(code.c_str(), &snapshot.text, nullptr), CORVO_OK);
        // Waits until the code_ filter reaches the publisher, then drains the update the
        // subscription itself left pending.
        ASSERT_TRUE(services().publisher.waitForSubscription(code + "_", 5s));
        drain();
    }

    // The stream lost and connected again; `gaps` then counts one more.
    void restartPublisher(const std::string& filter) {
        // The gap count is taken before the restart, so the wait needs exactly one more gap. After
        // that the filter must be set again.
        auto const gaps = counted("gaps");
        services().publisher.restart();
        ASSERT_TRUE(eventually([&] { return counted("gaps") == gaps + 1; }, 10s));
        ASSERT_TRUE(services().publisher.waitForSubscription(filter, 10s));
    }

    void TearDown() override {
        // Runs after every test, followed by a drain, so the next test starts with nothing
        // pending.
        c().corvo_unsubscribe("");
        drain();
    }
};

TEST_F(Freshness, AFrozenServerIsNoticedCountedOnceAndRepairedWhenItWakes) {
    subscribe("FZ");
    services().publisher.publish("FZ_Corvo", "{\"p\":1}");
    EXPECT_EQ(refreshed(), "{\"FZ_Corvo\":{\"p\":1}}");
    auto const before = status();
    ASSERT_TRUE(before["connected"]);
    auto const askedBefore = services().requestsTo("/balancer").size();
    auto const failedBefore = tracedLines("Handshake with");

    // Taken just before the freeze, as the last sign of life, to compare with last_gap_ms after
    // the thaw.
    auto const frozenAt = std::chrono::steady_clock::now();
    relay().freeze();
    // Set while frozen, so the repair that follows the thaw returns p:2 rather than the streamed
    // p:1.
    services().answerSnapshot("FZ", Reply::text("{\"FZ_Corvo\":{\"p\":2}}"));
    // Heartbeats go unanswered: lost within 10 s of the last sign of life.
    EXPECT_TRUE(eventually([&] { return !status()["connected"]; }, 10s));
    // The frozen server's kernel still takes TCP connections; their handshakes never complete.
    EXPECT_TRUE(eventually([&] { return tracedLines("Handshake with") >= failedBefore + 2; }, 20s));
    EXPECT_TRUE(
        eventually([&] { return services().requestsTo("/balancer").size() > askedBefore; }, 10s))
        << "those connections must not keep the balancer from being asked";
    auto const frozen = status();
    EXPECT_FALSE(frozen["connected"]);
    EXPECT_EQ(frozen["disconnects"], before["disconnects"].get<int>() + 1) << "counted once";
    EXPECT_EQ(frozen["connects"], before["connects"]);
    EXPECT_EQ(frozen["gaps"], before["gaps"]);

    auto const frozenFor = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - frozenAt);
    relay().thaw();
    EXPECT_EQ(refreshed(), "{\"FZ_Corvo\":{\"p\":2}}") << "the snapshot repairs the gap";
    auto const after = status();
    EXPECT_TRUE(after["connected"]);
    EXPECT_EQ(after["gaps"], before["gaps"].get<int>() + 1);
    // From the last sign of life, not from the moment the loss was noticed (seconds later).
    EXPECT_NEAR(after["last_gap_ms"].get<double>(), static_cast<double>(frozenFor.count()), 1000);
    EXPECT_EQ(after["recovered"], before["recovered"].get<int>() + 1);
    auto const topic = freshness()["FZ_Corvo"];
    EXPECT_EQ(topic["source"], "snapshot");
    EXPECT_EQ(topic["updates"], 3) << "the subscription's snapshot, the stream, the repair";
    EXPECT_LT(topic["age_ms"].get<std::int64_t>(), 5000);
}

TEST_F(Freshness, ARestartedPublisherLeavesNoRecordStaleInAnyFamily) {
    subscribe("RS");
    std::u16string const ea = u16("RE");
    // 256 UTF-16 units to receive ea_Subscribe's snapshot.
    std::u16string eaSnapshot(256, u'\0');
    ASSERT_TRUE(lib().ea_Subscribe(ea.c_str(), eaSnapshot.data()));
    ASSERT_TRUE(services().publisher.waitForSubscription("RE_", 5s));
    drain();
    using Refresh = std::function<std::string()>;
    // Each family reads through its own refresh call. The loop numbers the rounds 1, 2 and 3, so
    // each round's value differs from the one before.
    std::vector<std::pair<const char*, Refresh>> const families = {
        {"corvo", [] { return refreshed(); }},
        {"cs",
         [] {
             std::string out;
             EXPECT_TRUE(eventually([&] { return lib().cs_Refresh(&out); }, 5s));
             return out;
         }},
        {"ea", [] {
             std::u16string buffer(256, u'\0');
             EXPECT_TRUE(eventually([&] { return lib().ea_Refresh(buffer.data()); }, 5s));
             return readBack(buffer);
         }}};
    int version = 0;
    for (auto const& [family, refresh] : families) {
        SCOPED_TRACE(family);
        ++version;
        auto const value = "{\"v\":" + std::to_string(version) + "}";
        services().answerSnapshot("RS", Reply::text("{\"RS_Corvo\":" + value + "}"));
        services().answerSnapshot("RE", Reply::text("{\"RE_Corvo\":" + value + "}"));
        auto const eaAsked = snapshotRequestsFor("RE", "/getsymboldatas_ea");
        auto const recovered = counted("recovered");
        restartPublisher("RS_");
        // recovered rises by 2 per round, one repair each for RS and RE.
        ASSERT_TRUE(eventually([&] { return counted("recovered") == recovered + 2; }));
        EXPECT_EQ(snapshotRequestsFor("RE", "/getsymboldatas_ea"), eaAsked + 1)
            << "the target its subscription used";
        // Repaired together, in whichever order their snapshots came.
        EXPECT_EQ(nlohmann::json::parse(refresh()),
                  nlohmann::json::parse("{\"RE_Corvo\":" + value + ",\"RS_Corvo\":" + value + "}"));
    }
    EXPECT_EQ(counted("recovery_failures"), 0U);

    // RS's snapshot is now answered with Reply::text("0", 500). After the restart
    // recovery_failures reaches 1, and RS keeps v:3 from the last round.
    services().answerSnapshot("RS", Reply::text("0", 500));
    restartPublisher("RS_");
    EXPECT_TRUE(eventually([&] { return counted("recovery_failures") == 1; }));
    std::string record(64, '\0');
    HandedOut kept;
    ASSERT_EQ(c().corvo_symbol_record("RS", &kept.text, &kept.length), CORVO_OK);
    EXPECT_EQ(kept.str(), "{\"RS_Corvo\":{\"v\":3}}") << "a failed snapshot leaves the record";
    // The reset clears stub answers, so the balancer is answered again for the tests that follow.
    services().reset();
    services().answer("/balancer", Reply::text(std::to_string(relay().port())));
}

TEST_F(Freshness, AStreamedRecordWinsOverTheGapSnapshotItRaced) {
    subscribe("RC");
    subscribe("RD");
    // RC's snapshot stalls until releaseStalls, so the streamed record for RC arrives before the
    // repair's snapshot can.
    services().answerSnapshot("RC", Reply::stall(Reply::text("{\"RC_Corvo\":{\"snap\":1}}")));
    auto const asked = snapshotRequestsFor("RC", "/getsymboldatas");
    auto const recovered = counted("recovered");
    auto const repairsEnded = tracedLines("The gap repair ended");
    restartPublisher("RD_");
    ASSERT_TRUE(eventually([&] { return snapshotRequestsFor("RC", "/getsymboldatas") > asked; }));
    ASSERT_TRUE(eventually([&] { return counted("recovered") == recovered + 1; }));
    // RD has no answer set, and its repair returns the stub's default snapshot for RD.
    EXPECT_EQ(refreshed(), "{\"RD_Corvo\":{\"snapshot\":\"RD\"}}") << "repaired beside RC";
    services().publisher.publish("RC_Corvo", "{\"stream\":2}");
    EXPECT_EQ(refreshed(), "{\"RC_Corvo\":{\"stream\":2}}");
    services().http.releaseStalls();
    ASSERT_TRUE(eventually([&] { return tracedLines("The gap repair ended") > repairsEnded; }));
    EXPECT_EQ(counted("recovered"), recovered + 1) << "RD alone";
    HandedOut record;
    ASSERT_EQ(c().corvo_symbol_record("RC", &record.text, &record.length), CORVO_OK);
    EXPECT_EQ(record.str(), "{\"RC_Corvo\":{\"stream\":2}}");
    auto const topic = freshness()["RC_Corvo"];
    EXPECT_EQ(topic["source"], "stream");
    EXPECT_LT(topic["age_ms"].get<std::int64_t>(), 5000);
    // With RC's stalled snapshot discarded, nothing is pending.
    EXPECT_EQ(c().corvo_wait(0), CORVO_NOTHING_PENDING) << "RC is not pending again";
    services().reset();
    services().answer("/balancer", Reply::text(std::to_string(relay().port())));
}

TEST_F(Freshness, AGapRepairAsksEightAtOnceAndAStopEndsItThere) {
    std::vector<std::string> codes;
    // Ten codes, GA to GJ, each with a snapshot that stalls, so every request stays in flight.
    for (char letter = 'A'; letter < 'K'; ++letter) {
        codes.push_back(std::string("G") + letter);
        subscribe(codes.back());
        services().answerSnapshot(codes.back(), Reply::stall());
    }
    auto const askedBefore = services().requestsTo("/getsymboldatas").size();
    auto const asked = [&] {
        return services().requestsTo("/getsymboldatas").size() - askedBefore;
    };
    restartPublisher("GJ_");
    // The count reaches exactly eight and stays there, so at most eight snapshot requests are open
    // at once.
    ASSERT_TRUE(eventually([&] { return asked() == 8; }));
    auto const stopping = std::chrono::steady_clock::now();
    ASSERT_EQ(c().corvo_stop(), CORVO_OK);
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, 2s) << "eight stalled snapshots";
    // The stop has joined the repair: what was asked is all that ever will be.
    EXPECT_EQ(asked(), 8U) << "eight in flight, and none after the stop";
    services().http.releaseStalls();
    services().reset();
    services().answer("/balancer", Reply::text(std::to_string(relay().port())));
    // The stop ended the suite's session, so a new one is started for the tests that follow.
    ASSERT_EQ(startSession(), CORVO_OK);
}

TEST_F(Freshness, ASubscriptionsSnapshotIsEachInstrumentsRecordUntilTheStreamBringsOne) {
    HandedOut snapshot;
    ASSERT_EQ(c().corvo_subscribe("QA,QB,qc", &snapshot.text, &snapshot.length), CORVO_OK);
    // Only QA and QB appear in the snapshot; qc has no entry.
    EXPECT_EQ(snapshot.str(),
              "{\"QA_Corvo\":{\"snapshot\":\"QA\"},\"QB_Corvo\":{\"snapshot\":\"QB\"}}");
    auto const fresh = freshness();
    for (const char* topic : {"QA_Corvo", "QB_Corvo"}) {
        EXPECT_EQ(fresh[topic]["source"], "snapshot") << topic;
        EXPECT_EQ(fresh[topic]["updates"], 1) << topic;
        EXPECT_LT(fresh[topic]["age_ms"].get<std::int64_t>(), 5000) << topic;
    }
    // A topic never heard from is listed under the code itself, with null age and source and zero
    // updates; once the stream brings qc_Corvo, the bare qc entry is gone.
    EXPECT_EQ(fresh.value("qc", nlohmann::json()),
              (nlohmann::json{{"age_ms", nullptr}, {"source", nullptr}, {"updates", 0}}))
        << "subscribed and never heard from";
    EXPECT_EQ(c().corvo_wait(0), CORVO_NOTHING_PENDING) << "the host holds the snapshot already";

    HandedOut record;
    ASSERT_EQ(c().corvo_symbol_record("QA", &record.text, &record.length), CORVO_OK);
    EXPECT_EQ(record.str(), "{\"QA_Corvo\":{\"snapshot\":\"QA\"}}");
    HandedOut none;
    EXPECT_EQ(c().corvo_symbol_record("qc", &none.text, nullptr), CORVO_NOT_FOUND);
    EXPECT_EQ(lastError(),
              "no record of qc_Corvo: qc is subscribed and nothing has arrived for it yet");
    EXPECT_EQ(c().corvo_symbol_record("QZ", &none.text, nullptr), CORVO_NOT_FOUND);
    EXPECT_EQ(lastError(), "no record of QZ_Corvo: QZ is not subscribed by code");

    ASSERT_TRUE(services().publisher.waitForSubscription("qc_", 5s));  // the last filter set
    services().publisher.publish("QA_Corvo", "{\"p\":1}");
    services().publisher.publish("QB_Corvo", "{\"p\":1}");
    services().publisher.publish("qc_Corvo", "{\"p\":1}");
    EXPECT_TRUE(eventually([] {
        auto now = freshness();
        return now["QA_Corvo"]["source"] == "stream" && now["QB_Corvo"]["source"] == "stream" &&
               !now.contains("qc") && now["qc_Corvo"]["source"] == "stream";
    })) << freshness();
}

TEST_F(Freshness, SnapshotsKeepPaceWithADistantApi) {
    // Snapshots now pass a relay created with 100 ms, and the session is restarted so that it uses
    // the relay's port.
    FreezingRelay distantApi(services().http.port(), 100ms);
    ASSERT_EQ(c().corvo_stop(), CORVO_OK);
    ASSERT_EQ(c().corvo_start("c-key", 7, "127.0.0.1", distantApi.port()), CORVO_OK);
    std::string codes;
    std::string members;
    // Sixteen codes, DA to DP, joined with commas. The expected snapshot lists their members in
    // the same order.
    for (char letter = 'A'; letter <= 'P'; ++letter) {
        std::string const code = std::string("D") + letter;
        codes.append(codes.empty() ? "" : ",").append(code);
        members.append(members.empty() ? "" : ",")
            .append("\"" + code + "_Corvo\":{\"snapshot\":\"" + code + "\"}");
    }
    HandedOut snapshot;
    ASSERT_EQ(c().corvo_subscribe(codes.c_str(), &snapshot.text, &snapshot.length), CORVO_OK);
    EXPECT_EQ(snapshot.str(), "{" + members + "}") << "in the order of the codes";
    EXPECT_GE(distantApi.peakConnections(), 8U) << "eight exchanges at once";
    ASSERT_TRUE(services().publisher.waitForSubscription("DP_", 5s));

    auto const recovered = counted("recovered");
    restartPublisher("DP_");
    // All sixteen must be repaired within 10 s.
    EXPECT_TRUE(eventually([&] { return counted("recovered") == recovered + 16; }, 10s));
    ASSERT_EQ(c().corvo_stop(), CORVO_OK);
    ASSERT_EQ(startSession(), CORVO_OK);
}

// Last: the stream stays with the live server afterwards.
TEST_F(Freshness, AFrozenServerIsLeftForTheLiveOneTheBalancerNames) {
    subscribe("MV");
    auto const before = status();
    services().answerSnapshot("MV", Reply::text("{\"MV_Corvo\":{\"moved\":1}}"));
    // The relay freezes while the balancer now names the publisher's own port, so the session must
    // leave the frozen relay and move to the live server.
    relay().freeze();
    services().answer("/balancer", Reply::text(std::to_string(services().publisher.port())));
    EXPECT_TRUE(
        eventually([&] { return status()["moves"] == before["moves"].get<int>() + 1; }, 20s));
    EXPECT_EQ(refreshed(), "{\"MV_Corvo\":{\"moved\":1}}");
    auto const after = status();
    EXPECT_EQ(after["endpoint"], services().publisher.endpoint());
    EXPECT_TRUE(after["connected"]);
    EXPECT_EQ(after["disconnects"], before["disconnects"].get<int>() + 1);
    EXPECT_EQ(after["gaps"], before["gaps"].get<int>() + 1);
    ASSERT_TRUE(services().publisher.waitForSubscription("MV_", 10s));
    services().publisher.publish("MV_Corvo", "{\"live\":1}");
    EXPECT_EQ(refreshed(), "{\"MV_Corvo\":{\"live\":1}}");
    EXPECT_EQ(freshness()["MV_Corvo"]["source"], "stream");
    // Thawed so that the relay no longer holds traffic back after the test.
    relay().thaw();
}

}  // namespace
