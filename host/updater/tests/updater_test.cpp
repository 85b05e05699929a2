// The updater against a local HTTP server, with packages signed by minisign at test time.
#include "manifest.h"
#include "test_support.h"
#include "updater.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace qvo::updater;
using namespace qvo::test;

namespace {

struct CheckResult {
    std::optional<UpdateInfo> update;
    QString error;
};

struct InstallResult {
    QString error;
    QList<DownloadEvent> events;
};

// Starts a check and runs the event loop until its callback fires. If the wait times out, the test
// fails and an empty result is returned.
CheckResult runCheck(Updater &updater, int timeoutMs = 15000) {
    CheckResult result;
    bool done = false;
    updater.check(timeoutMs, [&](const std::optional<UpdateInfo> &update, const QString &error) {
        result = {update, error};
        done = true;
    });
    EXPECT_TRUE(waitFor([&] { return done; }));
    return result;
}

// Collects every download event in the order it arrives, then the final error, which is empty on
// success.
InstallResult runInstall(Updater &updater) {
    InstallResult result;
    bool done = false;
    updater.downloadAndInstall([&](const DownloadEvent &e) { result.events << e; },
                               [&](const QString &error) {
                                   result.error = error;
                                   done = true;
                               });
    EXPECT_TRUE(waitFor([&] { return done; }));
    return result;
}

// Puts the same package entry under this platform's key and under "darwin-aarch64", so the updater
// must pick its own platform. The .minisig text is stored as Base64.
QByteArray manifestJson(const QString &version, const QString &url, const QByteArray &signatureText) {
    QJsonObject entry{{"url", url}, {"signature", QString::fromLatin1(signatureText.toBase64())}};
    QJsonObject root{{"version", version},
                     {"notes", "fixes"},
                     {"pub_date", "2026-12-01T08:00:00Z"},
                     {"platforms", QJsonObject{{currentPlatformKey(), entry}, {"darwin-aarch64", entry}}}};
    return QJsonDocument(root).toJson();
}

// Adds up the Progress chunk lengths. Tests compare the sum with the package size to show that
// every byte was reported.
qint64 progressTotal(const QList<DownloadEvent> &events) {
    qint64 sum = 0;
    for (const DownloadEvent &e : events)
        if (e.kind == DownloadEvent::Kind::Progress)
            sum += e.chunkLength;
    return sum;
}

// Lists the hidden and visible names that match the updater's temporary and backup patterns. Any
// match after an install or a refusal means something was left behind.
QStringList leftovers(const QString &dir) {
    return QDir(dir).entryList({".quelvo-update-*", ".*.new-*", "*.previous"},
                               QDir::AllEntries | QDir::Hidden | QDir::System);
}

class UpdaterTest : public ::testing::Test {
protected:
    // Each test starts with one release key pair and an executable target file holding the old
    // program text that the checks compare against.
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        m_key = makeMinisignKey(m_dir, "release");
        QDir(m_dir.path()).mkpath("install");
        m_target = m_dir.filePath("install/quelvo-admin.AppImage");
        writeFile(m_target, "old program 1.4.96", true);
    }

    // Points the updater at the local server and declares the running version as 1.4.96. It uses
    // the release key unless another setting is given, and fixes the install target so none is
    // looked up at install time.
    UpdaterConfig config(const QByteArray &keySetting = {}) const {
        UpdaterConfig c;
        c.endpoint = QUrl(m_server.url("/downloads/updates/latest-admin.json"));
        c.publicKeySetting = keySetting.isEmpty() ? m_key.publicKeySetting() : keySetting;
        c.currentVersion = "1.4.96";
        c.platform = currentPlatformKey();
        c.installTarget = InstallTarget{m_target, InstallTarget::Kind::File};
        return c;
    }

    // Publishes `served` as the package, with a signature made over `signed_` by `key`.
    void publish(const QByteArray &served, const QByteArray &signedBytes, const MinisignKey &key,
                 bool legacy = false, bool chunked = false, const QString &version = "1.4.97") {
        // Each publish signs a new numbered file, so a signature from an earlier publish is never
        // reused. Because the served bytes and the signed bytes can differ, a tampered package can
        // be built.
        const QString file = m_dir.filePath("package-" + QString::number(++m_packages));
        writeFile(file, signedBytes);
        const QByteArray sig = minisignSign(key, file, legacy);
        // Both routes are replaced, so the latest publish is the one served.
        m_server.setRoute("/pkg", {200, served, chunked});
        m_server.setRoute("/downloads/updates/latest-admin.json",
                          {200, manifestJson(version, m_server.url("/pkg"), sig)});
    }

    QTemporaryDir m_dir;
    MinisignKey m_key;
    QString m_target;
    TestHttpServer m_server;
    int m_packages = 0;
};

