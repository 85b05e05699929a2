/*
 * Assembles the desktop shell and carries out what the page asks of it. build is the set-up step:
 * icon, window, menus and tray, then profile, page, bridge and channel, and finally the start
 * address and the shown window. The Bridge reaches back through the HostActions overrides, which
 * check their pointers, so calls made before build do nothing. Addresses the page hands out pass
 * through openChecked and the URL policy, and downloads go through a save dialog. Teardown frees
 * the window, then the page, then the profile.
 */
#include "shell.h"

#include "app_info.h"
#include "bridge.h"
#include "main_window.h"
#include "notifier.h"
#include "single_instance.h"
#include "trace.h"
#include "tray_text.h"
#include "url_policy.h"
#include "web_page.h"

#ifdef QVO_HAVE_UPDATER
#include <updater.h>
#endif

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWebChannel>
#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <stdexcept>

namespace qvo {
namespace {

// This throws rather than returning an empty string, so a missing resource surfaces as a start-up
// failure through build and the catch in main.
QString readResource(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(QStringLiteral("缺少内置资源 %1").arg(path).toStdString());
    return QString::fromUtf8(file.readAll());
}

} // namespace

QIcon applicationIcon() {
    QIcon icon;
    // Three sizes let the platform pick the closest one for the window and the tray.
    for (const char *file :
         {":/icons-admin/32x32.png", ":/icons-admin/128x128.png", ":/icons-admin/128x128@2x.png"})
        icon.addFile(QString::fromLatin1(file));
    return icon;
}

Shell::Shell(Options options, SingleInstance &guard, updater::Updater *updater, QObject *parent)
    : QObject(parent), m_options(std::move(options)), m_guard(guard), m_updater(updater) {}

// The window goes first because its view shows the page. The profile is created without a Qt
// parent, so it is freed by hand here.
Shell::~Shell() {
    // The page must go before its profile.
    m_window.reset();
    delete m_page;
    delete m_profile;
}

void Shell::build() {
    m_icon = applicationIcon();
    // A null icon stops start-up through the exception that main catches and reports.
    if (m_icon.isNull())
        throw std::runtime_error("缺少程序图标");
    QApplication::setWindowIcon(m_icon);

    m_window = std::make_unique<MainWindow>();
    // Order matters: the tray needs m_icon, the Notifier made with the tray must exist before the
    // bridge can call notify, and createPage sets the page on the window's view.
    createMenuBar(m_window->menuBar());
    createTray();
    createPage();

#if defined(Q_OS_MACOS)
    applyOverlayTitleBar(m_window.get());
#endif
    // Loading starts only after the bridge script is installed, so the script runs at document
    // creation of the first page.
    m_page->load(m_options.startUrl);
    m_window->show();
}

void Shell::createPage() {
    // A named profile keeps the client's local storage (session, preferences) between runs.
    m_profile = new QWebEngineProfile(QStringLiteral("quelvo-admin"));
    // The pages come from the program itself and the service is on the network: nothing to gain
    // from a disk cache or stored cookies (the client's session lives in its local storage).
    m_profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    m_profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    if (m_options.assetScheme)
        m_profile->installUrlSchemeHandler("qvo", m_options.assetScheme);
    // Every download the page starts goes through onDownload and its save dialog.
    connect(m_profile, &QWebEngineProfile::downloadRequested, this, &Shell::onDownload);

    // WebPage receives openChecked as its callback, so any address it hands on meets the same
    // policy as Bridge::openExternal.
    m_page = new WebPage(m_profile, m_options.devOrigin, [this](const QUrl &url) { openChecked(url); });
    QWebEngineSettings *settings = m_page->settings();
    // The client may use the clipboard, but local content may reach neither file URLs nor remote
    // URLs.
    settings->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, true);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);

    m_bridge = new Bridge(*this, m_updater, this);
    m_channel = new QWebChannel(this);
    m_channel->registerObject(QStringLiteral("qvoHost"), m_bridge);
    // The object is published as qvoHost in the main world, the same world the injected script
    // runs in.
    m_page->setWebChannel(m_channel, QWebEngineScript::MainWorld);

    QWebEngineScript script;
    script.setName(QStringLiteral("qvo-desktop-bridge"));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    // The channel library and the bridge script share one function wrapper. They run at document
    // creation in the main frame only, so the host object is set up before the client's own
    // scripts run.
    script.setSourceCode(QStringLiteral("(function () {\n%1\n;\n%2\n})();")
                             .arg(readResource(QStringLiteral(":/qtwebchannel/qwebchannel.js")),
                                  readResource(QStringLiteral(":/quelvo/bridge.js"))));
    m_page->scripts().insert(script);

    m_window->view()->setPage(m_page);
}

