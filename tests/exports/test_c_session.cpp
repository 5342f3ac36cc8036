// What one session of the C interface leaves to the next, and what its status and reads answer
// when the stream or the API misbehave: nothing pending or counted survives a stop, a failed
// snapshot is no ranking, a record no refresh can serve wakes nobody, and the stream follows
// only a real port. Its own process, with a session of its own.
#include <poll.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "exports/c_exports.h"

namespace {

using namespace corvo::testing;
using namespace std::chrono_literals;

// Polls with a zero timeout, so this reports only whether the event handle is readable at this
// moment, without waiting; it is true only when poll counts the one descriptor as ready.
bool handleReadable(intptr_t handle) {
    pollfd watched{static_cast<int>(handle), POLLIN, 0};
    return poll(&watched, 1, 0) == 1;
}

// The snapshot is discarded. Waiting until the publisher has seen `lastFilter`, the filter of the
// last code in the list, makes sure anything published afterwards reaches the session. An ASSERT
// failure here returns only from this helper.
void subscribe(const std::string& codes, const std::string& lastFilter) {
    HandedOut snapshot;
    ASSERT_EQ(c().corvo_subscribe(codes.c_str(), &snapshot.text, nullptr), CORVO_OK);
    ASSERT_TRUE(services().publisher.waitForSubscription(lastFilter, 5s));
}

void drain() {
    // Refreshes until the result is anything but CORVO_OK, so no deferred update is left for the
    // checks that follow.
    std::vector<char> buffer(CORVO_REFRESH_CAPACITY);
    while (c().corvo_refresh(buffer.data(), buffer.size(), nullptr) == CORVO_OK) {
    }
}

class CSession : public ::testing::Test {
  protected:
    // Stopped before the process exits, so nothing of the session (a gap's repair) asks the
    // test server anything while it goes.
    static void TearDownTestSuite() { c().corvo_stop(); }
};

TEST_F(CSession, AStopDiscardsWhatIsPendingAndTheNextSessionCountsAfresh) {
    ASSERT_EQ(startSession(), CORVO_OK);
    subscribe("DF1,DF2,DF3", "DF3_");
    // Three 6000-byte records. The assertion below expects one refresh to serve one of them and
    // leave the other two pending.
    for (auto const* topic : {"DF1_Corvo", "DF2_Corvo", "DF3_Corvo"}) {
        services().publisher.publish(topic, std::string(6000, 'd'));
    }
    waitUntilFiled();
    std::vector<char> buffer(CORVO_REFRESH_CAPACITY);
    ASSERT_EQ(c().corvo_refresh(buffer.data(), buffer.size(), nullptr), CORVO_OK);
    ASSERT_EQ(status()["pending"], 2) << "two deferred";

    ASSERT_EQ(c().corvo_stop(), CORVO_OK);
    // Read after the stop: pending is cleared, but the message count is still the stopped
    // session's.
    auto const stopped = status();
    EXPECT_EQ(stopped["pending"], 0);
    EXPECT_GE(stopped["messages"].get<int>(), 4) << "the last session's counts stay readable";

    ASSERT_EQ(startSession(), CORVO_OK);
    // Every counter of the new session starts at zero, and no message has arrived yet, so the
    // message age is null.
    auto const fresh = status();
    for (auto const* counter : {"messages", "bytes", "dropped", "moves", "pending"}) {
        EXPECT_EQ(fresh[counter], 0) << counter;
    }
    EXPECT_TRUE(fresh["last_message_age_ms"].is_null());
    subscribe("NEW", "NEW_");
    intptr_t handle = -1;
    ASSERT_EQ(c().corvo_event_handle(&handle), CORVO_OK);
    // Nothing has been published since the new subscription, so the handle is not readable and a
    // zero wait returns at once.
    EXPECT_FALSE(handleReadable(handle));
    EXPECT_EQ(c().corvo_wait(0), CORVO_NOTHING_PENDING);
    EXPECT_EQ(c().corvo_refresh(buffer.data(), buffer.size(), nullptr), CORVO_NOTHING_PENDING);
    HandedOut record;
    EXPECT_EQ(c().corvo_symbol_record("DF3", &record.text, nullptr), CORVO_OK)
        << "records outlive the session";
}

TEST_F(CSession, UnsubscribingEverythingRemovesEveryFilterTheHostSet) {
    ASSERT_EQ(startSession(), CORVO_OK);
    subscribe("UA", "UA_");
    subscribe("", "");
    subscribe("", "");  // ZeroMQ counts both
    subscribe("UB", "UB_");
    services().publisher.publish("UA_Corvo", "1");
    services().publisher.publish("QQ_Corvo", "1");
    waitUntilFiled();

    // The empty code removes every filter: the code filters and both catch-alls.
    EXPECT_EQ(c().corvo_unsubscribe(""), CORVO_OK) << lastError();
    EXPECT_EQ(status()["subscriptions"], 0);
    // The catch-all goes first, so once the publisher has seen the last instrument go, it has
    // seen every filter go.
    ASSERT_TRUE(services().publisher.waitForUnsubscription("UA_", 5s));
    // Published after every filter went, so neither record changes from 1. QQ was only ever
    // received through the catch-all.
    services().publisher.publish("UA_Corvo", "2");
    services().publisher.publish("QQ_Corvo", "2");
    waitUntilFiled();
    for (auto const* code : {"UA", "QQ"}) {
        HandedOut record;
        ASSERT_EQ(c().corvo_symbol_record(code, &record.text, &record.length), CORVO_OK);
        EXPECT_EQ(record.str(), "{\"" + std::string(code) + "_Corvo\":1}");
    }
    // UA is no longer subscribed, so unsubscribing it is refused until it is subscribed again.
    EXPECT_EQ(c().corvo_unsubscribe("UA"), CORVO_REFUSED);
    subscribe("UA", "UA_");
    EXPECT_EQ(c().corvo_unsubscribe("UA"), CORVO_OK);
    drain();
}

TEST_F(CSession, AFailedTop20SnapshotIsNoRankingUntilOneStreams) {
    struct Case {
        Reply reply;
        std::string reason;
    };
    // Each case pairs an API reply with the prefix that lastError must start with. The closed
    // connection has no fixed text after "failed: ".
    auto const exchange =
        "the Top20 snapshot failed: POST /gettop20datas to 127.0.0.1:" + apiPort();
    for (auto const& k : std::vector<Case>{
             {Reply::text("bad key", 401), exchange + " answered HTTP 401: bad key"},
             {Reply::closeWithoutReply(), exchange + " failed: "},
             {Reply::text("Internal Server Error", 500),
              exchange + " answered HTTP 500: Internal Server Error"},
         }) {
        SCOPED_TRACE(k.reason);
        // Stopping before each start makes the new session ask for the snapshot again, this time
        // getting the case's reply.
        c().corvo_stop();
        services().answer("/gettop20datas", k.reply);
        ASSERT_EQ(startSession(), CORVO_OK);
        EXPECT_TRUE(eventually([] {
            HandedOut ranking;
            return c().corvo_top20(&ranking.text, nullptr) == CORVO_NOT_FOUND;
        }));
        // `rfind(prefix, 0) == 0` tests that the error starts with the expected reason.
        EXPECT_EQ(lastError().rfind(k.reason, 0), 0u) << lastError();
        EXPECT_TRUE(status()["top20_age_ms"].is_null());
    }
    std::string legacy;
    ASSERT_TRUE(lib().cs_getTop20(&legacy)) << "the legacy families read what they always read";
    // The last reply's body cut to its first 20 characters: "Internal Server Error" is 21
    // characters long.
    EXPECT_EQ(legacy, "Internal Server Erro");

    waitUntilFiled();  // a streamed ranking
    HandedOut ranking;
    ASSERT_EQ(c().corvo_top20(&ranking.text, &ranking.length), CORVO_OK);
    EXPECT_EQ(ranking.str().rfind("marker-", 0), 0u);
    EXPECT_FALSE(status()["top20_age_ms"].is_null());
    services().reset();
}

TEST_F(CSession, ARecordNoRefreshCanServeWakesNobodyAndCountsAsDropped) {
    ASSERT_EQ(startSession(), CORVO_OK);
    subscribe("ZB,ZC", "ZC_");
    drain();
    intptr_t handle = -1;
    ASSERT_EQ(c().corvo_event_handle(&handle), CORVO_OK);
    auto const dropped = status()["dropped"].get<int>();
    // The explicit length 3 keeps the zero byte inside the payload.
    services().publisher.publish(std::string("ZB_Corvo"), std::string("a\0b", 3));
    services().publisher.publish("ZC_Corvo", std::string(9998, 'c'));
    waitUntilFiled();
    EXPECT_FALSE(handleReadable(handle));
    EXPECT_EQ(c().corvo_wait(0), CORVO_NOTHING_PENDING);
    // Neither record woke the handle, and each adds one to the dropped count.
    EXPECT_EQ(status()["dropped"], dropped + 2);
    HandedOut record;
    ASSERT_EQ(c().corvo_symbol_record("ZC", &record.text, &record.length), CORVO_OK);
    // The record is `{"ZC_Corvo":` (12 bytes), then the payload, then `}` (1 byte): 9998 + 13.
    EXPECT_EQ(record.length, 9998u + 13u);
}

// A port where nothing listens.
std::uint16_t deadPort() {
    // Binding to port 0 lets the OS pick a free loopback port. The acceptor closes when `probe`
    // goes out of scope at the return, so nothing listens on that port afterwards.
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::address_v4::loopback(), 0});
    return probe.local_endpoint().port();
}

