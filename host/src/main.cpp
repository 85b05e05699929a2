// quelvo-admin: the desktop host. Start-up order: single-instance guard; opener, notifications,
// updater and process facilities; set-up step, handlers and host commands; then the application
// with window `main` on the client's start address, and the event loop until exit.
#include "app_info.h"
#include "asset_scheme.h"
#include "asset_table.h"
#include "instance_key.h"
#include "shell.h"
#include "single_instance.h"

#ifdef QVO_HAVE_UPDATER
#include <updater.h>
#endif

#include <QApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QTranslator>

#include <cstdio>
#include <exception>
#include <memory>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

int failStartUp(const QString &message) {
    std::fprintf(stderr, "quelvo-admin: %s\n", message.toUtf8().constData());
    if (qApp)
        QMessageBox::critical(nullptr, qvo::AppInfo::productName(),
                              QStringLiteral("程序无法启动：%1").arg(message));
    return 1;
}

QString userId() {
#ifdef Q_OS_UNIX
    return QString::number(::getuid());
#else
    return qEnvironmentVariable("USERNAME");
#endif
}

void loadQtTranslations(QApplication &app) {
    // Standard dialogs and platform menu items in Chinese, when the translations are installed.
    auto *translator = new QTranslator(&app);
    if (translator->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qt"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        app.installTranslator(translator);
}

} // namespace

int main(int argc, char **argv) {
    // The scheme must be known before the application object exists.
    qvo::AssetScheme::registerScheme();
    QCoreApplication::setOrganizationDomain(QStringLiteral("quelvocloud.com"));
    QCoreApplication::setApplicationName(qvo::AppInfo::executableName());
    QCoreApplication::setApplicationVersion(qvo::AppInfo::version());

    QApplication app(argc, argv);
    QApplication::setApplicationDisplayName(qvo::AppInfo::productName());
    QApplication::setQuitOnLastWindowClosed(false);

    // 1. Single-instance guard: a second launch brings the running window forward and ends.
    qvo::SingleInstance guard(
        qvo::instanceSocketName(qvo::AppInfo::bundleId(), qEnvironmentVariable("XDG_RUNTIME_DIR"), userId()));
    if (guard.handOverToRunning())
        return 0;
    if (!guard.listen())
        std::fprintf(stderr,
                     "quelvo-admin: the single-instance guard is not available; running without it\n");

    try {
        loadQtTranslations(app);

        // 2. Facilities: the opener and notifications belong to the shell; the updater and the
        //    process facility (relaunch, exit) are created here.
        std::unique_ptr<QObject> updaterOwner;
        qvo::updater::Updater *updater = nullptr;
#ifdef QVO_HAVE_UPDATER
        auto *u = new qvo::updater::Updater(qvo::updater::UpdaterConfig::fromBuild(qvo::AppInfo::version()));
        updaterOwner.reset(u);
        updater = u;
#endif

        // 3 and 4. Application context, set-up step, handlers and commands, window `main`.
        qvo::Shell::Options options;
#ifdef QVO_HOST_DEV_URL
        options.devOrigin = QUrl(qvo::AppInfo::devServerUrl());
        options.startUrl = QUrl(qvo::AppInfo::devServerUrl() + qvo::AppInfo::startPath());
#else
        const qvo::AssetTable &assets = qvo::embeddedAssets();
        if (!assets.find("/index.html"))
            throw std::runtime_error("程序内没有客户端页面（构建时未找到客户端构建目录）");
        auto *scheme = new qvo::AssetScheme(assets, &app);
        options.assetScheme = scheme;
        options.startUrl = QUrl(QStringLiteral("qvo://app") + qvo::AppInfo::startPath());
#endif
        qvo::Shell shell(options, guard, updater);
        QObject::connect(&guard, &qvo::SingleInstance::secondInstance, &shell, &qvo::Shell::bringForward);
        shell.build();
#if defined(Q_OS_MACOS)
        // Qt reports the Dock's re-open request as the application becoming active again.
        QObject::connect(&app, &QGuiApplication::applicationStateChanged, &shell,
                         [&shell](Qt::ApplicationState s) {
                             if (s == Qt::ApplicationActive)
                                 shell.showMain();
                         });
#endif
        return app.exec();
    } catch (const std::exception &e) {
        return failStartUp(QString::fromUtf8(e.what()));
    }
}
