// B12 and B13: the filing rate of a build users get beside another build, each loaded by its
// own bench_filing_host process, the two fed the same messages by one CURVE feed in the same
// run, turn about. B12: the self-contained library (the file in the tarball and the wheel)
// beside the development build; B13: the Windows DLL under Wine beside the self-contained
// Linux library.
//
//   bench_shipped ID WHAT TARGET SUBJECT_COMMAND BASELINE_COMMAND
// Each command starts a host (for example "build/release/bench/bench_filing_host LIBRARY");
// the API port is appended to it and /bin/sh runs it.
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "curve_feed.h"
#include "host_session.h"
#include "measure.h"

namespace {

using namespace corvo::bench;
using Clock = std::chrono::steady_clock;

// Two busy hosts' worth of threads and the feed share two cores: many short runs give stable
// medians, as in B1.
constexpr int kRuns = 11;
constexpr std::size_t kMessages = 200000;
constexpr std::size_t kTopics = 100;

[[noreturn]] void abandon(const std::string& why) {
    std::fprintf(stderr, "bench_shipped: %s\n", why.c_str());
    std::exit(1);
}

// A host process on two pipes: commands to its standard input, answers from its output.
class HostProcess {
  public:
    HostProcess(const std::string& command, std::uint16_t apiPort) {
        int toHost[2];
        int fromHost[2];
        // Close-on-exec, so neither host holds the other's pipes open.
        if (pipe2(toHost, O_CLOEXEC) != 0 || pipe2(fromHost, O_CLOEXEC) != 0) {
            abandon("pipe failed");
        }
        pid_ = fork();
        if (pid_ < 0) {
            abandon("fork failed");
        }
        if (pid_ == 0) {
            dup2(toHost[0], STDIN_FILENO);
            dup2(fromHost[1], STDOUT_FILENO);
            std::string const line = command + " " + std::to_string(apiPort);
            execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(toHost[0]);
        close(fromHost[1]);
        input_ = fdopen(toHost[1], "w");
        output_ = fdopen(fromHost[0], "r");
        expect("ready", command);
    }
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;
    ~HostProcess() {
        tell("end");
        std::fclose(input_);
        std::fclose(output_);
        int status = 0;
        waitpid(pid_, &status, 0);
    }

    void tell(const std::string& command) {
        std::fprintf(input_, "%s\n", command.c_str());
        std::fflush(input_);
    }

    // The next answer, which must begin with `word`; a minute covers a cold Wine start.
    std::string expect(const std::string& word, const std::string& doing) {
        pollfd ready{fileno(output_), POLLIN, 0};
        char line[256];
        if (poll(&ready, 1, 60000) != 1 || std::fgets(line, sizeof line, output_) == nullptr) {
            abandon("no answer from the host while " + doing);
        }
        std::string answer(line);
        answer.erase(answer.find_last_not_of("\r\n") + 1);
        if (answer.rfind(word, 0) != 0) {
            abandon("the host answered \"" + answer + "\" while " + doing);
        }
        return answer.substr(word.size());
    }

  private:
    pid_t pid_ = -1;
    FILE* input_ = nullptr;
    FILE* output_ = nullptr;
};

struct Message {
    std::string topic;
    std::string payload;
};

std::vector<Message> makeMessages(std::size_t payloadBytes) {
    std::vector<Message> messages;
    for (std::size_t i = 0; i < kMessages; ++i) {
        std::string payload = std::to_string(i);
        payload.resize(payloadBytes, 'x');
        messages.push_back({"T" + std::to_string(i % kTopics) + "_Corvo", std::move(payload)});
    }
    return messages;
}

struct Run {
    double rate = 0;
    double cpuPerMessage = 0;
};

int markerCount = 0;

// Messages per second from the first send until the host has the closing marker, and the
// host's CPU time per message, which a machine busy with other work disturbs less than the
// rate.
Run fileOnce(CurveFeed& feed, HostProcess& host, const std::vector<Message>& messages) {
    std::string const marker = "end-" + std::to_string(++markerCount);
    host.tell("run " + marker);
    if (!feed.awaitFilterChange(true, "")) {
        abandon("the host did not subscribe");
    }
    auto const start = Clock::now();
    for (const auto& message : messages) {
        feed.send(message.topic, message.payload);
    }
    feed.send("Top20", marker);
    double const cpu = std::stod(host.expect("done ", "filing"));
    double const seconds = secondsSince(start);
    if (!feed.awaitFilterChange(false, "")) {
        abandon("the host did not unsubscribe");
    }
    auto const count = static_cast<double>(messages.size());
    return {count / seconds, cpu / count};
}

std::string describe(const std::vector<double>& rates, const std::vector<double>& cpu) {
    char text[64];
    std::snprintf(text, sizeof text, ", host CPU %.2f us/msg", summarise(cpu).median * 1e6);
    return format(summarise(rates), "msg/s") + text;
}

void compare(CurveFeed& feed, HostProcess& subject, HostProcess& baseline, const char* id,
             const std::string& what, const char* target, std::size_t payloadBytes) {
    auto const messages = makeMessages(payloadBytes);
    std::vector<double> subjectCpu;
    std::vector<double> baselineCpu;
    auto const rates = pairedRuns(
        kRuns,
        [&] {
            Run const run = fileOnce(feed, subject, messages);
            subjectCpu.push_back(run.cpuPerMessage);
            return run.rate;
        },
        [&] {
            Run const run = fileOnce(feed, baseline, messages);
            baselineCpu.push_back(run.cpuPerMessage);
            return run.rate;
        });
    // Without the uncounted warm-up pair, which ran first.
    subjectCpu.erase(subjectCpu.begin());
    baselineCpu.erase(baselineCpu.begin());
    std::string const title = what + ", " + std::to_string(kTopics) + " topics, " +
                              std::to_string(payloadBytes) + " B payload";
    row(id, title, describe(rates.first, subjectCpu), describe(rates.second, baselineCpu),
        rates.ratio(), target);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s ID WHAT TARGET SUBJECT_COMMAND BASELINE_COMMAND\n",
                     argv[0]);
        return 2;
    }
    CurveFeed feed;
    BenchApi api(portOf(feed.endpoint()));
    HostProcess subject(argv[4], api.port());
    HostProcess baseline(argv[5], api.port());
    for (std::size_t bytes : {std::size_t{100}, std::size_t{1024}}) {
        compare(feed, subject, baseline, argv[1], argv[2], argv[3], bytes);
    }
    return 0;
}
