/*
 * Turns command-line arguments, an optional options file and three environment variables into the
 * settings of Config. parseCommandLine walks argv from left to right, so a later option overrides
 * an earlier one. A --config option is expanded by applyConfigFile, which rewrites each line of
 * the file into "--name value" arguments and passes them back through parseCommandLine; the
 * exception is the secret names, which it stores directly. Secret values come from files or the
 * environment, never from command-line arguments. Every bad input ends in std::invalid_argument
 * with a message that names the option or the file.
 */
#include "config.h"

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace qvo {

namespace {
// The parse must consume the whole text, so "80x" or an empty string throws. A value out of range
// for T also throws, for example 70000 as std::uint16_t. A leading minus sign is rejected for
// unsigned types, because from_chars accepts it only for signed ones.
template <typename T> T parseNumber(std::string_view option, std::string_view text) {
    T value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size())
        throw std::invalid_argument(std::string(option) + ": not a number: " + std::string(text));
    return value;
}

// Splits at the last colon so that IPv6 hosts work: "[::1]:8080" gives host "[::1]", then "::1",
// and port 8080. A text such as ":8080" (empty host) is rejected, and "host:" fails in parseNumber
// because the port text is empty.
void parseListen(std::string_view text, Config& config) {
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos || colon == 0)
        throw std::invalid_argument("--listen expects HOST:PORT, got " + std::string(text));
    config.host = std::string(text.substr(0, colon));
    // The size check needs at least one character between the brackets, so "[]" is kept as it
    // stands.
    if (config.host.size() > 2 && config.host.front() == '[' && config.host.back() == ']')
        config.host = config.host.substr(1, config.host.size() - 2);
    config.port = parseNumber<std::uint16_t>("--listen", text.substr(colon + 1));
}
// Reads the whole file and strips only trailing whitespace, such as the final newline an editor
// adds. Leading whitespace stays part of the secret.
std::string readSecretFile(std::string_view option, std::string_view path) {
    std::ifstream in{std::string(path)};
    if (!in)
        throw std::invalid_argument(std::string(option) + ": cannot read " + std::string(path));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The cast to unsigned char keeps std::isspace defined for bytes above 127.
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.pop_back();
    return text;
}
void applyConfigFile(std::string_view path, Config& config);
} // namespace

// Only set, non-empty variables override. An unset or empty variable leaves whatever the command
// line or config file stored.
void applyEnvironment(Config& config) {
    if (const char* key = std::getenv("QVO_SECRET_KEY"); key && *key)
        config.secretKey = key;
    if (const char* key = std::getenv("QVO_LLM_API_KEY"); key && *key)
        config.llmApiKey = key;
    if (const char* key = std::getenv("QVO_SMTP_PASSWORD"); key && *key)
        config.smtpPassword = key;
}

