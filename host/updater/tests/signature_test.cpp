// Signature parsing and verification against signatures made by Debian's minisign, and the
// version comparison used to decide whether a published version is newer.
#include "minisign.h"
#include "test_support.h"
#include "version.h"

#include <gtest/gtest.h>

using namespace qvo::updater;
using namespace qvo::test;

TEST(VersionCompare, ComparesTheFirstThreeNumericParts) {
    struct Case {
        const char *a;
        const char *b;
        int expected;
    };
    // "1.10.0" beats "1.9.9" because 10 > 9 as numbers. "1.4.5x" equals "1.4.0" because its third
    // part reads as 0, and "" equals "0.0.0" because missing parts count as 0.
    const Case cases[] = {
        {"1.10.0", "1.9.9", 1},  {"1.4", "1.4.0", 0},      {"1.4.a", "1.4.0", 0}, {"1.4.97", "1.4.96", 1},
        {"1.4.96", "1.4.96", 0}, {"1.4.95", "1.4.96", -1}, {"2", "1.99.99", 1},   {"1.4.96.7", "1.4.96", 0},
        {"", "0.0.0", 0},        {"1.4.5x", "1.4.0", 0},
    };
    for (const Case &c : cases) {
        const int result = compareVersions(QString::fromUtf8(c.a), QString::fromUtf8(c.b));
        // compareVersions promises only a sign, so the result is reduced to -1, 0 or 1 before it
        // is compared.
        EXPECT_EQ((result > 0) - (result < 0), c.expected) << c.a << " vs " << c.b;
    }
}

// The fixture holds two key pairs, a trusted one and an unrelated one, and a payload of 22 bytes ×
// 100 = 2200 bytes to sign.
class MinisignTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        m_key = makeMinisignKey(m_dir, "good");
        m_other = makeMinisignKey(m_dir, "other");
        m_file = m_dir.filePath("payload.bin");
        writeFile(m_file, QByteArray("quelvo update payload\n").repeated(100));
    }
    // Parses the Base64 setting of a key pair. If parsing fails, the test is marked failed and a
    // default-constructed key is returned, so the caller can still go on.
    MinisignPublicKey key(const MinisignKey &k) {
        QString error;
        auto parsed = parsePublicKeySetting(k.publicKeySetting(), &error);
        EXPECT_TRUE(parsed) << error.toStdString();
        return parsed.value_or(MinisignPublicKey{});
    }
    QTemporaryDir m_dir;
    MinisignKey m_key;
    MinisignKey m_other;
    QString m_file;
};

TEST_F(MinisignTest, PublicKeySettingIsTheBase64OfTheTwoLineKeyText) {
    EXPECT_EQ(m_key.publicKeySetting().size(), 152); // the documented length of the setting
    QString error;
    EXPECT_TRUE(parsePublicKeySetting(m_key.publicKeySetting(), &error)) << error.toStdString();
    const QByteArray keyLineOnly = readFile(m_key.publicKeyPath).split('\n').at(1);
    // Each of these must be refused: an empty setting, text that is not Base64, the key line
    // without its comment line, and two lines that are not a key.
    const QByteArray bad[] = {"", "not base64!", keyLineOnly.toBase64(), QByteArray("a\nb\n").toBase64()};
    for (const QByteArray &setting : bad)
        EXPECT_FALSE(parsePublicKeySetting(setting, &error)) << setting.toStdString();
}

TEST_F(MinisignTest, VerifiesBothAlgorithmsAndRefusesForgeries) {
    // legacy makes minisign sign the raw bytes ("Ed"); otherwise it signs a prehash ("ED"). So the
    // parsed prehashed flag must be the opposite of legacy.
    for (const bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "Ed" : "ED");
        const QByteArray text = minisignSign(m_key, m_file, legacy);
        QString error;
        const auto sig = parseSignatureText(text, &error);
        ASSERT_TRUE(sig) << error.toStdString();
        EXPECT_EQ(sig->prehashed, !legacy);
        EXPECT_TRUE(verifyFile(m_file, *sig, key(m_key), &error)) << error.toStdString();

        // Wrong key: refused on the key id before any maths.
        EXPECT_FALSE(verifyFile(m_file, *sig, key(m_other), &error));
        EXPECT_TRUE(error.contains("different key")) << error.toStdString();

        // Other bytes than those signed.
        EXPECT_FALSE(verifyBytes(readFile(m_file) + "x", *sig, key(m_key), &error));

        // Same key id but another key: the signature itself must fail.
        MinisignPublicKey forgedKey = key(m_other);
        // Giving the other key the trusted key id gets past the key-id check, so the refusal has
        // to come from the signature check itself.
        forgedKey.keyId = key(m_key).keyId;
        EXPECT_FALSE(verifyFile(m_file, *sig, forgedKey, &error));

        // An edited trusted comment breaks the global signature.
        QList<QByteArray> lines = text.split('\n');
        lines[2] = "trusted comment: edited";
        const auto edited = parseSignatureText(lines.join('\n'), &error);
        ASSERT_TRUE(edited);
        EXPECT_FALSE(verifyFile(m_file, *edited, key(m_key), &error));
        EXPECT_TRUE(error.contains("trusted comment")) << error.toStdString();
    }
}

TEST_F(MinisignTest, MalformedSignaturesAreRejected) {
    const QByteArray text = minisignSign(m_key, m_file);
    const QList<QByteArray> lines = text.split('\n');
    // Byte 1 of the decoded signature line is the second algorithm byte ('d' or 'D'). Setting it
    // to 'X' gives an algorithm the parser must not accept.
    QByteArray wrongAlgorithm = QByteArray::fromBase64(lines.at(1));
    wrongAlgorithm[1] = 'X';
    // The cases are: empty text, one garbage line, the trusted part missing, a signature line cut
    // to 20 characters, an unknown algorithm, and a global signature that is not Base64.
    const QByteArray malformed[] = {
        "",
        "garbage",
        lines.mid(0, 2).join('\n'), // no trusted part
        lines.at(0) + "\n" + lines.at(1).left(20) + "\n" + lines.at(2) + "\n" + lines.at(3), // short
        lines.at(0) + "\n" + wrongAlgorithm.toBase64() + "\n" + lines.at(2) + "\n" + lines.at(3),
        lines.at(0) + "\n" + lines.at(1) + "\n" + lines.at(2) + "\n" + "@@@@",
    };
    for (const QByteArray &m : malformed) {
        QString error;
        EXPECT_FALSE(parseSignatureText(m, &error)) << m.toStdString();
        EXPECT_FALSE(error.isEmpty());
    }
}
