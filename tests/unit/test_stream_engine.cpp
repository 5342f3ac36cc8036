// The subscriber thread and the store, the monitor, and filters on the wire, against a real
// CURVE publisher.
#include "common/latest_served.h"
#include "common/processor_seam.h"
#include "unit/session_harness.h"

namespace {

using corvo::testing::CurvePublisher;
using corvo::testing::eventually;
using corvo::testing::LatestServed;
using corvo::testing::RecordedRequest;
using corvo::testing::Reply;
using corvo::testing::SessionHarness;
using corvo::testing::TraceCapture;
using namespace std::chrono_literals;

TEST(StreamEngine, FilesMessagesIntoTheStore) {
    SessionHarness session;
    session.http.setHandler([](const RecordedRequest& request) {
        return Reply::text(request.target == "/gettop20datas" ? "{\"rank\":[]}" : "0");
    });
    ASSERT_TRUE(session.start());
    auto& processor = session.processor;
    EXPECT_TRUE(eventually([&] { return processor.store().top20() == "{\"rank\":[]}"; }))
        << "the Top20 snapshot is fetched when the monitor starts";
    ASSERT_TRUE(session.subscribe(""));

    session.publisher.publish("X_Corvo", "{\"v\":1}");
    session.publisher.publish("X_Corvo", "{\"v\":2}");
    session.publisher.publish({"3F_Corvo", "p", "ignored", "also ignored"});
    session.publisher.publish("E_Corvo", "");
    session.publisher.publish({"Single_Corvo"});
    session.publisher.publish("preTop20post", "{\"top\":1}");
    session.publisher.publish(std::string("Z_Corvo"), std::string("a\0b", 3));
    ASSERT_TRUE(eventually([&] { return !processor.store().recordOf("Z_Corvo").empty(); }));

    EXPECT_EQ(processor.store().recordOf("X_Corvo"), "\"X_Corvo\":{\"v\":2}");
    EXPECT_EQ(processor.store().recordOf("3F_Corvo"), "\"3F_Corvo\":p");
    EXPECT_EQ(processor.store().recordOf("E_Corvo"), "\"E_Corvo\":");
    EXPECT_EQ(processor.store().recordOf("Z_Corvo"), std::string("\"Z_Corvo\":a\0b", 13));
    EXPECT_EQ(processor.store().recordOf("preTop20post"), "");
    EXPECT_EQ(processor.store().top20(), "{\"top\":1}");
    EXPECT_EQ(processor.store().pendingTopics(),
              (std::vector<std::string>{"X_Corvo", "3F_Corvo", "E_Corvo"}))
        << "a record holding a zero byte is kept but never pending";
    EXPECT_EQ(processor.store().health().dropped.load(), 2u)
        << "the single frame and the zero byte";
}

TEST(StreamEngine, ALateTop20SnapshotDoesNotHideAStreamedRanking) {
    SessionHarness session;
    session.http.setHandler([](const RecordedRequest& request) {
        return request.target == "/gettop20datas" ? Reply::stall(Reply::text("old snapshot"))
                                                  : Reply::text("0");
    });
    ASSERT_TRUE(session.start());
    ASSERT_TRUE(session.publisher.waitForSubscription("Top20", 5s));
    // The snapshot request must be held by the server before it is released, or it would
    // stall until the exchange's deadline and hold up the stop.
    ASSERT_TRUE(session.http.waitForRequests(1, 5s));
    session.publisher.publish("Top20", "streamed");
    ASSERT_TRUE(eventually([&] { return session.processor.store().top20() == "streamed"; }));
    session.http.releaseStalls();
    ASSERT_TRUE(session.http.waitForRequests(1, 5s));
    // The monitor has dealt with the snapshot once it is joined.
    session.stop();
    EXPECT_EQ(session.processor.store().top20(), "streamed");
}

TEST(StreamEngine, FiltersDecideWhatArrives) {
    SessionHarness session;
    session.http.setHandler([](const RecordedRequest& request) {
        if (request.target == "/getsymboldatas") {
            return Reply::text("{\"A_Corvo\":{\"snap\":1}}");
        }
        return Reply::text("0");
    });
    ASSERT_TRUE(session.start());
    auto& processor = session.processor;
    std::string snapshot;
    ASSERT_TRUE(corvo::session::legacySubscribe(processor, "A", snapshot, false));
    EXPECT_EQ(snapshot, "{\"A_Corvo\":{\"snap\":1}}");
    ASSERT_TRUE(session.publisher.waitForSubscription("A_", 5s));

    EXPECT_EQ(processor.store().recordOf("A_Corvo"), "\"A_Corvo\":{\"snap\":1}")
        << "the snapshot is the record until the stream brings one";
    session.publisher.publish("B_Corvo", "{}");
    session.publisher.publish("A_Corvo", "{\"n\":1}");
    ASSERT_TRUE(eventually(
        [&] { return processor.store().recordOf("A_Corvo") == "\"A_Corvo\":{\"n\":1}"; }));
    EXPECT_EQ(processor.store().recordOf("B_Corvo"), "");

    ASSERT_TRUE(processor.removeSymbol("A"));
    ASSERT_TRUE(session.publisher.waitForUnsubscription("A_", 5s));
    session.publisher.publish("A_Corvo", "{\"n\":2}");
    session.publisher.publish("Top20", "sentinel");
    ASSERT_TRUE(eventually([&] { return processor.store().top20() == "sentinel"; }));
    EXPECT_EQ(processor.store().recordOf("A_Corvo"), "\"A_Corvo\":{\"n\":1}");
}

TEST(StreamEngine, RecoversWhenThePublisherRestartsOnTheSamePort) {
    TraceCapture traces;
    SessionHarness session;
    ASSERT_TRUE(session.start());
    auto& processor = session.processor;
    ASSERT_TRUE(session.subscribe("R"));
    ASSERT_TRUE(eventually([&] { return traces.count("[Monitor_c] Connected to Server ") >= 1; }));

    for (int round = 1; round <= 2; ++round) {
        session.publisher.stop();
        ASSERT_TRUE(eventually([&] {
            return traces.count("[Monitor_c] Close disconnected to ") >=
                   static_cast<std::size_t>(round);
        }));
        session.publisher.restart();
        ASSERT_TRUE(session.publisher.waitForSubscription("R_", 10s))
            << "filters come back by themselves";
        std::string const payload = "{\"round\":" + std::to_string(round) + "}";
        session.publisher.publish("R_Corvo", payload);
        ASSERT_TRUE(eventually(
            [&] { return processor.store().recordOf("R_Corvo") == "\"R_Corvo\":" + payload; }));
    }
    EXPECT_GE(traces.count("[Monitor_c] Connected to Server "), 3u);
}

TEST(StreamEngine, StopsPromptlyWithASilentPublisherAndStartsAgain) {
    SessionHarness session;
    ASSERT_TRUE(session.start());
    auto const stopping = std::chrono::steady_clock::now();
    session.processor.Deinitialize();
    ASSERT_TRUE(eventually([&] { return session.processor.sessionThreadsEnded(); }, 5s));
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, 3500ms);
    EXPECT_FALSE(session.processor.isRunning());

