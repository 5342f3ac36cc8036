// B14: how long a gap in the stream takes to repair with 1,000 instruments subscribed, from the
// publisher's restart until every instrument's snapshot is filed, beside the subscription of
// the same 1,000 instruments (their first snapshots), over loopback.
#include <nlohmann/json.hpp>

#include <filesystem>
#include <thread>

#include "host_session.h"
#include "measure.h"
#include "peer/curve_publisher.h"
#include "peer/payload_decrypt.h"

namespace {

using namespace corvo::bench;
using Clock = std::chrono::steady_clock;

constexpr int kInstruments = 1000;
constexpr int kGaps = 5;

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
            if (request.target == "/getsymboldatas") {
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

}  // namespace

int main() {
    auto const& c = cInterface();
    corvo::testing::CurvePublisher publisher;
    GapApi api(publisher.port());
    require(c.corvo_start("bench", 1, "127.0.0.1", api.port()) == CORVO_OK, "corvo_start");
    std::string codes;
    for (int i = 0; i < kInstruments; ++i) {
        codes += (i == 0 ? "I" : ",I") + std::to_string(i);
    }
    auto const subscribing = Clock::now();
    char* snapshot = nullptr;
    require(c.corvo_subscribe(codes.c_str(), &snapshot, nullptr) == CORVO_OK, "corvo_subscribe");
    double const subscribeMs = msSince(subscribing);
    c.corvo_free(snapshot);

    std::vector<double> repairs;
    for (int gap = 0; gap < kGaps; ++gap) {
        std::uint64_t const before = recovered();
        auto const restarted = Clock::now();
        publisher.restart();
        while (recovered() < before + kInstruments) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        repairs.push_back(msSince(restarted));
    }
    Stats const repair = summarise(repairs);
    char library[96];
    std::snprintf(library, sizeof library, "median %.0f ms, max %.0f ms over %d gaps",
                  repair.median, repair.max, kGaps);
    char baseline[64];
    std::snprintf(baseline, sizeof baseline, "%.0f ms", subscribeMs);
    row("B14",
        "gap repair, 1,000 instruments, restart to every snapshot filed (beside subscribing them)",
        library, baseline, 0, "< 10 s");
    require(c.corvo_end() == CORVO_OK, "corvo_end");
    std::filesystem::remove_all(
        corvo::testing::LoadedLibrary::instance().filesDirectory().parent_path().parent_path());
    return 0;
}