TEST_F(CSession, TheStreamFollowsOnlyAPortAndCountsAMoveOnceConnectedThere) {
    ASSERT_EQ(startSession(), CORVO_OK);
    subscribe("MV", "MV_");
    auto const movesBefore = status()["moves"].get<int>();
    auto const recoveredBefore = status()["recovered"].get<int>();
    // Counts the requests the balancer has received, to tell when the session has asked again.
    auto const asked = [] { return services().requestsTo("/balancer").size(); };
    auto const dead = std::to_string(deadPort());
    services().answer("/balancer", Reply::text(dead));
    services().publisher.moveToNewPort();
    auto const live = std::to_string(services().publisher.port());

    // The session switches to the dead endpoint, but because it never connects there, moves stays
    // unchanged.
    EXPECT_TRUE(eventually([&] { return status()["endpoint"] == "tcp://127.0.0.1:" + dead; }, 15s));
    EXPECT_EQ(status()["moves"], movesBefore) << "never connected there";

    auto const askedBefore = asked();
    // A port followed by other text must not be followed, so the session keeps asking the
    // balancer.
    services().answer("/balancer", Reply::text(live + " junk"));
    ASSERT_TRUE(eventually([&] { return asked() > askedBefore; }, 15s));
    // Followed, the junk would have connected the stream and nothing more would be asked.
    auto const askedForJunk = asked();
    // A port with a trailing CRLF is accepted, and the stream moves to the live port.
    services().answer("/balancer", Reply::text(live + "\r\n"));
    ASSERT_TRUE(eventually([&] { return asked() > askedForJunk; }, 20s));

    // The move is counted once, when the stream connects there.
    EXPECT_TRUE(eventually([&] { return status()["moves"] == movesBefore + 1; }, 10s));
    EXPECT_EQ(status()["endpoint"], services().publisher.endpoint());
    ASSERT_TRUE(services().publisher.waitForSubscription("MV_", 10s));
    // The subscription's snapshot was the record already: the repair shows in its count.
    EXPECT_TRUE(eventually([&] { return status()["recovered"].get<int>() > recoveredBefore; }))
        << "the gap is repaired there";
    HandedOut json;
    ASSERT_EQ(c().corvo_freshness(&json.text, &json.length), CORVO_OK);
    EXPECT_EQ(nlohmann::json::parse(json.str())["MV_Corvo"]["source"], "snapshot");
    // Restores the default replies, so later tests see the normal balancer and API answers.
    services().reset();
}

}  // namespace
