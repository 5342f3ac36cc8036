// Faults injected into real peers: a publisher killed and restarted, an API that stalls,
// resets or vanishes, during start, running and stop; a frame beyond the bound; memory that runs
// out while filing. Nothing may crash, hang or leak.
#include <poll.h>

#include <future>

#include "common/process_counts.h"
#include "common/processor_seam.h"
#include "faults/failing_allocation.h"
#include "unit/session_harness.h"

namespace {

using corvo::session::Processor;
using corvo::session::UpdateSignal;
using corvo::testing::eventually;
using corvo::testing::RecordedRequest;
using corvo::testing::Reply;
using corvo::testing::SessionHarness;
using namespace std::chrono_literals;

template <class Call>
std::chrono::milliseconds timed(Call call) {
    auto const started = std::chrono::steady_clock::now();
    call();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 started);
}

TEST(Faults, APublisherKilledMidStreamSeveralTimes) {
    SessionHarness session;
    ASSERT_TRUE(session.start());
    std::string out;
    ASSERT_TRUE(corvo::session::legacySubscribe(session.processor, "K", out, false));
    for (int round = 0; round < 4; ++round) {
        ASSERT_TRUE(session.publisher.waitForSubscription("K_", 10s)) << "round " << round;
        session.publisher.publishBurst(
            [round](std::uint64_t i) {
                return std::vector<std::string>{"K_Corvo", std::to_string(round * 1000 + i)};
            },
            500);
        std::string const last = "\"K_Corvo\":" + std::to_string(round * 1000 + 499);
        ASSERT_TRUE(
            eventually([&] { return session.processor.store().recordOf("K_Corvo") == last; }));
        session.publisher.stop();
        session.publisher.restart();
    }
    EXPECT_LT(timed([&] { session.stop(); }), 5000ms);
}

TEST(Faults, AStalledSnapshotHoldsADeinitializeOnlyUntilTheDeadline) {
    SessionHarness session;
    session.client.setDeadline(400ms);
    session.http.setHandler([](const RecordedRequest& request) {
        return request.target == "/getsymboldatas" ? Reply::stall() : Reply::text("0");
    });
    ASSERT_TRUE(session.start());
    std::string out = "untouched";
    bool subscribed = true;
    std::thread subscriber(
        [&] { subscribed = corvo::session::legacySubscribe(session.processor, "S", out, false); });
    ASSERT_TRUE(session.http.waitForRequests(2, 5s));  // the Top20 snapshot, then the stall
    auto const stopping = timed([&] {
        session.processor.Deinitialize();
        ASSERT_TRUE(eventually([&] { return session.processor.sessionThreadsEnded(); }));
    });
    subscriber.join();
    EXPECT_LT(stopping, 4000ms);
    EXPECT_FALSE(subscribed) << "the stop, not the server, ended the subscription";
    EXPECT_EQ(out, "untouched");
}

TEST(Faults, AnApiThatResetsOrAnswersGarbageNeverStopsTheStream) {
    SessionHarness session;
    session.http.setHandler([](const RecordedRequest& request) {
        if (request.target == "/gettop20datas") {
            return Reply::raw("HTTP/1.1 999 ???\r\nContent-Length: zz\r\n\r\n");
        }
        return Reply::closeWithoutReply();
    });
    ASSERT_TRUE(session.start());
    EXPECT_TRUE(eventually([&] { return session.processor.store().top20() == "0"; }));
    std::string out;
    ASSERT_TRUE(corvo::session::legacySubscribe(session.processor, "G", out, false));
    EXPECT_EQ(out, "{}");
    ASSERT_TRUE(session.publisher.waitForSubscription("G_", 5s));
    session.publisher.publish("G_Corvo", "1");
    EXPECT_TRUE(eventually([&] { return !session.processor.store().recordOf("G_Corvo").empty(); }));
}

TEST(Faults, TheApiServerGoneDuringStartAndStop) {
    SessionHarness session;
    std::uint16_t goneport = 0;
    {
        // A port where nothing listens any more: every exchange fails at once.
        corvo::testing::HttpTestServer gone;
        goneport = gone.port();
    }
    auto const started = session.processor.Initialize(
        {"k", 1, corvo::session::serversOf("127.0.0.1", goneport), corvo::api::ErrorStatus::asReply,
         std::chrono::steady_clock::now() + 10s});
    ASSERT_FALSE(started) << "without the balancer there is no stream port, so the start fails";
    EXPECT_EQ(
        started.failure().reason.rfind("the balancer failed: POST /balancer to 127.0.0.1:", 0), 0u)
        << started.failure().reason;
    EXPECT_TRUE(session.processor.sessionThreadsEnded());

    corvo::session::ProcessorSeam::setStreamEndpoint(session.processor,
                                                     session.publisher.endpoint());
    ASSERT_TRUE(session.start());
    session.client.setServer({"127.0.0.1", goneport});
    std::string out;
    ASSERT_TRUE(corvo::session::legacySubscribe(session.processor, "DOWN", out, false));
    EXPECT_EQ(out, "{}") << "the snapshot of an API that has gone fails as \"0\"";
    EXPECT_LT(timed([&] { session.stop(); }), 5000ms);
    EXPECT_FALSE(session.processor.isRunning());
}

