#pragma once

#include "host_actions.h"

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <memory>

class QMenu;
class QMenuBar;
class QSystemTrayIcon;
class QWebChannel;
class QWebEngineDownloadRequest;
class QWebEngineProfile;
class QWebEngineUrlSchemeHandler;

namespace qvo {

class Bridge;
class MainWindow;
class Notifier;
class SingleInstance;
class WebPage;
namespace updater {
class Updater;
}

// Everything around the window: menus, tray `main-tray`, notifications, the opener, the bridge
// and the handlers of the desktop shell. Lives on the main thread; holds no locks.
class Shell : public QObject, public HostActions {
    Q_OBJECT
public:
    struct Options {
        QUrl startUrl;  // the client address window `main` opens on
        QUrl devOrigin; // valid in development builds: the page may also live there
        QWebEngineUrlSchemeHandler *assetScheme = nullptr; // null in development builds
    };

    Shell(Options options, SingleInstance &guard, updater::Updater *updater, QObject *parent = nullptr);
    ~Shell() override;

    // The set-up step and the window: menus, tray, bridge, then window `main` on its start address.
    // Throws std::runtime_error with a message when a step fails.
    void build();

    // Show main: show, un-minimise, focus.
    void showMain();
    // A second launch: show and focus (a minimised window stays minimised).
    void bringForward();

    // HostActions
    void notify(const QString &title, const QString &body) override;
    void hideMain() override;
    void setTrayBadge(std::uint32_t count) override;
    void quit() override;
    bool openExternal(const QUrl &url) override;
    bool relaunch() override;

private:
    void createMenuBar(QMenuBar *bar);
    QMenu *createAppMenu(QMenuBar *bar);
    QMenu *createEditMenu(QMenuBar *bar);
    QMenu *createWindowMenu(QMenuBar *bar);
    QMenu *createHelpMenu(QMenuBar *bar);
    QMenu *createTrayMenu();
    void createTray();
    void createPage();
    void onDownload(QWebEngineDownloadRequest *download);
    void openChecked(const QUrl &url);

    Options m_options;
    SingleInstance &m_guard;
    updater::Updater *m_updater;
    QIcon m_icon;
    std::unique_ptr<MainWindow> m_window;
    QWebEngineProfile *m_profile = nullptr;
    WebPage *m_page = nullptr;
    QWebChannel *m_channel = nullptr;
    Bridge *m_bridge = nullptr;
    std::unique_ptr<QMenu> m_trayMenu;
    QSystemTrayIcon *m_tray = nullptr;
    Notifier *m_notifier = nullptr;
};

// The application icon (the window's default icon and the tray icon).
QIcon applicationIcon();

} // namespace qvo
