/*
 * Turns the command line into SimOptions. parseOptions first fills the cipher key, IV, client
 * secret, day-key offset and, when the build has it, the development CURVE secret from build
 * constants. It then walks the arguments and lets apply() overwrite fields one option at a time
 * through small validators that throw std::invalid_argument via refuse(). parseOptions catches
 * each such throw, prints it as one line and answers exit status 2. --help and the two key actions
 * end parsing with status 0, and nullopt means the program goes on to run.
 */
#include "sim/sim_options.h"

#include <charconv>
#include <climits>
#include <cstdint>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <vector>

#include "capture/capture_time.h"
#include "corvo/build_constants.h"
#include "peer/server_key.h"
#include "sim/curve_key_file.h"

namespace corvo::sim {
namespace {

// The ranges stated here are the ones apply() enforces.
constexpr char kUsage[] = R"(corvo-sim: a reference server for the library on loopback.

It plays both of the operator's services: the HTTP API (every target the library posts to,
bodies decrypted and credentials checked against the day key) and the CURVE-secured ZeroMQ
feed (per-instrument topics CODE_Corvo and a Top20 ranking), with data generated from a seed.

Usage: corvo-sim [options]
  --api-port N            HTTP API port on 127.0.0.1 (default 0: any free port)
  --stream-port N         ZeroMQ feed port on 127.0.0.1 (default 0: any free port)
  --seed N                seed of the generated market (default 42)
  --instruments N         number of instruments AAA, AAB, ... (1-17576, default 50)
  --rate N                stream messages per second (0.001-1000000, default 200)
  --top20-interval-ms N   pause between Top20 rankings (1-3600000, default 2000)
  --account KEY:LOGIN     an account the API accepts (repeatable; default demo-key:1001)
  --curve-secret-file F   the feed's CURVE secret key, read from file F (default: the
                          development key, when the build has its public key; a build for
                          a deployment's key needs this option)
  --curve-secret Z85      the same given on the command line (where other users of the
                          machine can read it: prefer the file)
  --aes-key HEX           request cipher key, 32 hex digits (default: the build's)
  --aes-iv HEX            request cipher IV, 32 hex digits (default: the build's)
  --client-secret TEXT    the client secret (default: the build's)
  --day-key-offset N      seconds added before the day key is derived (default: the build's)
  --ports-file PATH       write "api=PORT stream=PORT" there once both listen
  --replay FILE           publish the stream messages of a capture file instead of generated
                          quotes, from the host's first subscription on (Top20 aside, which a
                          session sets by itself); the snapshot targets answer
                          each instrument's latest captured record so far, the Top20 target
                          the latest captured Top20 text (before the replay reaches a topic,
                          its first record), and events are logged as they pass
  --speed X               replay at X times the captured pace (0.001-1000000, default 1), or
                          max: as fast as possible
  --from TIME             begin the replay at TIME (as corvo-capture dump prints it, or
                          nanoseconds since the epoch): what came before it only sets what
                          the API answers
  --loop                  replay the capture again and again (from TIME, with --from)
  --quiet                 do not log each request
  --help                  this text

Key pairs for a deployment:
  --new-curve-key F       write a fresh CURVE secret to the new file F (readable by its owner
                          only) and print its public key, the library's
                          CORVO_CURVE_SERVER_PUBLIC
  --curve-public-key F    print the public key of the secret in file F

It stops cleanly on SIGINT or SIGTERM.
)";

// A bad value: the message names the option, what it wants and what it got.
[[noreturn]] void refuse(const std::string& option, const std::string& wanted,
                         const std::string& value) {
    // For "--rate 0.0005" this reads: --rate wants messages per second from 0.001 to 1000000, not
    // "0.0005".
    throw std::invalid_argument(option + " wants " + wanted + ", not \"" + value + "\"");
}

// The whole text as a number within [low, high]; nothing for anything else.
template <class Number>
std::optional<Number> within(const std::string& text, Number low, Number high) {
    Number parsed{};
    const char* const end = text.data() + text.size();
    auto const [stop, error] = std::from_chars(text.data(), end, parsed);
    // stop != end rejects trailing text such as "80x". from_chars takes no leading whitespace or
    // '+', and for unsigned types a "-1" fails. The negated comparisons also reject a parsed NaN,
    // which fails both tests, and "inf", which is above every high bound used here.
    if (text.empty() || error != std::errc() || stop != end || !(parsed >= low) ||
        !(parsed <= high)) {
        return std::nullopt;
    }
    return parsed;
}

template <class Number>
Number number(const std::string& option, const std::string& value, Number low, Number high,
              const std::string& wanted) {
    // Wraps within() so that any text out of range or unparsable becomes refuse()'s message rather
    // than nullopt.
    auto const parsed = within(value, low, high);
    if (!parsed) {
        refuse(option, wanted, value);
    }
    return *parsed;
}

std::uint16_t port(const std::string& option, const std::string& value) {
    // 0 is accepted; per the usage it asks for any free port.
    return number<std::uint16_t>(option, value, 0, 65535, "a port 0-65535 (0: any free port)");
}

std::array<std::uint8_t, 16> hexBytes(const std::string& option, const std::string& value) {
    // Length and digits are checked first, so the stoul calls below always see two valid hex
    // digits.
    if (value.size() != 32 ||
        value.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
        refuse(option, "32 hexadecimal digits", value);
    }
    std::array<std::uint8_t, 16> bytes{};
    for (std::size_t i = 0; i < 16; ++i) {
        // Each pair of digits becomes one byte, in order: "0aff..." starts the array with 0x0a,
        // 0xff.
        bytes[i] = static_cast<std::uint8_t>(std::stoul(value.substr(2 * i, 2), nullptr, 16));
    }
    return bytes;
}

std::string curveSecret(const std::string& value) {
    try {
        // The public key is derived only to validate the text, and the result is discarded. Its
        // invalid_argument is turned into this option's own message.
        testing::curvePublicKey(value);
    } catch (const std::invalid_argument&) {
        refuse("--curve-secret", "a CURVE secret key of 40 Z85 characters", value);
    }
    return value;
}

// --new-curve-key and --curve-public-key: the key's public half on standard output.
int keyAction(const std::string& name, const std::string& path) {
    // The new-key branch prints what makeKeyPairFile returns. The other branch reads the secret
    // file and prints its public key.
    std::cout << (name == "--new-curve-key"
                      ? makeKeyPairFile(path)
                      : testing::curvePublicKey(testing::readCurveSecretFile(path)))
              << "\n";
    return 0;
}

std::int64_t captureTime(const std::string& option, const std::string& value) {
    auto const time = capture::parseTime(value);
    if (!time) {
        // parseTime answers nothing for text it cannot read, and that becomes the option's
        // message.
        refuse(option, "a time such as 2026-12-13T09:30:00.250000000Z or nanoseconds", value);
    }
    return *time;
}

void addAccount(const std::string& value, SimOptions& options) {
    // rfind takes the login after the last colon, so the key itself may contain colons:
    // "abc:def:1001" gives key "abc:def" with login 1001.
    auto const colon = value.rfind(':');
    auto const login = colon == std::string::npos
                           ? std::nullopt
                           : within<std::int32_t>(value.substr(colon + 1), INT32_MIN, INT32_MAX);
    // A missing colon, an empty key (colon at position 0) and a login that is not a 32-bit integer
    // are all refused. A repeated key overwrites its earlier login.
    if (colon == 0 || !login) {
        refuse("--account", "KEY:LOGIN with a 32-bit LOGIN", value);
    }
    options.accounts[value.substr(0, colon)] = *login;
}

// The bounds: three letters give 26^3 distinct codes; beyond a million messages a second the
// pause between them is below the feed's clock resolution, and a tiny rate would overflow it.
void apply(const std::string& name, const std::string& value, SimOptions& options) {
    // Each option overwrites its field, so a later occurrence wins; only --account accumulates.
    // --curve-secret and --curve-secret-file write the same field, so whichever comes last holds.
    // "--speed max" stores 0.0, the replay's as-fast-as-possible value. Any other name throws.
    if (name == "--api-port")
        options.apiPort = port(name, value);
    else if (name == "--stream-port")
        options.streamPort = port(name, value);
    else if (name == "--seed")
        options.seed = number<std::uint64_t>(name, value, 0, UINT64_MAX, "an unsigned 64-bit seed");
    else if (name == "--instruments")
        options.instruments = number<std::size_t>(name, value, 1, 17576, "a count 1-17576");
    else if (name == "--rate")
        options.rate =
            number<double>(name, value, 0.001, 1e6, "messages per second from 0.001 to 1000000");
    else if (name == "--top20-interval-ms")
        options.top20IntervalMs = number<int>(name, value, 1, 3600000, "milliseconds 1-3600000");
    else if (name == "--account")
        addAccount(value, options);
    else if (name == "--curve-secret")
        options.curveSecret = curveSecret(value);
    else if (name == "--curve-secret-file")
        options.curveSecret = testing::readCurveSecretFile(value);
    else if (name == "--aes-key")
        options.aesKey = hexBytes(name, value);
    else if (name == "--aes-iv")
        options.aesIv = hexBytes(name, value);
    else if (name == "--client-secret")
        options.clientSecret = value;
    else if (name == "--day-key-offset")
        options.dayKeyOffset =
            number<std::int32_t>(name, value, INT32_MIN, INT32_MAX, "signed 32-bit seconds");
    else if (name == "--ports-file")
        options.portsFile = value;
    else if (name == "--replay")
        options.replayPath = value;
    else if (name == "--from")
        options.replayFromNs = captureTime(name, value);
    else if (name == "--speed")
        options.replaySpeed =
            value == "max"
                ? 0.0
                : number<double>(name, value, 0.001, 1e6, "a factor from 0.001 to 1000000 or max");
    else
        throw std::invalid_argument("unknown option " + name);
}

}  // namespace

std::optional<int> parseOptions(int argc, char** argv, SimOptions& options) {
    // Without the development key the secret stays empty unless an option supplies one, which the
    // check after the loop enforces.
    if (testing::buildUsesDevelopmentKey()) {
        options.curveSecret = testing::kDevelopmentCurveSecret;
    }
    options.aesKey = build::kAesKey;
    options.aesIv = build::kAesIv;
    options.clientSecret = build::kClientSecret;
    options.dayKeyOffset = build::kDayKeyOffsetSeconds;
    // argv[0], the program name, is skipped.
    std::vector<std::string> const args(argv + 1, argv + argc);
    bool replayOption = false;
    try {
        for (std::size_t i = 0; i < args.size(); ++i) {
            // Returns at once: arguments after --help are never read, even invalid ones.
            if (args[i] == "--help") {
                std::cout << kUsage;
                return 0;
            }
            // These two are the only options taking no value.
            if (args[i] == "--quiet" || args[i] == "--loop") {
                (args[i] == "--quiet" ? options.quiet : options.replayLoop) = true;
                continue;
            }
            if (args[i].rfind("--", 0) != 0) {
                throw std::invalid_argument("unexpected argument \"" + args[i] + "\"");
            }
            // The next argument is taken as the value even if it starts with "--":
            // "--client-secret --quiet" sets the secret to "--quiet".
            if (i + 1 == args.size()) {
                throw std::invalid_argument(args[i] + " needs a value");
            }
            if (args[i] == "--new-curve-key" || args[i] == "--curve-public-key") {
                // Key actions end parsing before the remaining arguments are read. Anything they
                // throw that derives from std::exception lands in the catch below and gives status
                // 2.
                return keyAction(args[i], args[i + 1]);
            }
            apply(args[i], args[i + 1], options);
            // Remembered for the check after the loop, so --replay may come before or after
            // --speed and --from.
            replayOption = replayOption || args[i] == "--speed" || args[i] == "--from";
            // Skips the value apply() just consumed.
            ++i;
        }
        // Quotes generated at --rate have no pace to scale and no end to loop from.
        if ((replayOption || options.replayLoop) && options.replayPath.empty()) {
            throw std::invalid_argument("--speed, --from and --loop go with --replay FILE");
        }
        // An empty secret means neither the build nor an option supplied one.
        if (options.curveSecret.empty()) {
            throw std::invalid_argument(
                "this corvo-sim was built with a deployment's server key: pass "
                "--curve-secret-file FILE with its CURVE secret");
        }
    } catch (const std::exception& error) {
        // One line and a pointer to the help: the whole help would bury the line.
        std::cerr << "corvo-sim: " << error.what() << "\nrun corvo-sim --help for the options\n";
        // Status 2 for every parse error; nothing after the failing argument is applied.
        return 2;
    }
    if (options.accounts.empty()) {
        // The demo account applies only when no --account was given; a single --account replaces
        // it rather than adding to it.
        options.accounts["demo-key"] = 1001;
    }
    // nullopt tells the caller to go on with the filled options.
    return std::nullopt;
}

}  // namespace corvo::sim
