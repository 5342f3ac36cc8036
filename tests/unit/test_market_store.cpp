// The store on its own: what a filed message leaves in the record map and the update list,
// how taking the list (refresh, one symbol's read) makes topics pending again, and that every
// take serves exactly what the refresh rules, applied to the whole list, would serve.
#include <gtest/gtest.h>
#include <poll.h>

#include <random>
#include <set>

#include "session/market_store.h"

namespace {

using corvo::session::RefreshFamily;
using Topics = std::vector<std::string>;

class MarketStore : public ::testing::Test {
  protected:
    // Answers whether the filing owes waiting hosts an announcement.
    bool file(const std::string& topic, const std::string& payload) {
        std::string record = "\"" + topic + "\":" + payload;
        return store.fileRecord(topic, record);
    }

    corvo::session::MarketStore store;
};

TEST_F(MarketStore, ATopicIsPendingOnceUntilTakenThenAgain) {
    file("A_Corvo", "1");
    file("B_Corvo", "1");
    file("A_Corvo", "2");
    EXPECT_EQ(store.pendingTopics(), (Topics{"A_Corvo", "B_Corvo"}));
    EXPECT_EQ(store.recordOf("A_Corvo"), "\"A_Corvo\":2");

    EXPECT_EQ(store.takeRefresh(RefreshFamily::cs).text, "{\"A_Corvo\":2,\"B_Corvo\":1}");
    EXPECT_TRUE(store.pendingTopics().empty());
    EXPECT_FALSE(store.takeRefresh(RefreshFamily::cs).taken);

    file("B_Corvo", "3");
    file("A_Corvo", "3");
    file("B_Corvo", "4");
    EXPECT_EQ(store.pendingTopics(), (Topics{"B_Corvo", "A_Corvo"}));
    EXPECT_EQ(store.takeSymbolRecord("B_Corvo"), "\"B_Corvo\":4");
    EXPECT_TRUE(store.pendingTopics().empty()) << "one symbol's read empties the list";

    file("A_Corvo", "5");
    EXPECT_EQ(store.pendingTopics(), (Topics{"A_Corvo"}));
}

TEST_F(MarketStore, RecordsNoRefreshCanServeAreKeptButNeverPendingAndCountAsDropped) {
    std::string const tooLarge(9997, 'x');  // "{" + record + "," reaches 10000
    EXPECT_FALSE(file("Z_Corvo", std::string("a\0b", 3)));
    EXPECT_FALSE(file("G_Corvo", tooLarge));
    EXPECT_TRUE(store.pendingTopics().empty());
    EXPECT_EQ(store.health().dropped.load(), 2u);
    EXPECT_EQ(store.recordOf("G_Corvo"), "\"G_Corvo\":" + tooLarge) << "still read alone";
    EXPECT_TRUE(file("F_Corvo", std::string(9987, 'f'))) << "the largest servable";

    // A pending topic whose record is replaced by one no refresh can serve answers nothing.
    file("P_Corvo", "1");
    file("P_Corvo", tooLarge);
    auto const taken = store.takeRefresh(RefreshFamily::cs);
    EXPECT_EQ(taken.text.size(), 9999u);
    EXPECT_EQ(taken.text.find("P_Corvo"), std::string::npos);
    EXPECT_EQ(store.health().dropped.load(), 3u);
}

TEST_F(MarketStore, AStopLeavesNothingPendingAndNoSignalButKeepsTheRecords) {
    pollfd handle{static_cast<int>(store.updateHandle()), POLLIN, 0};
    for (int i = 0; i < 3; ++i) {
        file("D" + std::to_string(i) + "_Corvo", std::string(6000, 'd'));
    }
    store.announceFiled();
    ASSERT_TRUE(store.takeRefresh(RefreshFamily::cs).appended);  // serves one, defers two
    ASSERT_EQ(store.health().pending.load(), 2u);
    store.clearPending();
    EXPECT_EQ(store.health().pending.load(), 0u);
    EXPECT_FALSE(store.takeRefresh(RefreshFamily::cs).taken) << "deferred topics are gone";
    EXPECT_EQ(poll(&handle, 1, 0), 0);
    EXPECT_EQ(store.recordOf("D2_Corvo"), "\"D2_Corvo\":" + std::string(6000, 'd'));
}

TEST_F(MarketStore, AFailedTop20SnapshotIsNoRankingUntilOneArrives) {
    store.storeTop20Snapshot("Internal Server Error", "answered HTTP 500", 0);
    EXPECT_EQ(store.top20(), "Internal Server Error") << "as the legacy families read it";
    ASSERT_FALSE(store.top20Ranking());
    EXPECT_EQ(store.top20Ranking().failure().reason,
              "the Top20 snapshot failed: answered HTTP 500");
    EXPECT_EQ(store.health().top20Ms.load(), corvo::session::StreamHealth::kNever);
    store.storeTop20("streamed", 13);
    ASSERT_TRUE(store.top20Ranking());
    EXPECT_EQ(store.top20Ranking().value(), "streamed");
}

TEST_F(MarketStore, ASnapshotMemberIsAnUpdateUnlessTheStreamBroughtANewerRecord) {
    file("S_Corvo", "1");
    file("T_Corvo", "1");
    store.takeRefresh(RefreshFamily::cs);
    auto const lost = store.streamMark();
    file("T_Corvo", "2");  // streamed after the stream was lost: newer than any snapshot
    EXPECT_TRUE(store.fileSnapshotMember("S_Corvo", "\"S_Corvo\":9", lost));
    EXPECT_FALSE(store.fileSnapshotMember("T_Corvo", "\"T_Corvo\":9", lost));
    EXPECT_TRUE(store.fileSnapshotMember("N_Corvo", "\"N_Corvo\":9", lost)) << "a new topic";
    EXPECT_EQ(store.takeRefresh(RefreshFamily::ea).text,
              "{\"T_Corvo\":2,\"S_Corvo\":9,\"N_Corvo\":9}");
    EXPECT_TRUE(store.fileSnapshotMember("T_Corvo", "\"T_Corvo\":8", store.streamMark()));

    auto const fresh = store.freshness({}).topics;
    ASSERT_EQ(fresh.size(), 3U);
    std::vector<std::tuple<std::string, bool, std::uint64_t>> seen;
    for (auto const& topic : fresh) {
        EXPECT_NE(topic.filedMs, corvo::session::StreamHealth::kNever) << topic.topic;
        seen.emplace_back(topic.topic, topic.fromSnapshot, topic.updates);
    }
    EXPECT_EQ(seen,
              (decltype(seen){{"N_Corvo", true, 1}, {"S_Corvo", true, 2}, {"T_Corvo", true, 3}}));
    store.beginSession();
    file("S_Corvo", "3");
    EXPECT_EQ(store.freshness({}).topics[1].updates, 1U) << "counted per session";
    EXPECT_FALSE(store.freshness({}).topics[1].fromSnapshot);
}

TEST_F(MarketStore, ASubscriptionsSnapshotMemberIsTheRecordButNeverPending) {
    using Use = corvo::session::MarketStore::SnapshotUse;
    file("OLD_Corvo", "1");
    store.takeRefresh(RefreshFamily::cs);
    auto const asked = store.streamMark();
    file("NEW_Corvo", "2");  // streamed once the request was out
    EXPECT_TRUE(store.fileSnapshotMember("OLD_Corvo", "\"OLD_Corvo\":9", asked, Use::subscription))
        << "a record older than the request gives way";
    EXPECT_FALSE(
        store.fileSnapshotMember("NEW_Corvo", "\"NEW_Corvo\":9", asked, Use::subscription));
    EXPECT_TRUE(store.fileSnapshotMember("A_Corvo", "\"A_Corvo\":9", asked, Use::subscription));
    EXPECT_EQ(store.pendingTopics(), std::vector<std::string>{"NEW_Corvo"});
    EXPECT_EQ(store.recordOf("OLD_Corvo"), "\"OLD_Corvo\":9");
    EXPECT_EQ(store.health().recovered.load(), 0U);
    EXPECT_EQ(store.health().topics.load(), 3U);

    auto const fresh = store.freshness({"A", "OLD", "Z", "NE"});
    EXPECT_EQ(fresh.codesWithoutRecord, (std::vector<std::string>{"Z", "NE"}))
        << "NEW_Corvo is no topic of NE";
    std::vector<std::pair<std::string, bool>> seen;
    for (auto const& topic : fresh.topics) {
        seen.emplace_back(topic.topic, topic.fromSnapshot);
    }
    EXPECT_EQ(seen, (decltype(seen){{"A_Corvo", true}, {"NEW_Corvo", false}, {"OLD_Corvo", true}}));
}

TEST_F(MarketStore, TopicsDifferingOnlyAfterAPrefixStayApart) {
    // Many topics, so the lookup hashes instead of scanning; prefixes must never match.
    for (int i = 0; i < 100; ++i) {
        file("T" + std::to_string(i), std::to_string(i));
    }
    file("T1", "again");
    file("T10", "again");
    auto const pending = store.pendingTopics();
    ASSERT_EQ(pending.size(), 100u);
    EXPECT_EQ(pending[1], "T1");
    EXPECT_EQ(store.recordOf("T1"), "\"T1\":again");
    EXPECT_EQ(store.recordOf("T10"), "\"T10\":again");
    EXPECT_EQ(store.recordOf("T11"), "\"T11\":11");
}

TEST_F(MarketStore, FiledUpdatesWakeHostsWhenAnnouncedAndATakeOfAllLowersTheSignal) {
    pollfd handle{static_cast<int>(store.updateHandle()), POLLIN, 0};
    auto const signalled = [&] { return poll(&handle, 1, 0) == 1; };
    EXPECT_TRUE(file("A_Corvo", "1"));
    EXPECT_TRUE(file("B_Corvo", "1")) << "owed until announced";
    EXPECT_FALSE(signalled()) << "filing alone wakes nobody";
    store.announceFiled();
    EXPECT_TRUE(signalled());
    EXPECT_FALSE(file("C_Corvo", "1")) << "already raised: nothing more is owed";

    ASSERT_TRUE(store.takeRefresh(RefreshFamily::cs).appended);
    EXPECT_FALSE(signalled());
    store.announceFiled();
    EXPECT_FALSE(signalled()) << "an announcement with nothing pending raises nothing";
    EXPECT_TRUE(file("A_Corvo", "2"));
    store.announceFiled();
    EXPECT_TRUE(signalled());
}

// The refresh rules as a host may picture them: every take looks at each waiting topic in
// order (assembleRefresh), deferred ones first.
class WholeListModel {
  public:
    void file(const std::string& topic, const std::string& record) {
        records_[topic] = record;
        if (corvo::session::isServable(record) && updatedSet_.insert(topic).second) {
            updated_.push_back(topic);
        }
    }
    corvo::session::MarketStore::SizedRefresh take(RefreshFamily family, std::size_t capacity) {
        bool const fromDeferred = !deferred_.empty();
        auto const& topics = fromDeferred ? deferred_ : updated_;
        if (topics.empty()) {
            return {};
        }
        std::vector<std::string> deferred;
        corvo::session::MarketStore::SizedRefresh sized{
            corvo::session::assembleRefresh(topics, records_, family, deferred), true};
        if (sized.result.appended && sized.result.text.size() + 1 > capacity) {
            sized.fits = false;
            return sized;
        }
        if (!fromDeferred) {
            updated_.clear();
            updatedSet_.clear();
        }
        deferred_ = std::move(deferred);
        return sized;
    }
    void takeSymbol() {
        updated_.clear();
        updatedSet_.clear();
    }
    void clear() {
        takeSymbol();
        deferred_.clear();
    }
    const Topics& updated() const { return updated_; }
    std::size_t pending() const { return updated_.size() + deferred_.size(); }

