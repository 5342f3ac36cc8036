// The store on its own: what a filed message leaves in the record map and the update list,
// and how taking the list (refresh, one symbol's read) makes topics pending again.
#include <gtest/gtest.h>
#include <poll.h>

#include "session/processor.h"

namespace {

using corvo::session::Processor;
using corvo::session::RefreshFamily;
using Topics = std::vector<std::string>;

class MarketStore : public ::testing::Test {
  protected:
    // Answers whether the filing owes waiting hosts an announcement.
    bool file(const std::string& topic, const std::string& payload) {
        std::string record = "\"" + topic + "\":" + payload;
        return processor.fileRecord(topic, record);
    }

    corvo::api::ApiClient client;
    zmq::socket_t socket;
    corvo::session::connect_monitor_c monitor;
    Processor processor{client, socket, monitor};
};

TEST_F(MarketStore, ATopicIsPendingOnceUntilTakenThenAgain) {
    file("A_Corvo", "1");
    file("B_Corvo", "1");
    file("A_Corvo", "2");
    EXPECT_EQ(processor.pendingTopics(), (Topics{"A_Corvo", "B_Corvo"}));
    EXPECT_EQ(processor.recordOf("A_Corvo"), "\"A_Corvo\":2");

    EXPECT_EQ(processor.takeRefresh(RefreshFamily::cs).text, "{\"A_Corvo\":2,\"B_Corvo\":1}");
    EXPECT_TRUE(processor.pendingTopics().empty());
    EXPECT_FALSE(processor.takeRefresh(RefreshFamily::cs).taken);

    file("B_Corvo", "3");
    file("A_Corvo", "3");
    file("B_Corvo", "4");
    EXPECT_EQ(processor.pendingTopics(), (Topics{"B_Corvo", "A_Corvo"}));
    EXPECT_EQ(processor.takeSymbolRecord("B_Corvo"), "\"B_Corvo\":4");
    EXPECT_TRUE(processor.pendingTopics().empty()) << "one symbol's read empties the list";

    file("A_Corvo", "5");
    EXPECT_EQ(processor.pendingTopics(), (Topics{"A_Corvo"}));
}

TEST_F(MarketStore, RecordsNoRefreshCanServeAreKeptButNeverPendingAndCountAsDropped) {
    std::string const tooLarge(9997, 'x');  // "{" + record + "," reaches 10000
    EXPECT_FALSE(file("Z_Corvo", std::string("a\0b", 3)));
    EXPECT_FALSE(file("G_Corvo", tooLarge));
    EXPECT_TRUE(processor.pendingTopics().empty());
    EXPECT_EQ(processor.health().dropped.load(), 2u);
    EXPECT_EQ(processor.recordOf("G_Corvo"), "\"G_Corvo\":" + tooLarge) << "still read alone";
    EXPECT_TRUE(file("F_Corvo", std::string(9987, 'f'))) << "the largest servable";

    // A pending topic whose record is replaced by one no refresh can serve answers nothing.
    file("P_Corvo", "1");
    file("P_Corvo", tooLarge);
    auto const taken = processor.takeRefresh(RefreshFamily::cs);
    EXPECT_EQ(taken.text.size(), 9999u);
    EXPECT_EQ(taken.text.find("P_Corvo"), std::string::npos);
    EXPECT_EQ(processor.health().dropped.load(), 3u);
}

TEST_F(MarketStore, AStopLeavesNothingPendingAndNoSignalButKeepsTheRecords) {
    pollfd handle{static_cast<int>(processor.updateHandle()), POLLIN, 0};
    for (int i = 0; i < 3; ++i) {
        file("D" + std::to_string(i) + "_Corvo", std::string(6000, 'd'));
    }
    processor.announceFiled();
    ASSERT_TRUE(processor.takeRefresh(RefreshFamily::cs).appended);  // serves one, defers two
    ASSERT_EQ(processor.health().pending.load(), 2u);
    processor.endSession();
    EXPECT_EQ(processor.health().pending.load(), 0u);
    EXPECT_FALSE(processor.takeRefresh(RefreshFamily::cs).taken) << "deferred topics are gone";
    EXPECT_EQ(poll(&handle, 1, 0), 0);
    EXPECT_EQ(processor.recordOf("D2_Corvo"), "\"D2_Corvo\":" + std::string(6000, 'd'));
}

TEST_F(MarketStore, AFailedTop20SnapshotIsNoRankingUntilOneArrives) {
    processor.storeTop20Snapshot("Internal Server Error", "answered HTTP 500", 0);
    EXPECT_EQ(processor.top20(), "Internal Server Error") << "as the legacy families read it";
    ASSERT_FALSE(processor.top20Ranking());
    EXPECT_EQ(processor.top20Ranking().failure().reason,
              "the Top20 snapshot failed: answered HTTP 500");
    EXPECT_EQ(processor.health().top20Ms.load(), corvo::session::StreamHealth::kNever);
    processor.storeTop20("streamed", 13);
    ASSERT_TRUE(processor.top20Ranking());
    EXPECT_EQ(processor.top20Ranking().value(), "streamed");
}

TEST_F(MarketStore, TopicsDifferingOnlyAfterAPrefixStayApart) {
    // Many topics, so the lookup hashes instead of scanning; prefixes must never match.
    for (int i = 0; i < 100; ++i) {
        file("T" + std::to_string(i), std::to_string(i));
    }
    file("T1", "again");
    file("T10", "again");
    auto const pending = processor.pendingTopics();
    ASSERT_EQ(pending.size(), 100u);
    EXPECT_EQ(pending[1], "T1");
    EXPECT_EQ(processor.recordOf("T1"), "\"T1\":again");
    EXPECT_EQ(processor.recordOf("T10"), "\"T10\":again");
    EXPECT_EQ(processor.recordOf("T11"), "\"T11\":11");
}

TEST_F(MarketStore, FiledUpdatesWakeHostsWhenAnnouncedAndATakeOfAllLowersTheSignal) {
    pollfd handle{static_cast<int>(processor.updateHandle()), POLLIN, 0};
    auto const signalled = [&] { return poll(&handle, 1, 0) == 1; };
    EXPECT_TRUE(file("A_Corvo", "1"));
    EXPECT_TRUE(file("B_Corvo", "1")) << "owed until announced";
    EXPECT_FALSE(signalled()) << "filing alone wakes nobody";
    processor.announceFiled();
    EXPECT_TRUE(signalled());
    EXPECT_FALSE(file("C_Corvo", "1")) << "already raised: nothing more is owed";

    ASSERT_TRUE(processor.takeRefresh(RefreshFamily::cs).appended);
    EXPECT_FALSE(signalled());
    processor.announceFiled();
    EXPECT_FALSE(signalled()) << "an announcement with nothing pending raises nothing";
    EXPECT_TRUE(file("A_Corvo", "2"));
    processor.announceFiled();
    EXPECT_TRUE(signalled());
}

}  // namespace
