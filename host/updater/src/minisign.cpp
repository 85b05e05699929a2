/*
 * Parses minisign public keys and .minisig signatures and checks data against them with
 * libsodium's Ed25519. Text is split into lines, each Base64 line is strictly decoded, and fixed
 * byte ranges are copied into the key and signature arrays. Verification checks, in order,
 * matching key ids, the signature over the message, and the global signature over the signature
 * bytes plus the trusted comment. For "Ed" signatures the message is the data itself; for "ED"
 * signatures it is the data's BLAKE2b-512 digest. In that case verifyFile streams the file through
 * the hash, so large packages need not fit in memory.
 */
#include "minisign.h"

#include <QFile>
#include <QList>

#include <sodium.h>

#include <algorithm>
#include <cstring>

namespace qvo::updater {
namespace {

constexpr char kUntrustedPrefix[] = "untrusted comment:";
constexpr char kTrustedPrefix[] = "trusted comment: ";

bool initSodium() {
    // The static local runs sodium_init once, even with concurrent first callers, and every later
    // call reuses the result.
    static const bool ok = sodium_init() >= 0;
    return ok;
}

void fail(QString *error, const QString &message) {
    if (error)
        *error = message;
}

// Splits text into lines, dropping a trailing '\r' from each and trailing empty lines.
QList<QByteArray> textLines(const QByteArray &text) {
    // A final newline produces a trailing empty piece, removed below, so "a\nb\n" yields two
    // lines.
    QList<QByteArray> lines = text.split('\n');
    for (QByteArray &line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    // Only trailing blank lines go; a blank line in the middle stays and changes the line count
    // the parsers demand.
    while (!lines.isEmpty() && lines.last().trimmed().isEmpty())
        lines.removeLast();
    return lines;
}

std::optional<QByteArray> strictBase64(const QByteArray &text) {
    // Whitespace around the text is trimmed, but any invalid character inside aborts decoding
    // instead of being skipped.
    const auto decoded =
        QByteArray::fromBase64Encoding(text.trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return decoded.decoded;
}

// No bounds check here; each caller has first tested the decoded size, so offset + N always fits.
template <size_t N> void copyBytes(std::array<uint8_t, N> &out, const QByteArray &in, qsizetype offset) {
    std::memcpy(out.data(), in.constData() + offset, N);
}

bool verifyMessage(const QByteArray &message, const MinisignSignature &sig, const MinisignPublicKey &key,
                   QString *error) {
    if (!initSodium()) {
        fail(error, QStringLiteral("crypto library failed to initialise"));
        return false;
    }
    // A key id mismatch is reported separately, before any signature check.
    if (sig.keyId != key.keyId) {
        fail(error, QStringLiteral("signature was made with a different key"));
        return false;
    }
    if (crypto_sign_verify_detached(sig.signature.data(),
                                    reinterpret_cast<const unsigned char *>(message.constData()),
                                    static_cast<unsigned long long>(message.size()), key.key.data()) != 0) {
        fail(error, QStringLiteral("signature verification failed"));
        return false;
    }
    // The global message is the 64 raw signature bytes followed by the trusted comment, so editing
    // the comment breaks this check even when the file signature holds.
    QByteArray global(reinterpret_cast<const char *>(sig.signature.data()), sig.signature.size());
    global += sig.trustedComment;
    if (crypto_sign_verify_detached(sig.globalSignature.data(),
                                    reinterpret_cast<const unsigned char *>(global.constData()),
                                    static_cast<unsigned long long>(global.size()), key.key.data()) != 0) {
        fail(error, QStringLiteral("trusted comment signature verification failed"));
        return false;
    }
    return true;
}

QByteArray blake2b512(const QByteArray &data) {
    // crypto_generichash_BYTES_MAX is 64, giving the 512-bit digest that "ED" signatures sign.
    QByteArray out(crypto_generichash_BYTES_MAX, '\0');
    crypto_generichash(reinterpret_cast<unsigned char *>(out.data()), out.size(),
                       reinterpret_cast<const unsigned char *>(data.constData()),
                       static_cast<unsigned long long>(data.size()), nullptr, 0);
    return out;
}

} // namespace

std::optional<MinisignPublicKey> parsePublicKeySetting(const QByteArray &base64Setting, QString *error) {
    if (base64Setting.trimmed().isEmpty()) {
        fail(error, QStringLiteral("no update public key is configured"));
        return std::nullopt;
    }
    const auto text = strictBase64(base64Setting);
    if (!text) {
        fail(error, QStringLiteral("update public key setting is not valid Base64"));
        return std::nullopt;
    }
    return parsePublicKeyText(*text, error);
}

std::optional<MinisignPublicKey> parsePublicKeyText(const QByteArray &text, QString *error) {
    const QList<QByteArray> lines = textLines(text);
    if (lines.size() != 2 || !lines.at(0).startsWith(kUntrustedPrefix)) {
        fail(error, QStringLiteral("public key must be a comment line followed by a key line"));
        return std::nullopt;
    }
    const auto raw = strictBase64(lines.at(1));
    // Decoded layout: two algorithm bytes, then the key id at offsets 2 to 9, then the key at 10
    // to 41, for 2 + 8 + 32 = 42 bytes.
    if (!raw || raw->size() != 42 || !raw->startsWith("Ed")) {
        fail(error, QStringLiteral("public key line is not a minisign Ed25519 key"));
        return std::nullopt;
    }
    MinisignPublicKey key;
    copyBytes(key.keyId, *raw, 2);
    copyBytes(key.key, *raw, 10);
    return key;
}

std::optional<MinisignSignature> parseSignatureText(const QByteArray &text, QString *error) {
    const QList<QByteArray> lines = textLines(text);
    if (lines.size() != 4 || !lines.at(0).startsWith(kUntrustedPrefix) ||
        !lines.at(2).startsWith(kTrustedPrefix)) {
        fail(error, QStringLiteral("signature is not in minisign's four-line form"));
        return std::nullopt;
    }
    const auto raw = strictBase64(lines.at(1));
    // Decoded layout: two algorithm bytes, an 8-byte key id at offset 2 and a 64-byte signature at
    // offset 10, for 2 + 8 + 64 = 74 bytes.
    if (!raw || raw->size() != 74) {
        fail(error, QStringLiteral("signature line is malformed"));
        return std::nullopt;
    }
    MinisignSignature sig;
    if (raw->startsWith("ED")) {
        sig.prehashed = true;
    } else if (raw->startsWith("Ed")) {
        sig.prehashed = false;
    } else {
        fail(error, QStringLiteral("unsupported signature algorithm"));
        return std::nullopt;
    }
    copyBytes(sig.keyId, *raw, 2);
    copyBytes(sig.signature, *raw, 10);
    // Everything after the prefix is kept byte for byte, including trailing spaces, because those
    // exact bytes are signed.
    sig.trustedComment = lines.at(2).mid(static_cast<qsizetype>(std::strlen(kTrustedPrefix)));
    const auto global = strictBase64(lines.at(3));
    if (!global || global->size() != 64) {
        fail(error, QStringLiteral("trusted comment signature is malformed"));
        return std::nullopt;
    }
    // The fourth line decodes to the bare 64-byte global signature, copied from offset 0.
    copyBytes(sig.globalSignature, *global, 0);
    return sig;
}

bool verifyBytes(const QByteArray &data, const MinisignSignature &sig, const MinisignPublicKey &key,
                 QString *error) {
    if (!initSodium()) {
        fail(error, QStringLiteral("crypto library failed to initialise"));
        return false;
    }
    return verifyMessage(sig.prehashed ? blake2b512(data) : data, sig, key, error);
}

bool verifyFile(const QString &path, const MinisignSignature &sig, const MinisignPublicKey &key,
                QString *error) {
    if (!initSodium()) {
        fail(error, QStringLiteral("crypto library failed to initialise"));
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        fail(error, QStringLiteral("cannot read the downloaded package: %1").arg(file.errorString()));
        return false;
    }
    if (!sig.prehashed) // the legacy algorithm signs the whole file, so it must be in memory
        return verifyMessage(file.readAll(), sig, key, error);

    crypto_generichash_state state;
    // The output length must be BYTES_MAX so the streamed digest equals blake2b512 over the whole
    // file.
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    QByteArray chunk;
    // Reads 1 MiB at a time. An empty read ends the loop both at end of file and on a read error,
    // which is why the error is checked afterwards.
    while (!(chunk = file.read(1 << 20)).isEmpty()) {
        crypto_generichash_update(&state, reinterpret_cast<const unsigned char *>(chunk.constData()),
                                  static_cast<unsigned long long>(chunk.size()));
    }
    if (file.error() != QFileDevice::NoError) {
        fail(error, QStringLiteral("cannot read the downloaded package: %1").arg(file.errorString()));
        return false;
    }
    QByteArray digest(crypto_generichash_BYTES_MAX, '\0');
    crypto_generichash_final(&state, reinterpret_cast<unsigned char *>(digest.data()), digest.size());
    return verifyMessage(digest, sig, key, error);
}

} // namespace qvo::updater
