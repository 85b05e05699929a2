#pragma once
// Service settings, from the command line (and QVO_SEED_PASSWORD for the demo seed).
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qvo {

struct PasswordCost {
    unsigned long long opsLimit = 2;                    // Argon2id passes (libsodium "interactive")
    std::size_t memLimit = 64ull * 1024 * 1024;         // bytes
};

struct Config {
    std::string host = "127.0.0.1";
    std::uint16_t port = 8000;
    std::filesystem::path dbPath = "var/quelvo.db";
    std::filesystem::path dataDir = "var/data";
    std::filesystem::path staticDir = "client/dist";
    bool seedDemo = false;
    std::string redisUrl;                   // redis://HOST:PORT: socket events between instances
    std::vector<std::string> corsOrigins;   // besides qvo://app, which is always allowed
    std::string publicUrl;                  // e.g. https://kf.example.com; empty: the request's own Host
    unsigned threads = 0;                   // 0: up to 4, by hardware
    std::string seedPassword;               // empty: a random password per demo account
    PasswordCost passwordCost;
    long long tokenTtlSeconds = 7 * 24 * 3600;
    int loginMaxFailures = 10;              // per account (five times as many per client address) …
    int loginWindowSeconds = 300;           // … within this window
    unsigned hashingPerAddress = 8;         // sign-ins (CPU-heavy requests) of one address queued or running
    unsigned hashingQueue = 64;             // … and of all addresses; past either: 429 with Retry-After
    int headerTimeoutSeconds = 10; // a request's header must arrive within this time
    int bodyIdleSeconds = 30;      // a body may take any time while data keeps coming, but not this long silence
    unsigned maxConnectionsPerAddress = 1024; // open HTTP and WebSocket connections of one client address
    unsigned visitorFramesPerAddress = 200;   // frames per second of one address's visitor sockets; 0: no limit
    bool accessLog = true;
    // The payment sandbox gateway (a local cashier that pays orders with test keys); off in production.
    bool paymentSandbox = true;

    // Service key for secrets at rest (32 bytes, Base64 or hex): from QVO_SECRET_KEY or
    // --secret-key-file; empty: the key file under dataDir, created on first start.
    std::string secretKey;

    // Calls to addresses tenants typed: hosts or networks exempt from the address check, and caps.
    std::vector<std::string> outboundAllow;
    long long outboundTimeoutMs = 15000;
    std::size_t outboundMaxBytes = 8 * 1024 * 1024;
    std::string outboundCaFile;             // extra trusted certificates (PEM)

    // The platform's default language model (OpenAI-compatible); tenants may set their own.
    std::string llmBaseUrl;                 // empty: no platform model
    std::string llmModel = "qwen-plus";
    std::string llmApiKey;                  // from QVO_LLM_API_KEY or --llm-api-key-file, never the command line
    std::string llmProvider = "openai-compatible";
    long long llmTimeoutMs = 20000;

    // The platform's outgoing mail (password recovery, reminders, report mail). Empty URL: mail is
    // recorded in the sandbox outbox table instead of being sent.
    std::string smtpUrl;                    // smtp://HOST:PORT (STARTTLS when offered) or smtps://HOST:PORT
    std::string smtpFrom = "noreply@quelvo.local";
    std::string smtpUser;
    std::string smtpPassword;               // from QVO_SMTP_PASSWORD or --smtp-password-file
    bool smtpRequireTls = false;            // refuse to send over a connection without TLS
};

// Reads QVO_SECRET_KEY and QVO_LLM_API_KEY from the environment into the settings they name.
void applyEnvironment(Config& config);

// Parses argv. Throws std::invalid_argument with a message for the user on a bad option;
// returns false (after printing help) when --help was given.
bool parseCommandLine(int argc, char** argv, Config& config);
std::string usage();

} // namespace qvo