// Printed by --help; the defaults it names are the initial values of Config.
std::string usage() {
    return "usage: quelvo-service [options]\n"
           "  --listen HOST:PORT     address to listen on (default 127.0.0.1:8000; port 0 picks a free port)\n"
           "  --db PATH|URL          SQLite database file (default var/quelvo.db), or a PostgreSQL\n"
           "                         address postgresql://USER@HOST:PORT/DB for several instances\n"
           "  --redis URL            redis://HOST:PORT: carry socket events between instances\n"
           "  --data DIR             uploads and other files (default var/data)\n"
           "  --static DIR           the built client (default client/dist)\n"
           "  --seed-demo            seed the demo tenants when the database is new\n"
           "                         (passwords from QVO_SEED_PASSWORD, else generated and printed once)\n"
           "  --cors-origin ORIGIN   allow cross-origin calls from ORIGIN (repeatable; qvo://app always)\n"
           "  --public-url URL       address tenants' sites reach this service at (embed code, uploaded icons);\n"
           "                         default: the address each request came in at\n"
           "  --threads N            IO threads (default: up to 4)\n"
           "  --hashing-per-address N  sign-ins of one client address waiting or hashing (default 8)\n"
           "  --hashing-queue N      sign-ins of all addresses waiting or hashing (default 64)\n"
           "  --max-connections-per-address N  open connections of one client address (default 1024)\n"
           "  --visitor-frames-per-address N  frames per second all visitor sockets of one client address\n"
           "                         may send, bursts of three seconds' worth (default 200; 0: no limit)\n"
           "  --no-access-log        do not log one line per request to stderr\n"
           "  --no-payment-sandbox   turn off the local payment sandbox gateway (production)\n"
           "  --secret-key-file PATH service key for stored secrets (default DATA/secret.key, made on first start;\n"
           "                         or QVO_SECRET_KEY)\n"
           "  --outbound-allow X     let calls to tenant-typed addresses reach host or network X (repeatable)\n"
           "  --outbound-timeout-ms N  time cap of such a call (default 15000)\n"
           "  --outbound-max-bytes N   answer size cap of such a call (default 8 MiB)\n"
           "  --outbound-ca-file PATH  extra trusted certificates (PEM) for such calls\n"
           "  --llm-base-url URL     platform default language model (OpenAI-compatible), e.g. https://host/v1\n"
           "  --llm-model NAME       its model (default qwen-plus)\n"
           "  --llm-api-key-file PATH  its API key (or QVO_LLM_API_KEY)\n"
           "  --smtp-url URL         smtp://HOST:PORT or smtps://HOST:PORT for the platform's mail\n"
           "                         (without it, mail is kept in the sandbox outbox)\n"
           "  --smtp-from ADDRESS    sender address of the platform's mail\n"
           "  --smtp-user NAME       SMTP user name\n"
           "  --smtp-password-file PATH  SMTP password (or QVO_SMTP_PASSWORD)\n"
           "  --smtp-require-tls     never send the platform's mail without TLS\n"
           "  --llm-timeout-ms N     time cap of a model answer (default 20000)\n"
           "  --config PATH          read options from a file: one per line, \"name value\" or \"name = value\"\n"
           "                         (names without the dashes; # starts a comment; the file may also hold\n"
           "                         llm-api-key and secret-key, which the command line never takes)\n";
}

namespace {
void applyConfigFile(std::string_view path, Config& config) {
    std::ifstream in{std::string(path)};
    if (!in)
        throw std::invalid_argument("--config: cannot read " + std::string(path));
    // The program name fills argv[0], because parseCommandLine starts reading at index 1.
    std::vector<std::string> args{"quelvo-service"};
    std::string line;
    // Counts every line, blank and comment lines too, so an error names the real line of the file.
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (auto hash = line.find('#'); hash != std::string::npos)
            line.erase(hash);
        auto first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos)
            continue;
        line = line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
        auto split = line.find_first_of(" \t=");
        std::string name = line.substr(0, split);
        std::string value;
        if (split != std::string::npos) {
            value = line.substr(split);
            auto start = value.find_first_not_of(" \t=");
            value = start == std::string::npos ? "" : value.substr(start);
        }
        // A config file may not name another config file, so expansion never recurses, for example
        // into a file that names itself.
        if (name == "config")
            throw std::invalid_argument(std::string(path) + ":" + std::to_string(number) + ": a config file cannot name another");
        // Secrets may sit in the operator's file, never on the command line (where ps shows them).
        if (name == "llm-api-key") {
            // Secret lines set the setting directly and never become arguments. A secret name
            // without a value sets that secret to empty.
            config.llmApiKey = value;
            continue;
        }
        if (name == "smtp-password") {
            config.smtpPassword = value;
            continue;
        }
        if (name == "secret-key") {
            config.secretKey = value;
            continue;
        }
        // Any other name becomes an option. An unknown name is rejected by parseCommandLine as
        // "unknown option --name".
        args.push_back("--" + name);
        if (!value.empty())
            args.push_back(value);
    }
    // These pointers point into the strings held in args, which stay alive until parseCommandLine
    // returns.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    // parseCommandLine returns false only for --help or -h, after printing usage, so a help line
    // in the file ends in an error.
    if (!parseCommandLine(static_cast<int>(argv.size()), argv.data(), config))
        throw std::invalid_argument("--config: help is not an option of a config file");
}
} // namespace

