#pragma once
// Passwords (Argon2id via libsodium) and bearer tokens (256-bit random, stored as SHA-256 hashes).
#include "config.h"
#include "http/request_context.h"
#include "http/types.h"
#include "store/database.h"

#include <optional>
#include <string>
#include <string_view>

namespace qvo::auth {

// Must run once before any other call (Server does it).
void initialize();

std::string hashPassword(std::string_view password, const PasswordCost& cost);
bool verifyPassword(std::string_view storedHash, std::string_view password);

// A fresh random password for generated accounts (URL-safe characters).
std::string randomPassword(std::size_t length = 16);

// Creates a token for the user, valid for ttlSeconds; returns the token text (64 hex characters).
// Only its hash is stored.
std::string issueToken(store::Connection& db, std::int64_t userId, long long ttlSeconds);
std::string tokenHash(std::string_view token);

// The user of a valid token: known, not revoked, not expired, user enabled, and (for agents) tenant
// not disabled.
std::optional<http::Identity> identify(store::Connection& db, std::string_view token);

// The token of "Authorization: Bearer …", or empty.
std::string bearerToken(const http::HttpRequest& request);

// Revokes every token of the user (password change, disabling an account).
void revokeUserTokens(store::Connection& db, std::int64_t userId);

} // namespace qvo::auth
