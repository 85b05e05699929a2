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
    unsigned threads = 0;                   // 0: up to 4, by hardware
    std::string seedPassword;               // empty: a random password per demo account
    PasswordCost passwordCost;
    long long tokenTtlSeconds = 7 * 24 * 3600;
    int loginMaxFailures = 10;              // per account and client address …
    int loginWindowSeconds = 300;           // … within this window
    bool accessLog = true;
};

// Parses argv. Throws std::invalid_argument with a message for the user on a bad option;
// returns false (after printing help) when --help was given.
bool parseCommandLine(int argc, char** argv, Config& config);
std::string usage();

} // namespace qvo
