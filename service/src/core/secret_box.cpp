/*
 * Seals short secrets with libsodium's secretbox under one service key and opens them again. The
 * key comes from a setting in hex or Base64, or from a key file in the data directory that is
 * created with a random key on first use. Sealed text is a prefix followed by Base64 of the nonce
 * and the authenticated ciphertext. Hints show a mask plus at most the last four characters of a
 * secret.
 */
#include "core/secret_box.h"

#include <sodium.h>

#include <fstream>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qvo::core {

namespace {
constexpr std::string_view SealPrefix = "sb1:";
constexpr std::string_view KeyFileName = "secret.key";

void ensureSodium() {
    // sodium_init returns 0, or 1 when already initialised, so calling it before every use is
    // harmless; only a negative value is a failure.
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium could not be initialised");
}

std::string toBase64(const unsigned char* data, std::size_t size) {
    std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
    // The encoded length counts libsodium's terminating NUL, and trimming to the C string length
    // drops it.
    out.resize(std::char_traits<char>::length(out.c_str()));
    return out;
}

std::optional<std::vector<unsigned char>> fromBase64(std::string_view text) {
    std::vector<unsigned char> out(text.size());
    std::size_t length = 0;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \r\n\t", &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    out.resize(length);
    return out;
}

std::optional<SecretBox::Key> parseKey(std::string_view text) {
    // Surrounding whitespace, such as a key file's trailing newline, is trimmed first. Exactly 2 ×
    // KeySize hex digits are read as hex; anything else is tried as Base64 and accepted only when
    // it decodes to KeySize bytes.
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    SecretBox::Key key{};
    std::size_t length = 0;
    if (text.size() == 2 * SecretBox::KeySize &&
        sodium_hex2bin(key.data(), key.size(), text.data(), text.size(), nullptr, &length, nullptr) == 0 &&
        length == key.size())
        return key;
    auto bytes = fromBase64(text);
    if (bytes && bytes->size() == SecretBox::KeySize) {
        std::copy(bytes->begin(), bytes->end(), key.begin());
        return key;
    }
    return std::nullopt;
}

void writeNewKeyFile(const std::filesystem::path& path, const SecretBox::Key& key) {
    if (path.has_parent_path())
        std::filesystem::create_directories(path.parent_path());
    // O_EXCL: two instances starting at once on one data directory never overwrite each other's key.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), "cannot create " + path.string());
    std::string text = toBase64(key.data(), key.size()) + "\n";
    // Both the write and the fsync must succeed. The descriptor is closed either way before the
    // error is thrown.
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ok = ::fsync(fd) == 0 && ok;
    ::close(fd);
    if (!ok)
        throw std::runtime_error("cannot write " + path.string());
}
} // namespace

SecretBox::SecretBox(const Key& key) : m_key(key) { ensureSodium(); }

SecretBox SecretBox::fromKeyFile(const std::filesystem::path& path) {
    ensureSodium();
    if (!std::filesystem::exists(path)) {
        Key key{};
        randombytes_buf(key.data(), key.size());
        try {
            writeNewKeyFile(path, key);
            return SecretBox(key);
        } catch (const std::system_error& e) {
            // errno EEXIST from the O_EXCL open compares equal to errc::file_exists; any other
            // failure propagates.
            if (e.code() != std::errc::file_exists)
                throw;
            // Another instance created it first: use theirs.
        }
    }
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto key = parseKey(text);
    if (!key)
        throw std::runtime_error("the service key file " + path.string() + " does not hold a 32-byte key");
    return SecretBox(*key);
}

SecretBox SecretBox::fromSetting(std::string_view text) {
    ensureSodium();
    auto key = parseKey(text);
    if (!key)
        throw std::invalid_argument("the service key must be 32 bytes as Base64 or 64 hex digits");
    return SecretBox(*key);
}

SecretBox SecretBox::load(std::string_view setting, const std::filesystem::path& dataDir) {
    // A non-empty setting always wins, and then no key file is read or created.
    if (!setting.empty())
        return fromSetting(setting);
    return fromKeyFile(dataDir / KeyFileName);
}

std::string SecretBox::seal(std::string_view plain) const {
    // An empty secret stays empty without a prefix, and open maps empty back to empty, so an unset
    // secret round-trips.
    if (plain.empty())
        return {};
    // The nonce comes first, followed by the MAC and ciphertext that crypto_secretbox_easy writes.
    // A fresh random nonce on each call means sealing the same text twice gives different output.
    std::vector<unsigned char> out(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size());
    randombytes_buf(out.data(), crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(out.data() + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), out.data(),
                          m_key.data());
    return std::string(SealPrefix) + toBase64(out.data(), out.size());
}

std::optional<std::string> SecretBox::open(std::string_view sealed) const {
    if (sealed.empty())
        return std::string();
    if (!looksSealed(sealed))
        return std::nullopt;
    auto bytes = fromBase64(sealed.substr(SealPrefix.size()));
    // Anything shorter than nonce plus MAC cannot hold a message. Wrong keys or altered bytes fail
    // authentication below and also give nullopt.
    if (!bytes || bytes->size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
        return std::nullopt;
    std::string plain(bytes->size() - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                   bytes->data() + crypto_secretbox_NONCEBYTES,
                                   bytes->size() - crypto_secretbox_NONCEBYTES, bytes->data(), m_key.data()) != 0)
        return std::nullopt;
    return plain;
}

bool SecretBox::looksSealed(std::string_view text) { return text.starts_with(SealPrefix); }

std::string maskedHint(std::string_view secret) {
    if (secret.empty())
        return {};
    constexpr std::string_view Mask = "••••";
    // Count characters, not bytes, so a hint never splits a UTF-8 sequence.
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < secret.size(); ++i)
        if ((static_cast<unsigned char>(secret[i]) & 0xC0) != 0x80)
            starts.push_back(i);
    // starts holds the byte offset of each non-continuation byte, one per character. Secrets under
    // 12 characters show only the mask; longer ones add their last four characters, so a
    // 16-character ASCII "abcdefghijklmnop" gives "••••mnop" via starts[12].
    if (starts.size() < 12)
        return std::string(Mask);
    return std::string(Mask) + std::string(secret.substr(starts[starts.size() - 4]));
}

std::string sealedHint(const SecretBox& box, std::string_view sealed) {
    if (sealed.empty()) return {};
    auto plain = box.open(sealed);
    // A value that cannot be opened, for example one sealed under another key, still shows the
    // bare mask rather than an empty hint.
    return plain ? maskedHint(*plain) : "••••";
}

} // namespace qvo::core
