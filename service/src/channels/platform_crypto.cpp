/*
 * Implements the platforms' callback signatures and the enterprise-messaging message cipher on
 * OpenSSL and libsodium. The signature helpers hash or MAC their input and return hex or raw
 * bytes, and sameText compares such results in constant time. wecomEncrypt and wecomDecrypt both
 * use aesKey, which turns the 43-character key into 32 bytes, and aesCbc, which runs AES-256-CBC
 * with OpenSSL's padding turned off. The 32-byte padding is added and removed here instead.
 */
#include "channels/platform_crypto.h"

#include "util/base64.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>
#include <sodium.h>

#include <algorithm>
#include <memory>

namespace qvo::channels::crypto {

// Lower-case, two digits per byte, high nibble first: byte 0xAB becomes "ab".
std::string hex(std::string_view bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

std::string sha1Hex(std::string_view data) {
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
    return hex(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

std::string hmacSha256(std::string_view key, std::string_view data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
         data.size(), out, &len);
    return std::string(reinterpret_cast<const char*>(out), len);
}

bool sameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // Texts of different lengths are answered at once, and two empty texts are equal without a
    // call to sodium_memcmp.
    return a.empty() || sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string sortedSha1(std::vector<std::string> parts) {
    // Sorting first makes the hash independent of the order the parts arrive in; the parts are
    // then joined with no separator.
    std::sort(parts.begin(), parts.end());
    std::string joined;
    for (const auto& p : parts) joined += p;
    return sha1Hex(joined);
}

namespace {
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

std::optional<std::string> aesKey(std::string_view encodingAesKey) {
    // 43 Base64 characters plus the one "=" added below make 44, which decode to exactly 32 bytes,
    // the AES-256 key size; any other length or decoded size is refused.
    if (encodingAesKey.size() != 43) return std::nullopt;
    auto key = util::fromBase64(std::string(encodingAesKey) + "=");
    if (!key || key->size() != 32) return std::nullopt;
    return key;
}

// Raw AES-256-CBC without OpenSSL's own padding (the platform pads to 32-byte blocks).
std::optional<std::string> aesCbc(bool encrypt, const std::string& key, std::string_view input) {
    CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    const auto* k = reinterpret_cast<const unsigned char*>(key.data());
    // The key pointer is also passed as the IV; CBC reads only its first 16 bytes.
    if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, k, k, encrypt ? 1 : 0) != 1)
        return std::nullopt;
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    // Leaves room for the input plus one block for EVP_CipherFinal_ex. With padding off, input
    // that is not a multiple of 16 bytes makes the final step fail and nothing is returned.
    std::string out(input.size() + 32, '\0');
    int len = 0, tail = 0;
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    if (EVP_CipherUpdate(ctx.get(), o, &len, reinterpret_cast<const unsigned char*>(input.data()),
                         static_cast<int>(input.size())) != 1)
        return std::nullopt;
    if (EVP_CipherFinal_ex(ctx.get(), o + len, &tail) != 1) return std::nullopt;
    out.resize(static_cast<std::size_t>(len + tail));
    return out;
}
} // namespace

bool validEncodingAesKey(std::string_view encodingAesKey) { return aesKey(encodingAesKey).has_value(); }

std::optional<std::string> wecomDecrypt(std::string_view encodingAesKey, std::string_view base64Cipher,
                                        std::string_view receiverId) {
    auto key = aesKey(encodingAesKey);
    auto cipher = util::fromBase64(base64Cipher);
    if (!key || !cipher || cipher->empty() || cipher->size() % 16 != 0) return std::nullopt;
    auto plain = aesCbc(false, *key, *cipher);
    if (!plain || plain->empty()) return std::nullopt;
    auto pad = static_cast<unsigned char>(plain->back());
    // The last byte is the pad count. It must be 1 to 32 and no larger than the text.
    if (pad < 1 || pad > 32 || pad > plain->size()) return std::nullopt;
    plain->resize(plain->size() - pad);
    if (plain->size() < 20) return std::nullopt;
    const auto* p = reinterpret_cast<const unsigned char*>(plain->data()) + 16;
    // Bytes 16 to 19 hold the message length, big-endian; for example 00 00 01 00 gives 256.
    std::size_t length = (std::size_t(p[0]) << 24) | (std::size_t(p[1]) << 16) | (std::size_t(p[2]) << 8) | p[3];
    // The length must fit after the 20-byte header. Everything after the message is the receiver
    // id, which must equal receiverId exactly.
    if (length > plain->size() - 20) return std::nullopt;
    std::string message = plain->substr(20, length);
    if (!sameText(std::string_view(*plain).substr(20 + length), receiverId)) return std::nullopt;
    return message;
}

std::string wecomEncrypt(std::string_view encodingAesKey, std::string_view message, std::string_view receiverId) {
    auto key = aesKey(encodingAesKey);
    if (!key) throw std::invalid_argument("EncodingAESKey must be 43 Base64 characters");
    std::string plain(16, '\0');
    randombytes_buf(plain.data(), plain.size());
    auto n = static_cast<std::uint32_t>(message.size());
    plain.push_back(static_cast<char>(n >> 24));
    plain.push_back(static_cast<char>(n >> 16));
    plain.push_back(static_cast<char>(n >> 8));
    plain.push_back(static_cast<char>(n));
    plain.append(message);
    plain.append(receiverId);
    // Pads to a multiple of 32, each pad byte holding the count. For example, 16 + 4 + a 5-byte
    // message + a 10-byte receiver id = 35 bytes, and 35 % 32 = 3, so 29 bytes of value 29 are
    // added; a length already a multiple of 32 gets a full 32.
    std::size_t pad = 32 - plain.size() % 32;
    plain.append(pad, static_cast<char>(pad));
    return util::toBase64(*aesCbc(true, *key, plain));
}

} // namespace qvo::channels::crypto