// Options are applied in order. Repeating an option overwrites a single setting, while
// --cors-origin and --outbound-allow add to their lists. Files named by --secret-key-file,
// --llm-api-key-file and --smtp-password-file are read at once, when the option is met.
bool parseCommandLine(int argc, char** argv, Config& config) {
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        // Moves i past the consumed value so the loop does not read it as an option. It throws
        // when the option is the last argument.
        auto value = [&]() -> std::string_view {
            if (i + 1 >= argc)
                throw std::invalid_argument(std::string(arg) + " needs a value");
            return argv[++i];
        };
        if (arg == "--listen")
            parseListen(value(), config);
        else if (arg == "--redis")
            config.redisUrl = std::string(value());
        else if (arg == "--db")
            config.dbPath = std::string(value());
        else if (arg == "--data")
            config.dataDir = std::string(value());
        else if (arg == "--static")
            config.staticDir = std::string(value());
        else if (arg == "--seed-demo")
            config.seedDemo = true;
        else if (arg == "--cors-origin")
            config.corsOrigins.emplace_back(value());
        else if (arg == "--public-url")
            config.publicUrl = std::string(value());
        else if (arg == "--threads")
            config.threads = parseNumber<unsigned>("--threads", value());
        else if (arg == "--hashing-per-address")
            config.hashingPerAddress = parseNumber<unsigned>("--hashing-per-address", value());
        else if (arg == "--hashing-queue")
            config.hashingQueue = parseNumber<unsigned>("--hashing-queue", value());
        else if (arg == "--max-connections-per-address")
            config.maxConnectionsPerAddress = parseNumber<unsigned>("--max-connections-per-address", value());
        else if (arg == "--visitor-frames-per-address")
            config.visitorFramesPerAddress = parseNumber<unsigned>("--visitor-frames-per-address", value());
        else if (arg == "--no-access-log")
            config.accessLog = false;
        else if (arg == "--no-payment-sandbox")
            config.paymentSandbox = false;
        else if (arg == "--secret-key-file")
            config.secretKey = readSecretFile(arg, value());
        else if (arg == "--outbound-allow")
            config.outboundAllow.emplace_back(value());
        else if (arg == "--outbound-timeout-ms")
            config.outboundTimeoutMs = parseNumber<long long>(arg, value());
        else if (arg == "--outbound-max-bytes")
            config.outboundMaxBytes = parseNumber<std::size_t>(arg, value());
        else if (arg == "--outbound-ca-file")
            config.outboundCaFile = std::string(value());
        else if (arg == "--llm-base-url")
            config.llmBaseUrl = std::string(value());
        else if (arg == "--llm-model")
            config.llmModel = std::string(value());
        else if (arg == "--llm-api-key-file")
            config.llmApiKey = readSecretFile(arg, value());
        else if (arg == "--llm-timeout-ms")
            config.llmTimeoutMs = parseNumber<long long>(arg, value());
        else if (arg == "--smtp-url")
            config.smtpUrl = std::string(value());
        else if (arg == "--smtp-from")
            config.smtpFrom = std::string(value());
        else if (arg == "--smtp-user")
            config.smtpUser = std::string(value());
        else if (arg == "--smtp-password-file")
            config.smtpPassword = readSecretFile(arg, value());
        else if (arg == "--smtp-require-tls")
            config.smtpRequireTls = true;
        else if (arg == "--config")
            applyConfigFile(value(), config);
        else if (arg == "--help" || arg == "-h") {
            // Options after --help are left unread.
            std::cout << usage();
            return false;
        } else
            throw std::invalid_argument("unknown option " + std::string(arg));
    }
    return true;
}

} // namespace qvo
