#pragma once

#include <QString>

namespace qvo {

// The program's identity and window settings, fixed at build time and never changed at run time.
struct AppInfo {
    static QString productName(); // "Quelvo智能客服管理端": window title, first menu, tray tooltip
    static QString version();     // "1.4.96"
    static QString bundleId();    // "com.quelvocloud.admin.desktop"
    static QString executableName();
    static QString packageName();
    static QString startPath();    // the client path the main window opens on
    static QString siteUrl();      // product web-site address, a build setting
    static QString devServerUrl(); // origin of the development server used by development builds
    static constexpr int windowWidth = 1440;
    static constexpr int windowHeight = 900;
    static constexpr int minimumWidth = 1200;
    static constexpr int minimumHeight = 760;
};

// The operating-system name of this build, as the client expects it: "macos" or "linux".
QString desktopEnv();

// The text of the About panel: product name and version.
QString aboutText();

} // namespace qvo
