/*
 * Returns the program's fixed identity strings, with version and site address replaceable through
 * build definitions. desktopEnv is chosen at compile time, and aboutText is composed from the
 * product name and version.
 */
#include "app_info.h"

#ifndef QVO_SITE_URL
#define QVO_SITE_URL "https://www.quelvo.com"
#endif
#ifndef QVO_VERSION
#define QVO_VERSION "1.4.96"
#endif

namespace qvo {

QString AppInfo::productName() {
    return QStringLiteral("Quelvo智能客服管理端");
}
QString AppInfo::version() {
    return QStringLiteral(QVO_VERSION);
}
QString AppInfo::bundleId() {
    return QStringLiteral("com.quelvocloud.admin.desktop");
}
QString AppInfo::executableName() {
    return QStringLiteral("quelvo-admin");
}
QString AppInfo::packageName() {
    return QStringLiteral("quelvo-desktop");
}
QString AppInfo::startPath() {
    return QStringLiteral("/admin");
}
QString AppInfo::siteUrl() {
    return QStringLiteral(QVO_SITE_URL);
}
QString AppInfo::devServerUrl() {
    return QStringLiteral("http://localhost:5174");
}

// Any build other than macOS or Linux stops at the #error, so this returns only one of two values.
QString desktopEnv() {
#if defined(Q_OS_MACOS)
    return QStringLiteral("macos");
#elif defined(Q_OS_LINUX)
    return QStringLiteral("linux");
#else
#error "the desktop host is built for macOS and Linux only"
#endif
}

QString aboutText() {
    // Product name on the first line, version on the second after a label.
    return QStringLiteral("%1\n版本 %2").arg(AppInfo::productName(), AppInfo::version());
}

} // namespace qvo
