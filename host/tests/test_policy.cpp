// Small rules of the shell: tray tooltip text, which addresses the opener accepts, which
// navigations stay in the window, identity strings and the single-instance socket name.
#include "app_info.h"
#include "instance_key.h"
#include "tray_text.h"
#include "url_policy.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QTemporaryDir>

using namespace qvo;

// A queue length of 0 gives the product name alone; any other count is appended after a separator,
// the largest uint32 written out in full.
TEST(TrayTooltip, ProductNameAloneOrWithQueueLength) {
    const QString name = AppInfo::productName();
    EXPECT_EQ(trayTooltip(name, 0), QStringLiteral("Quelvo智能客服管理端"));
    EXPECT_EQ(trayTooltip(name, 3), QStringLiteral("Quelvo智能客服管理端 · 3 个排队会话"));
    EXPECT_EQ(trayTooltip(name, 4294967295u), QStringLiteral("Quelvo智能客服管理端 · 4294967295 个排队会话"));
}

// Accepted are http, https, mailto and tel addresses with content after the scheme, whatever the
// scheme's case and with surrounding spaces trimmed. Refused are other schemes, a scheme with
// nothing after it, scheme-relative or scheme-less text and the empty string.
TEST(ExternalOpener, OnlyWebMailAndPhoneAddresses) {
    const struct {
        const char *url;
        bool allowed;
    } cases[] = {
        {"https://www.quelvocloud.com/", true},
        {"http://127.0.0.1:8000/docs", true},
        {"HTTPS://Example.com/a?b=c#d", true},
        {"mailto:support@example.com", true},
        {"tel:+86-400-000-0000", true},
        {"  https://example.com  ", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"data:text/html,<b>x</b>", false},
        {"qvo://app/admin", false},
        {"ftp://example.com/x", false},
        {"smb://host/share", false},
        {"vbscript:msgbox", false},
        {"https://", false},
        {"http:/relative", false},
        {"//example.com/path", false},
        {"example.com", false},
        {"mailto:", false},
        {"tel:", false},
        {"", false},
    };
    for (const auto &c : cases) {
        const OpenCheck check = checkExternalUrl(QString::fromUtf8(c.url));
        // url is set only for accepted addresses, and every refusal must carry an error message.
        EXPECT_EQ(check.url.has_value(), c.allowed) << c.url;
        if (!c.allowed)
            EXPECT_FALSE(check.error.isEmpty()) << c.url;
    }
}

// The qvo scheme with host app is always the client; the dev server counts only when its origin is
// passed, and then only on its exact port.
TEST(Navigation, StaysInsideTheClient) {
    const QUrl noDev;
    const QUrl dev(AppInfo::devServerUrl());
    EXPECT_TRUE(isClientUrl(QUrl("qvo://app/admin/login"), noDev));
    EXPECT_FALSE(isClientUrl(QUrl("qvo://other/admin"), noDev));
    EXPECT_FALSE(isClientUrl(QUrl("http://localhost:5174/admin"), noDev));
    EXPECT_TRUE(isClientUrl(QUrl("http://localhost:5174/admin"), dev));
    EXPECT_FALSE(isClientUrl(QUrl("http://localhost:5175/admin"), dev));
    EXPECT_FALSE(isClientUrl(QUrl("https://example.com/"), dev));
}

// Pins the version and its three-number form, the desktop name per platform, the bundle
// identifier, the start path, and an about text holding product name and version.
TEST(Identity, VersionEnvironmentAndNames) {
    EXPECT_EQ(AppInfo::version(), QStringLiteral("1.4.96"));
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^\\d+\\.\\d+\\.\\d+$")).match(AppInfo::version()).hasMatch());
#if defined(Q_OS_MACOS)
    EXPECT_EQ(desktopEnv(), QStringLiteral("macos"));
#else
    EXPECT_EQ(desktopEnv(), QStringLiteral("linux"));
#endif
    EXPECT_EQ(AppInfo::bundleId(), QStringLiteral("com.quelvocloud.admin.desktop"));
    EXPECT_EQ(AppInfo::startPath(), QStringLiteral("/admin"));
    EXPECT_TRUE(aboutText().contains(AppInfo::productName()));
    EXPECT_TRUE(aboutText().contains(QStringLiteral("1.4.96")));
}

// The socket name lies inside the runtime directory when that exists, differs between user ids and
// contains the bundle identifier; a runtime directory that is missing gives the same name as none.
TEST(SingleInstanceKey, PerUserAndInRuntimeDirWhenPresent) {
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    const QString inRuntime = instanceSocketName(AppInfo::bundleId(), runtime.path(), QStringLiteral("1000"));
    EXPECT_TRUE(inRuntime.startsWith(runtime.path() + QLatin1Char('/')));
    EXPECT_TRUE(inRuntime.contains(AppInfo::bundleId()));

    const QString a = instanceSocketName(AppInfo::bundleId(), QString(), QStringLiteral("1000"));
    const QString b = instanceSocketName(AppInfo::bundleId(), QString(), QStringLiteral("1001"));
    EXPECT_NE(a, b);
    EXPECT_TRUE(a.contains(AppInfo::bundleId()));
    // A runtime directory that does not exist is not used.
    EXPECT_EQ(
        instanceSocketName(AppInfo::bundleId(), QStringLiteral("/nonexistent/run"), QStringLiteral("1000")),
        a);
}
