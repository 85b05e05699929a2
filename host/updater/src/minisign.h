#pragma once

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>

namespace qvo::updater {

// A minisign public key: the key id and the Ed25519 public key.
struct MinisignPublicKey {
    std::array<uint8_t, 8> keyId{};
    std::array<uint8_t, 32> key{};
};

// A parsed .minisig file.
struct MinisignSignature {
    bool prehashed = false; // "ED": the signature covers BLAKE2b-512 of the file; "Ed": the file itself
    std::array<uint8_t, 8> keyId{};
    std::array<uint8_t, 64> signature{};
    QByteArray trustedComment;                 // text after "trusted comment: "
    std::array<uint8_t, 64> globalSignature{}; // covers signature || trustedComment
};

// Parses the public key build setting: Base64 of the two-line key text (comment line + key line).
// Returns nothing and sets *error when the text is not such a key.
std::optional<MinisignPublicKey> parsePublicKeySetting(const QByteArray &base64Setting, QString *error);

// Parses the two-line key text itself (the content of a minisign .pub file).
std::optional<MinisignPublicKey> parsePublicKeyText(const QByteArray &text, QString *error);

// Parses the four-line text of a .minisig file.
std::optional<MinisignSignature> parseSignatureText(const QByteArray &text, QString *error);

// Verifies a whole file against a signature and a key: key id, the file signature and the
// global signature over the trusted comment. Returns true only when all three hold.
bool verifyFile(const QString &path, const MinisignSignature &sig, const MinisignPublicKey &key,
                QString *error);

// Same check over bytes already in memory.
bool verifyBytes(const QByteArray &data, const MinisignSignature &sig, const MinisignPublicKey &key,
                 QString *error);

} // namespace qvo::updater
