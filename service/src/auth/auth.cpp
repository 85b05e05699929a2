/*
 * Handles password hashing and bearer tokens on top of libsodium. A token is 32 random bytes shown
 * as 64 hex characters; the tokens table stores only its SHA-256 hex, so a lookup hashes the
 * presented text and matches that. identify accepts a token only while it is unrevoked and
 * unexpired, its user is enabled, and its tenant is not stopped; revokeUserTokens ends every token
 * of a user at once. initialize must succeed before the libsodium calls are used.
 */
#include "auth/auth.h"

#include "util/time.h"

#include <sodium.h>

#include <stdexcept>

namespace qvo::auth {

namespace {
// The extra byte holds the terminating NUL that sodium_bin2hex writes; it is popped afterwards,
// leaving exactly size × 2 hex characters.
std::string toHex(const unsigned char* data, std::size_t size) {
    std::string out(size * 2 + 1, '\0');
    sodium_bin2hex(out.data(), out.size(), data, size);
    out.pop_back();
    return out;
}
} // namespace

void initialize() {
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium failed to initialise");
}

// The encoded string holds the algorithm, parameters and salt, so verifyPassword needs no separate
// cost values.
std::string hashPassword(std::string_view password, const PasswordCost& cost) {
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str_alg(out, password.data(), password.size(), cost.opsLimit, cost.memLimit,
                              crypto_pwhash_ALG_ARGON2ID13) != 0)
        throw std::runtime_error("password hashing ran out of memory");
    return out;
}

bool verifyPassword(std::string_view storedHash, std::string_view password) {
    // The copy supplies the NUL terminator that a string_view does not guarantee.
    std::string hash(storedHash); // needs a terminated string
    return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

std::string randomPassword(std::size_t length) {
    // The alphabet leaves out l, o, I, O, 0 and 1, which leaves 56 symbols; sizeof minus 1
    // excludes the terminator, and randombytes_uniform picks among them without modulo bias.
    static constexpr char alphabet[] = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::string out;
    out.reserve(length);
    for (std::size_t i = 0; i < length; ++i)
        out.push_back(alphabet[randombytes_uniform(sizeof(alphabet) - 1)]);
    return out;
}

std::string tokenHash(std::string_view token) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(token.data()), token.size());
    return toHex(digest, sizeof digest);
}

std::string issueToken(store::Connection& db, std::int64_t userId, long long ttlSeconds) {
    unsigned char raw[32];
    randombytes_buf(raw, sizeof raw);
    std::string token = toHex(raw, sizeof raw);
    db.exec("INSERT INTO tokens(token_hash, user_id, expires_at) VALUES (?, ?, ?)", tokenHash(token), userId,
            util::utcFromNow(ttlSeconds));
    return token;
}

std::optional<http::Identity> identify(store::Connection& db, std::string_view token) {
    // Any text that isn't 64 characters long is turned away before the database is queried.
    if (token.size() != 64)
        return std::nullopt;
    // A stopped tenant blocks every role. A disabled tenant blocks only agents, so its
    // administrators can still sign in.
    auto st = db.prepare("SELECT u.id, u.tenant_id, u.role, u.nickname, u.username"
                         " FROM tokens t JOIN users u ON u.id = t.user_id JOIN tenants n ON n.id = u.tenant_id"
                         " WHERE t.token_hash = ? AND t.revoked = 0 AND t.expires_at > ? AND u.enabled = 1"
                         " AND n.stopped_by_platform = 0 AND (u.role <> 'agent' OR n.status <> 'disabled')");
    st.bindAll(tokenHash(token), util::nowUtc());
    if (!st.step())
        return std::nullopt;
    return http::Identity{st.int64(0), st.int64(1), st.text(2), st.text(3), st.text(4)};
}

std::string bearerToken(const http::HttpRequest& request) {
    auto it = request.find(boost::beast::http::field::authorization);
    if (it == request.end())
        return {};
    std::string_view value = it->value();
    constexpr std::string_view prefix = "Bearer ";
    // The prefix is matched case-insensitively and something must follow it; "Bearer " on its own
    // gives an empty string.
    if (value.size() <= prefix.size() || !boost::beast::iequals(value.substr(0, prefix.size()), prefix))
        return {};
    value.remove_prefix(prefix.size());
    // Spaces around the token are trimmed, so a value made only of spaces also gives "".
    while (!value.empty() && value.front() == ' ')
        value.remove_prefix(1);
    while (!value.empty() && value.back() == ' ')
        value.remove_suffix(1);
    return std::string(value);
}

void revokeUserTokens(store::Connection& db, std::int64_t userId) {
    db.exec("UPDATE tokens SET revoked = 1 WHERE user_id = ? AND revoked = 0", userId);
}

} // namespace qvo::auth