  private:
    corvo::session::RecordMap records_;
    Topics updated_;
    std::set<std::string> updatedSet_;
    Topics deferred_;
};

TEST(MarketStoreModel, EveryTakeServesWhatTheWholeListWould) {
    for (unsigned const seed : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        auto const below = [&](std::size_t bound) {
            return std::uniform_int_distribution<std::size_t>(0, bound - 1)(random);
        };
        corvo::session::MarketStore store;
        WholeListModel model;
        for (int step = 0; step < 20000; ++step) {
            std::size_t const action = below(100);
            if (action < 72) {
                std::string const topic = below(6) == 0
                                              ? "plain" + std::to_string(below(10))
                                              : "T" + std::to_string(below(60)) + "_Corvo";
                std::size_t const kind = below(40);
                std::string payload = kind == 0 ? std::string("a\0b", 3)
                                      : kind == 1
                                          ? std::string(9990 + below(20) - topic.size(), 'L')
                                      : kind < 8 ? std::string(2000 + below(4000), 'm')
                                                 : std::string(1 + below(300), 's');
                std::string record = "\"" + topic + "\":" + payload;
                model.file(topic, record);
                store.fileRecord(topic, record);
                continue;
            }
            corvo::session::MarketStore::SizedRefresh got;
            corvo::session::MarketStore::SizedRefresh expected;
            if (action < 84) {
                got.result = store.takeRefresh(RefreshFamily::cs);
                expected = model.take(RefreshFamily::cs, SIZE_MAX);
            } else if (action < 92) {
                got.result = store.takeRefresh(RefreshFamily::ea);
                expected = model.take(RefreshFamily::ea, SIZE_MAX);
            } else if (action < 98) {
                std::size_t const capacity = 1 + below(12000);
                got = store.takeRefreshWithin(capacity);
                expected = model.take(RefreshFamily::cs, capacity);
            } else if (action < 99) {
                store.takeSymbolRecord("T1_Corvo");
                model.takeSymbol();
            } else {
                store.clearPending();
                model.clear();
            }
            ASSERT_EQ(got.result.taken, expected.result.taken) << "step " << step;
            ASSERT_EQ(got.result.appended, expected.result.appended) << "step " << step;
            ASSERT_EQ(got.fits, expected.fits) << "step " << step;
            ASSERT_EQ(got.result.text, expected.result.text) << "step " << step;
            ASSERT_EQ(store.pendingTopics(), model.updated()) << "step " << step;
            ASSERT_EQ(store.health().pending.load(), model.pending()) << "step " << step;
        }
    }
}

}  // namespace