TEST_F(UpdaterTest, GoodSignatureInstallsWithSizedProgress) {
    // "new program 1.4.97\n" is 19 bytes, so the package is 19 × 5000 = 95000 bytes.
    const QByteArray program = QByteArray("new program 1.4.97\n").repeated(5000);
    publish(program, program, m_key);
    Updater updater(config());

    const CheckResult found = runCheck(updater);
    ASSERT_TRUE(found.error.isEmpty()) << found.error.toStdString();
    ASSERT_TRUE(found.update);
    EXPECT_EQ(found.update->version, "1.4.97");
    EXPECT_EQ(found.update->toJson().value("pub_date").toString(), "2026-12-01T08:00:00Z");

    const InstallResult installed = runInstall(updater);
    ASSERT_TRUE(installed.error.isEmpty()) << installed.error.toStdString();
    // The events must include at least Started, one Progress and Finished.
    ASSERT_GE(installed.events.size(), 3);
    EXPECT_EQ(installed.events.first().kind, DownloadEvent::Kind::Started);
    EXPECT_EQ(installed.events.first().contentLength.value_or(-1), program.size());
    EXPECT_EQ(installed.events.last().kind, DownloadEvent::Kind::Finished);
    EXPECT_EQ(installed.events.first().toJson().value("contentLength").toInteger(), program.size());
    EXPECT_EQ(progressTotal(installed.events), program.size());

    EXPECT_EQ(readFile(m_target), program);
    EXPECT_TRUE(QFileInfo(m_target).permissions() & QFile::ExeOwner);
    // A successful install clears the pending update, so it cannot be installed twice.
    EXPECT_FALSE(updater.hasPendingUpdate());
    EXPECT_EQ(leftovers(m_dir.filePath("install")), QStringList{});
}

TEST_F(UpdaterTest, ChunkedDownloadWithoutLengthAndLegacySignatureInstalls) {
    const QByteArray program = QByteArray("legacy-signed program\n").repeated(3000);
    // The chunked route sends no Content-Length, so Started must carry no length and its JSON must
    // omit the key.
    publish(program, program, m_key, /*legacy=*/true, /*chunked=*/true);
    Updater updater(config());
    ASSERT_TRUE(runCheck(updater).update);

    const InstallResult installed = runInstall(updater);
    ASSERT_TRUE(installed.error.isEmpty()) << installed.error.toStdString();
    EXPECT_EQ(installed.events.first().kind, DownloadEvent::Kind::Started);
    EXPECT_FALSE(installed.events.first().contentLength.has_value());
    EXPECT_FALSE(installed.events.first().toJson().contains("contentLength"));
    EXPECT_EQ(progressTotal(installed.events), program.size());
    EXPECT_EQ(readFile(m_target), program);
}