    ASSERT_TRUE(session.start()) << "a new session gets a new context and socket";
    ASSERT_TRUE(session.subscribe(""));
    session.publisher.publish("again_Corvo", "1");
    EXPECT_TRUE(
        eventually([&] { return !session.processor.store().recordOf("again_Corvo").empty(); }));
}

TEST(StreamEngine, AnImpostorPublisherDeliversNothing) {
    char otherPublic[41];
    char otherSecret[41];
    ASSERT_EQ(zmq_curve_keypair(otherPublic, otherSecret), 0);
    SessionHarness session;
    CurvePublisher impostor(otherSecret);
    corvo::session::ProcessorSeam::setStreamEndpoint(session.processor, impostor.endpoint());
    ASSERT_TRUE(session.start()) << "the connect itself succeeds; only the handshake fails";
    std::string unused;
    ASSERT_TRUE(corvo::session::legacySubscribe(session.processor, "", unused, false));
    for (int i = 0; i < 50; ++i) {
        impostor.publish("I_Corvo", "forged");
    }
    // The impostor drops each handshake; two more refusals after the forgeries mean the
    // subscriber retried and was refused again, so nothing forged can be in transit.
    auto const refusedBefore = session.monitor.counts().handshakeFailures;
    ASSERT_TRUE(eventually(
        [&] { return session.monitor.counts().handshakeFailures >= refusedBefore + 2; }));
    EXPECT_EQ(session.monitor.counts().connects, 0u);
    EXPECT_EQ(session.monitor.counts().disconnects, 0u) << "never connected, never lost";
    EXPECT_FALSE(impostor.waitForSubscription("", 0ms));
    EXPECT_TRUE(session.processor.store().recordOf("I_Corvo").empty());
    auto const stopping = std::chrono::steady_clock::now();
    session.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, 5s);
}

