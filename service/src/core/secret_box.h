#pragma once
// Encrypts typed secrets (model, storage and vector keys, later channel and payment secrets) at rest
// with the service key, so a copied database alone does not reveal them. libsodium secretbox
// (XSalsa20-Poly1305) with a fresh random nonce per seal.
//
// The service key is 32 random bytes: given as a setting (Base64 or 64 hex digits), or kept in a key
// file under the data directory that is created with mode 0600 on first start.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qvo::core {

class SecretBox {
public:
    static constexpr std::size_t KeySize = 32;
    using Key = std::array<unsigned char, KeySize>;

    explicit SecretBox(const Key& key);

    // Reads the key file, or creates it (0600, parent directories as needed) with a new random key.
    // Throws std::runtime_error when the file exists but is not a valid key, or cannot be written.
    static SecretBox fromKeyFile(const std::filesystem::path& path);
    // Parses a key setting: 32 bytes as Base64 or as 64 hex digits. Throws std::invalid_argument.
    static SecretBox fromSetting(std::string_view text);
    // The setting when not empty, else the key file `secret.key` under dataDir.
    static SecretBox load(std::string_view setting, const std::filesystem::path& dataDir);

    // "sb1:" followed by Base64 of nonce and ciphertext. Empty input seals to an empty text, so an
    // absent secret stays recognisably absent.
    std::string seal(std::string_view plain) const;
    // The plain text, or nothing when the text was not sealed with this key or was altered.
    std::optional<std::string> open(std::string_view sealed) const;
    static bool looksSealed(std::string_view text);

private:
    Key m_key;
};

// What an answer may show of a stored secret: a fixed mask and at most the last four characters, and
// those only when the secret is long enough that they give little away ("••••" + "abcd").
// Empty for an empty secret.
std::string maskedHint(std::string_view secret);
// The hint of a sealed secret: maskedHint of what it opens to, a bare mask when it no longer opens with
// this key, empty when nothing is stored.
std::string sealedHint(const SecretBox& box, std::string_view sealed);

} // namespace qvo::core