TEST_F(UpdaterTest, UnverifiedPackagesAreNeverInstalled) {
    // This second key pair is one the configured public key does not match.
    const MinisignKey otherKey = makeMinisignKey(m_dir, "attacker");
    const QByteArray program = "genuine program 1.4.97";
    struct Case {
        const char *name;
        std::function<void()> arrange;
    };
    const Case cases[] = {
        {"tampered package", [&] { publish("tampered program 1.4.97", program, m_key); }},
        {"wrong key", [&] { publish(program, program, otherKey); }},
        {"malformed signature",
         [&] {
             publish(program, program, m_key);
             // The package stays published, but the manifest's signature is replaced by text that
             // cannot be parsed as a signature.
             QJsonObject root = QJsonDocument::fromJson(manifestJson("1.4.97", m_server.url("/pkg"),
                                                                     "untrusted comment: x\nAAAA\n"))
                                    .object();
             m_server.setRoute("/downloads/updates/latest-admin.json", {200, QJsonDocument(root).toJson()});
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        // A new Updater for each case ensures no pending update carries over from an earlier case.
        Updater updater(config());
        ASSERT_TRUE(runCheck(updater).update);
        const InstallResult result = runInstall(updater);
        EXPECT_FALSE(result.error.isEmpty());
        // All three kinds of refusal must share the "update refused" prefix.
        EXPECT_TRUE(result.error.startsWith("update refused")) << result.error.toStdString();
        EXPECT_EQ(readFile(m_target), "old program 1.4.96");
        EXPECT_TRUE(updater.hasPendingUpdate()); // the user may try again
        EXPECT_EQ(leftovers(m_dir.filePath("install")), QStringList{});
    }
}

TEST_F(UpdaterTest, MissingPublicKeyRefusesBeforeDownloading) {
    publish("p", "p", m_key);
    UpdaterConfig c = config();
    // With an empty key setting the install must stop before any request for the package, and the
    // request count of /pkg proves it.
    c.publicKeySetting.clear();
    Updater updater(c);
    ASSERT_TRUE(runCheck(updater).update);
    const InstallResult result = runInstall(updater);
    EXPECT_TRUE(result.error.contains("no update public key")) << result.error.toStdString();
    EXPECT_EQ(m_server.requestCount("/pkg"), 0);
    EXPECT_EQ(readFile(m_target), "old program 1.4.96");
}

TEST_F(UpdaterTest, CheckOutcomes) {
    struct Case {
        const char *name;
        TestHttpServer::Route manifest;
        bool expectUpdate;
        const char *errorContains; // empty: no error
    };
    // The package address points at port 1 and the signature is "x". Neither is used, because
    // these cases never install.
    const QByteArray sameVersion = manifestJson("1.4.96", "http://127.0.0.1:1/pkg", "x");
    QJsonObject other =
        QJsonDocument::fromJson(manifestJson("1.4.97", "http://127.0.0.1:1/pkg", "x")).object();
    // Only an unknown platform key is left, so the manifest is newer but has no package for this
    // platform.
    other["platforms"] = QJsonObject{{"plan9-mips", QJsonObject{}}};
    const Case cases[] = {
        {"same version", {200, sameVersion}, false, ""},
        {"older version", {200, manifestJson("1.3.0", "http://127.0.0.1:1/pkg", "x")}, false, ""},
        {"no package for this platform", {200, QJsonDocument(other).toJson()}, false, "no update package"},
        {"server error", {500, "{}"}, false, "HTTP 500"},
        {"not json", {200, "<html>"}, false, "not a JSON object"},
        {"no answer", {200, {}, false, true}, false, "timed out"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m_server.setRoute("/downloads/updates/latest-admin.json", c.manifest);
        Updater updater(config());
        // A 500 ms limit keeps the silent case short, while the other answers arrive well within
        // it.
        const CheckResult result = runCheck(updater, 500);
        EXPECT_EQ(result.update.has_value(), c.expectUpdate);
        if (*c.errorContains == '\0')
            EXPECT_TRUE(result.error.isEmpty()) << result.error.toStdString();
        else
            EXPECT_TRUE(result.error.contains(c.errorContains)) << result.error.toStdString();
        // No case leaves an update pending, not even the newer manifest that has no package for
        // this platform.
        EXPECT_FALSE(updater.hasPendingUpdate());
    }
}

TEST_F(UpdaterTest, InstallWithoutCheckFails) {
    // No check has been made, so nothing is pending and the install must fail at once.
    Updater updater(config());
    const InstallResult result = runInstall(updater);
    EXPECT_TRUE(result.error.contains("check for updates first")) << result.error.toStdString();
}

TEST_F(UpdaterTest, DirectoryTargetIsSwappedWithTheArchiveContents) {
    // The old tree holds a library that the new one lacks, so the result shows whether the folder
    // was replaced or merged.
    const QString installDir = m_dir.filePath("install/quelvo");
    QDir().mkpath(installDir + "/lib");
    writeFile(installDir + "/quelvo-admin", "old", true);
    writeFile(installDir + "/lib/old-only.so", "old lib");

    const QString source = m_dir.filePath("src/quelvo");
    QDir().mkpath(source + "/lib");
    writeFile(source + "/quelvo-admin", "new program", true);
    writeFile(source + "/lib/libnew.so", "new lib");
    const QString archive = m_dir.filePath("quelvo-1.4.97.tar.gz");
    // The archive stores its entries under a top-level "quelvo" folder, and the checks below
    // expect them to appear directly in installDir.
    runTool("tar", {"-czf", archive, "-C", m_dir.filePath("src"), "quelvo"});
    const QByteArray package = readFile(archive);
    publish(package, package, m_key);

    UpdaterConfig c = config();
    c.installTarget = InstallTarget{installDir, InstallTarget::Kind::Directory};
    Updater updater(c);
    ASSERT_TRUE(runCheck(updater).update);
    const InstallResult result = runInstall(updater);
    ASSERT_TRUE(result.error.isEmpty()) << result.error.toStdString();

    EXPECT_EQ(readFile(installDir + "/quelvo-admin"), "new program");
    EXPECT_TRUE(QFileInfo(installDir + "/quelvo-admin").permissions() & QFile::ExeOwner);
    EXPECT_EQ(readFile(installDir + "/lib/libnew.so"), "new lib");
    // The old-only library being gone shows the folder was swapped as a whole and not overlaid.
    EXPECT_FALSE(QFileInfo::exists(installDir + "/lib/old-only.so"));
    EXPECT_EQ(leftovers(m_dir.filePath("install")), QStringList{});
}

} // namespace