void Shell::createTray() {
    m_trayMenu.reset(createTrayMenu());
    m_tray = new QSystemTrayIcon(m_icon, this);
    m_tray->setObjectName(QStringLiteral("main-tray"));
    m_tray->setToolTip(AppInfo::productName());
    m_tray->setContextMenu(m_trayMenu.get());
    // Only a single click (Trigger) shows the window; other activation reasons do nothing here.
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger)
            showMain();
    });
    m_tray->show();
    // The notifier keeps the tray for its fallback, so it is created after the tray.
    m_notifier = new Notifier(m_tray, m_icon, this);
    trace(QStringLiteral("tray-available: %1")
              .arg(QSystemTrayIcon::isSystemTrayAvailable() ? QStringLiteral("yes") : QStringLiteral("no")));
    trace(QStringLiteral("tray-tooltip: %1").arg(m_tray->toolTip()));
}

void Shell::showMain() {
    if (!m_window)
        return;
    m_window->show();
    // show() does not clear the minimised state, so the flag is removed by hand before raising.
    if (m_window->isMinimized())
        m_window->setWindowState(m_window->windowState() & ~Qt::WindowMinimized);
    m_window->raise();
    m_window->activateWindow();
}

void Shell::bringForward() {
    trace(QStringLiteral("second-instance"));
    // Unlike showMain, this leaves a minimised window minimised.
    if (!m_window)
        return;
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void Shell::notify(const QString &title, const QString &body) {
    trace(QStringLiteral("notify: %1 | %2").arg(title, body));
    // Failures to show are ignored: the command still succeeds.
    if (m_notifier)
        m_notifier->show(title, body);
}

void Shell::hideMain() {
    if (m_window)
        m_window->hide();
}

void Shell::setTrayBadge(std::uint32_t count) {
    if (!m_tray)
        return;
    // Only the tooltip reflects the count; the icon itself is unchanged.
    m_tray->setToolTip(trayTooltip(AppInfo::productName(), count));
    trace(QStringLiteral("tray-tooltip: %1").arg(m_tray->toolTip()));
}

void Shell::quit() {
    trace(QStringLiteral("quit"));
    // Leave the event loop after the current call has answered.
    QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
}

bool Shell::openExternal(const QUrl &url) {
    trace(QStringLiteral("open-external: %1").arg(url.toString()));
    // The result is whatever the system reports; Bridge turns false into an error answer.
    return QDesktopServices::openUrl(url);
}

// Navigations from the page arrive here with no caller to answer, so a refused address is only
// traced.
void Shell::openChecked(const QUrl &url) {
    const OpenCheck check = checkExternalUrl(url.toString());
    if (check.url)
        openExternal(*check.url);
    else
        trace(QStringLiteral("open-refused: %1").arg(url.toString()));
}

bool Shell::relaunch() {
    // Stop being the running instance first, so the new process does not hand over to this one.
    m_guard.release();
#ifdef QVO_HAVE_UPDATER
    // The updater's relaunch takes over when present; on failure the guard listens again, so later
    // launches still hand over to this process.
    if (m_updater) {
        if (m_updater->relaunch())
            return true;
        m_guard.listen();
        return false;
    }
#endif
    QStringList arguments = QCoreApplication::arguments();
    // Drops the program path and keeps the remaining arguments for the new process.
    arguments.removeFirst();
    if (!QProcess::startDetached(QCoreApplication::applicationFilePath(), arguments)) {
        m_guard.listen();
        return false;
    }
    // This process exits only after the new one has started.
    quit();
    return true;
}

void Shell::onDownload(QWebEngineDownloadRequest *download) {
    // Files the client saves (exports) go where the user chooses; the suggested name is the
    // client's fixed name, placed in the download folder.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    // The dialog is modal; an empty result means the user cancelled, and the download is cancelled
    // with it.
    const QString chosen = QFileDialog::getSaveFileName(m_window.get(), QStringLiteral("保存文件"),
                                                        QDir(folder).filePath(download->suggestedFileName()));
    if (chosen.isEmpty()) {
        download->cancel();
        return;
    }
    const QFileInfo info(chosen);
    // The chosen path is split into folder and file name, which is the form the download request
    // takes.
    download->setDownloadDirectory(info.absolutePath());
    download->setDownloadFileName(info.fileName());
    download->accept();
}

} // namespace qvo
