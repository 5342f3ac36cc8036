// B14: how long a gap in the stream takes to repair with 1,000 instruments subscribed, from the
// publisher's restart until every instrument's snapshot is filed, through an API 50 ms away (a
// relay holds every connection back that long) beside the same over loopback. B16: subscribing
// 1,000 instruments through that distant API, in each export family.
#include <nlohmann/json.hpp>

#include <functional>
#include <thread>

#include "common/freezing_relay.h"
#include "host_session.h"
#include "measure.h"
#include "peer/curve_publisher.h"
#include "peer/payload_decrypt.h"

namespace {

using namespace corvo::bench;
using Clock = std::chrono::steady_clock;

constexpr int kInstruments = 1000;
constexpr int kGaps = 3;
constexpr std::chrono::milliseconds kDistance{50};

// The balancer names the publisher; each snapshot is the instrument's own record.
class GapApi {
  public:
    explicit GapApi(std::uint16_t streamPort) : server_(0, false) {
        server_.setHandler([streamPort](const corvo::testing::RecordedRequest& request) {
            if (request.target == "/balancer") {
                return corvo::testing::Reply::text(std::to_string(streamPort));
            }
            if (request.target == "/authen") {
                return corvo::testing::Reply::text("1");
            }
            if (request.target.rfind("/getsymboldatas", 0) == 0) {
                auto const code =
                    corvo::testing::splitBars(corvo::testing::decryptPayload(request.body)).back();
                return corvo::testing::Reply::text("{\"" + code + "_Corvo\":{\"last\":1.25}}");
            }
            return corvo::testing::Reply::text("0");
        });
    }
    std::uint16_t port() const { return server_.port(); }

  private:
    corvo::testing::HttpTestServer server_;
};

std::uint64_t recovered() {
    char* json = nullptr;
    require(cInterface().corvo_status(&json, nullptr) == CORVO_OK, "corvo_status");
    auto const status = nlohmann::json::parse(json);
    cInterface().corvo_free(json);
    return status["recovered"].get<std::uint64_t>() +
           status["recovery_failures"].get<std::uint64_t>();
}

double msSince(Clock::time_point start) {
    return secondsSince(start) * 1000;
}

double timedMs(const std::function<void()>& work) {
    auto const start = Clock::now();
    work();
    return msSince(start);
}

std::string codeList(const std::string& prefix) {
    std::string codes;
    for (int i = 0; i < kInstruments; ++i) {
        codes += (i == 0 ? "" : ",") + prefix + std::to_string(i);
    }
    return codes;
}

// A session on `apiPort` with 1,000 instruments subscribed through corvo_subscribe; answers how
// long the subscription took and the median and longest gap repair.
struct GapFigures {
    double subscribeMs;
    Stats repair;
};
GapFigures measureGaps(corvo::testing::CurvePublisher& publisher, std::uint16_t apiPort) {
    auto const& c = cInterface();
    require(c.corvo_start("bench", 1, "127.0.0.1", apiPort) == CORVO_OK, "corvo_start");
    std::string const codes = codeList("I");
    double const subscribeMs = timedMs([&] {
        char* snapshot = nullptr;
        require(c.corvo_subscribe(codes.c_str(), &snapshot, nullptr) == CORVO_OK,
                "corvo_subscribe");
        c.corvo_free(snapshot);
    });
    std::vector<double> repairs;
    for (int gap = 0; gap < kGaps; ++gap) {
        std::uint64_t const before = recovered();
        repairs.push_back(timedMs([&] {
            publisher.restart();
            while (recovered() < before + kInstruments) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }));
    }
    require(c.corvo_stop() == CORVO_OK, "corvo_stop");
    return {subscribeMs, summarise(repairs)};
}

std::string milliseconds(double ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f ms", ms);
    return text;
}

}  // namespace

int main() {
    auto const& c = cInterface();
    auto const& legacy = legacyInterface();
    corvo::testing::CurvePublisher publisher;
    GapApi api(publisher.port());
    corvo::testing::FreezingRelay distantApi(api.port(), kDistance);

    GapFigures const loopback = measureGaps(publisher, api.port());
    GapFigures const distant = measureGaps(publisher, distantApi.port());
    char figures[96];
    std::snprintf(figures, sizeof figures, "median %.0f ms, max %.0f ms over %d gaps",
                  distant.repair.median, distant.repair.max, kGaps);
    row("B14",
        "gap repair, 1,000 instruments, restart to every snapshot filed, API 50 ms away (beside "
        "loopback)",
        figures, milliseconds(loopback.repair.median) + " on loopback", 0, "< 10 s");

    // Each family subscribes codes of its own, so each fetches 1,000 snapshots.
    require(c.corvo_start("bench", 1, "127.0.0.1", distantApi.port()) == CORVO_OK, "corvo_start");
    std::string const csCodes = codeList("S");
    std::string const eaText = codeList("E");
    std::u16string const eaCodes(eaText.begin(), eaText.end());
    std::u16string eaOut(8388609, u'\0');
    std::string csOut;
    double const csMs =
        timedMs([&] { require(legacy.cs_Subscribe(csCodes.c_str(), &csOut), "cs_Subscribe"); });
    double const eaMs = timedMs(
        [&] { require(legacy.ea_Subscribe(eaCodes.c_str(), eaOut.data()), "ea_Subscribe"); });
    require(c.corvo_stop() == CORVO_OK, "corvo_stop");
    for (auto const& [family, ms] :
         {std::pair<const char*, double>{"corvo_subscribe", distant.subscribeMs},
          {"cs_Subscribe", csMs},
          {"ea_Subscribe", eaMs}}) {
        row("B16", std::string("subscribing 1,000 instruments, API 50 ms away: ") + family,
            milliseconds(ms), milliseconds(loopback.subscribeMs) + " on loopback (corvo_)", 0,
            "reported");
    }
    require(c.corvo_end() == CORVO_OK, "corvo_end");
    return 0;
}