TEST(StreamEngine, FilterChangesWithoutASessionAnswerFalse) {
    SessionHarness session;
    std::string out = "kept";
    EXPECT_FALSE(corvo::session::legacySubscribe(session.processor, "A", out, false));
    EXPECT_EQ(out, "kept");
    EXPECT_FALSE(corvo::session::legacySubscribe(session.processor, "", out, false));
    EXPECT_FALSE(session.processor.removeSymbol(""));
    EXPECT_EQ(session.http.requestCount(), 0u);
}

TEST(StreamEngine, FilterChangesAndTheStopAreSeenWhileTheStreamFlows) {
    SessionHarness session;
    ASSERT_TRUE(session.start());
    auto& processor = session.processor;
    std::string unused;
    ASSERT_TRUE(session.subscribe("F"));
    std::atomic<bool> flowing{true};
    std::thread feed([&] {
        for (int i = 0; flowing; ++i) {
            session.publisher.publish("F_Corvo", std::to_string(i));
            std::this_thread::sleep_for(100us);  // paces the feed
        }
    });
    ASSERT_TRUE(eventually([&] { return !processor.store().recordOf("F_Corvo").empty(); }));

    // The subscriber sits in receives on the flowing stream, never in the two-socket poll.
    for (int round = 0; round < 20; ++round) {
        std::string const code = "G" + std::to_string(round);
        auto const changing = std::chrono::steady_clock::now();
        ASSERT_TRUE(corvo::session::legacySubscribe(processor, code, unused, false));
        ASSERT_TRUE(processor.removeSymbol(code));
        EXPECT_LT(std::chrono::steady_clock::now() - changing, 1s);
    }
    EXPECT_TRUE(session.publisher.waitForUnsubscription("G19_", 5s));
    std::string const before = processor.store().recordOf("F_Corvo");
    EXPECT_TRUE(eventually([&] { return processor.store().recordOf("F_Corvo") != before; }))
        << "filing went on between the changes";

    auto const stopping = std::chrono::steady_clock::now();
    processor.Deinitialize();
    EXPECT_TRUE(eventually([&] { return processor.sessionThreadsEnded(); }, 5s));
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, 3500ms);
    flowing = false;
    feed.join();
}

TEST(StreamEngine, HostThreadsPollAndSubscribeDuringAStream) {
    SessionHarness session;
    session.http.setHandler([](const RecordedRequest&) { return Reply::text("{\"s\":0}"); });
    ASSERT_TRUE(session.start());
    auto& processor = session.processor;
    ASSERT_TRUE(session.subscribe(""));

    std::atomic<bool> streaming{true};
    std::atomic<int> served{0};
    LatestServed latest;
    auto const serve = [&](corvo::session::RefreshFamily family) {
        auto const result = processor.store().takeRefresh(family);
        served += result.appended;
        if (result.appended) {
            latest.add(result.text);
        }
        return result.taken;
    };
    std::vector<std::thread> hosts;
    for (int t = 0; t < 4; ++t) {
        hosts.emplace_back([&, t] {
            std::string out;
            while (streaming) {
                auto const family =
                    t % 2 ? corvo::session::RefreshFamily::ea : corvo::session::RefreshFamily::cs;
                serve(family);
                if (t == 0) {
                    corvo::session::legacySubscribe(processor, "H" + std::to_string(served % 7),
                                                    out, false);
                    processor.removeSymbol("H" + std::to_string(served % 5));
                }
                // A symbol read, not takeSymbolRecord: that one drops every pending update.
                processor.store().recordOf("T1_Corvo");
                processor.store().top20();
            }
        });
    }
    session.publisher.publishBurst(
        [](std::uint64_t i) {
            return std::vector<std::string>{"T" + std::to_string(i % 50) + "_Corvo",
                                            "{\"i\":" + std::to_string(i) + "}"};
        },
        5000);
    EXPECT_TRUE(eventually(
        [&] { return processor.store().recordOf("T49_Corvo") == "\"T49_Corvo\":{\"i\":4999}"; }));
    streaming = false;
    for (auto& host : hosts) {
        host.join();
    }
    while (serve(corvo::session::RefreshFamily::cs)) {
    }
    EXPECT_GT(served.load(), 0);
    for (int topic = 0; topic < 50; ++topic) {
        std::string const name = "T" + std::to_string(topic) + "_Corvo";
        EXPECT_EQ(latest.of(name), 4950 + topic) << name << " lost its last record";
    }
}

}  // namespace