TEST(Faults, ASubscriberThatCannotConnectEndsItsSessionAndLeavesNoThread) {
    SessionHarness session;
    // Counted while the API server runs no connection: each has a thread until it winds down.
    auto const quiet = [&] { return session.http.forgetFinishedConnections() == 0; };
    std::size_t const baseline = corvo::testing::threadCount();
    corvo::session::ProcessorSeam::setStreamEndpoint(session.processor, "tcp://no host!:1");
    ASSERT_TRUE(session.processor.startSessionThreads(session.processor.stopRequests()));
    EXPECT_TRUE(eventually([&] { return session.processor.sessionThreadsEnded(); }));
    EXPECT_FALSE(session.processor.isRunning());
    session.processor.endSession();
    ASSERT_TRUE(eventually(quiet));
    EXPECT_EQ(corvo::testing::threadCount(), baseline)
        << "joined, not merely flagged: " << corvo::testing::threadNames();
}

TEST(Faults, StopDuringStartIsSeenAndWaitedFor) {
    SessionHarness session;
    ASSERT_TRUE(session.processor.startSessionThreads(session.processor.stopRequests()));
    session.processor.Deinitialize();  // before the subscriber has even started
    EXPECT_TRUE(eventually([&] { return session.processor.sessionThreadsEnded(); }, 8s));
    EXPECT_FALSE(session.processor.isRunning());
    // A stop (or the library's end) asked before the threads start is not undone by them.
    auto const before = session.processor.stopRequests();
    session.processor.requestSessionStop();
    EXPECT_FALSE(session.processor.startSessionThreads(before));
    EXPECT_TRUE(session.processor.sessionThreadsEnded());
    session.processor.endSession();
    ASSERT_TRUE(session.start()) << "and a new start works afterwards";
}

TEST(Faults, AFrameBeyondTheBoundCostsItsConnectionNotTheSession) {
    SessionHarness session;
    ASSERT_TRUE(session.start());
    ASSERT_TRUE(session.subscribe(""));
    auto& processor = session.processor;
    auto const disconnects = processor.streamMonitor().counts().disconnects;
    // A frame of the bound itself arrives whole.
    auto const limit = static_cast<std::size_t>(Processor::kStreamFrameLimit);
    session.publisher.publish("Limit_Corvo", std::string(limit, 'l'));
    ASSERT_TRUE(eventually([&] { return !processor.store().recordOf("Limit_Corvo").empty(); }));
    EXPECT_EQ(processor.store().recordOf("Limit_Corvo").size(), limit + 14);  // "Limit_Corvo":
    EXPECT_EQ(processor.streamMonitor().counts().disconnects, disconnects);
    session.publisher.publish("Huge_Corvo", std::string(limit + 1, 'h'));
    ASSERT_TRUE(eventually([&] {
        return processor.streamMonitor().counts().disconnects > disconnects;
    })) << "the frame cost its connection";
    // ZeroMQ gives such a connection up; the library makes a new one and records flow again.
    int polls = 0;
    EXPECT_TRUE(eventually(
        [&] {
            if (polls++ % 50 == 0) {
                session.publisher.publish("After_Corvo", "1");
            }
            return !processor.store().recordOf("After_Corvo").empty();
        },
        20s));
    EXPECT_TRUE(processor.isRunning());
    EXPECT_EQ(processor.store().recordOf("Huge_Corvo"), "");
}

// Filing fails for real when the host's memory runs out: the session ends, and whoever waits
// on it learns so at once, with nothing left looking pending.
TEST(Faults, AStreamThatFailsEndsTheSessionForWaitersAndTheHandle) {
    if (!corvo::testing::allocationFailuresAvailable()) {
        GTEST_SKIP() << "allocations cannot be made to fail in this build";
    }
    for (bool const waiting : {true, false}) {
        SCOPED_TRACE(waiting ? "a waiter" : "updates pending");
        SessionHarness session;
        auto& processor = session.processor;
        ASSERT_TRUE(session.start());
        ASSERT_TRUE(session.subscribe(""));
        pollfd handle{static_cast<int>(processor.store().updateHandle()), POLLIN, 0};
        std::future<UpdateSignal::Wake> waiter;
        if (waiting) {
            waiter = std::async(std::launch::async,
                                [&] { return processor.waitForUpdates(std::chrono::seconds(20)); });
        } else {
            session.publisher.publish("A_Corvo", "1");
            ASSERT_TRUE(eventually([&] { return poll(&handle, 1, 0) == 1; }));
        }
        std::vector<std::string> frames{"B_Corvo", std::string(2 << 20, 'b')};
        // The record the subscriber builds for it: "B_Corvo": and the payload, terminated.
        corvo::testing::failNextAllocationOf(frames[0].size() + 3 + frames[1].size() + 1);
        session.publisher.publish(std::move(frames));
        ASSERT_TRUE(eventually([&] { return !processor.isRunning(); }));
        if (waiting) {
            ASSERT_EQ(waiter.wait_for(5s), std::future_status::ready);
            EXPECT_EQ(waiter.get(), UpdateSignal::Wake::interrupted);
        } else {
            EXPECT_TRUE(eventually([&] { return poll(&handle, 1, 0) == 0; }, 5s));
            EXPECT_EQ(processor.store().health().pending.load(), 0u);
        }
    }
}

}  // namespace
