// Secrets at rest: sealed with the service key, unreadable with another key or after a change, and the
// key file is private to the service's user.
#include "core/secret_box.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace qvo::core {
namespace {

std::filesystem::path freshDir(const char* name) {
    auto dir = std::filesystem::temp_directory_path() / (std::string("qvo-secret-") + name + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    return dir;
}

TEST(SecretBox, KeyFileIsCreatedPrivateAndReusedOnTheNextStart) {
    auto dir = freshDir("file");
    auto first = SecretBox::load("", dir);
    auto path = dir / "secret.key";
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    auto sealed = first.seal("sk-live-1234567890abcdef");
    EXPECT_EQ(sealed.find("sk-live"), std::string::npos);
    EXPECT_NE(first.seal("sk-live-1234567890abcdef"), sealed); // a fresh nonce each time
    auto second = SecretBox::load("", dir);
    EXPECT_EQ(second.open(sealed).value_or(""), "sk-live-1234567890abcdef");
    std::filesystem::remove_all(dir);
}

TEST(SecretBox, OtherKeysAndAlteredTextsDoNotOpen) {
    auto box = SecretBox::fromSetting(std::string(64, 'a'));
    auto other = SecretBox::fromSetting("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=");
    auto sealed = box.seal("token");
    EXPECT_FALSE(other.open(sealed));
    auto altered = sealed;
    altered[altered.size() - 3] = altered[altered.size() - 3] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(box.open(altered));
    EXPECT_FALSE(box.open("token")); // a plain text is not taken for a sealed one
    EXPECT_EQ(box.seal(""), "");
    EXPECT_EQ(box.open("").value_or("x"), "");
    EXPECT_THROW(SecretBox::fromSetting("short"), std::invalid_argument);
}

TEST(SecretBox, HintShowsAtMostTheLastFourCharactersOfALongSecret) {
    EXPECT_EQ(maskedHint(""), "");
    EXPECT_EQ(maskedHint("abc123"), "••••");
    EXPECT_EQ(maskedHint("sk-0123456789abcd"), "••••abcd");
    EXPECT_EQ(maskedHint("密钥密钥密钥密钥密钥密钥"), "••••密钥密钥");
}

} // namespace
} // namespace qvo::core
