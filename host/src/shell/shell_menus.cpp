// Menus of the shell: the application menu bar (four submenus) and the tray menu.
#include "app_info.h"
#include "bridge.h"
#include "main_window.h"
#include "shell.h"

#include <QAction>
#include <QApplication>
#include <QJsonValue>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <stdexcept>

namespace qvo {

// Builds the four submenus in this order. Each builder returns the menu it added, so a null from
// any one stops the chain through the short-circuiting || and becomes a runtime_error; the menus
// built before it stay on the bar.
void Shell::createMenuBar(QMenuBar *bar) {
    if (!createAppMenu(bar) || !createEditMenu(bar) || !createWindowMenu(bar) || !createHelpMenu(bar))
        throw std::runtime_error("无法创建应用菜单");
}

// Holds About, Settings, a Hide item on platforms other than macOS, then Quit. The menu roles let
// Qt move About, Preferences and Quit into the platform's own application menu on macOS.
QMenu *Shell::createAppMenu(QMenuBar *bar) {
    QMenu *menu = bar->addMenu(AppInfo::productName());
    QAction *about = menu->addAction(QStringLiteral("关于 %1").arg(AppInfo::productName()));
    about->setMenuRole(QAction::AboutRole);
    // QMessageBox::about shows a modal box parented to the main window, with the product name in
    // the title and aboutText() as the body.
    connect(about, &QAction::triggered, this, [this] {
        QMessageBox::about(m_window.get(), QStringLiteral("关于 %1").arg(AppInfo::productName()),
                           aboutText());
    });
    menu->addSeparator();
    QAction *settings = menu->addAction(QStringLiteral("设置…"));
    // The object name lets the action be found by name, for example with findChild, since the
    // label alone is not a stable key.
    settings->setObjectName(QStringLiteral("settings"));
    settings->setShortcut(QKeySequence(QStringLiteral("Ctrl+,")));
    settings->setMenuRole(QAction::PreferencesRole);
    // Settings opens no native dialog: the action only sends the qvo-settings event with a null
    // payload through the bridge, and the page decides what to show.
    connect(settings, &QAction::triggered, this,
            [this] { m_bridge->sendEvent(QStringLiteral("qvo-settings"), QJsonValue::Null); });
    menu->addSeparator();
    // On macOS the platform adds "服务", "隐藏" and "隐藏其他" to the application menu itself; elsewhere
    // hiding means hiding the window.
#if !defined(Q_OS_MACOS)
    QAction *hide = menu->addAction(QStringLiteral("隐藏"));
    hide->setShortcut(QKeySequence(QStringLiteral("Ctrl+H")));
    connect(hide, &QAction::triggered, this, [this] { hideMain(); });
    menu->addSeparator();
#endif
    QAction *quitItem = menu->addAction(QStringLiteral("退出"));
    quitItem->setShortcut(QKeySequence::Quit);
    quitItem->setMenuRole(QAction::QuitRole);
    // This item and the tray menu's quit item both end in the same quit().
    connect(quitItem, &QAction::triggered, this, [this] { quit(); });
    return menu;
}

QMenu *Shell::createEditMenu(QMenuBar *bar) {
    QMenu *menu = bar->addMenu(QStringLiteral("编辑"));
    // One row of the table below; a null label marks a separator, and its key and action are then
    // ignored.
    struct Item {
        const char *label;
        QKeySequence::StandardKey key;
        QWebEnginePage::WebAction action;
    };
    const Item items[] = {
        {"撤销", QKeySequence::Undo, QWebEnginePage::Undo},
        {"重做", QKeySequence::Redo, QWebEnginePage::Redo},
        {nullptr, QKeySequence::UnknownKey, QWebEnginePage::NoWebAction},
        {"剪切", QKeySequence::Cut, QWebEnginePage::Cut},
        {"拷贝", QKeySequence::Copy, QWebEnginePage::Copy},
        {"粘贴", QKeySequence::Paste, QWebEnginePage::Paste},
        {"全选", QKeySequence::SelectAll, QWebEnginePage::SelectAll},
    };
    // Each labelled row becomes an action with the platform's standard shortcut that runs the
    // matching web action on the view's page, so editing applies to whatever the page has focused.
    for (const Item &item : items) {
        if (!item.label) {
            menu->addSeparator();
            continue;
        }
        QAction *action = menu->addAction(QString::fromUtf8(item.label));
        action->setShortcut(item.key);
        // The web action is copied into a local so the lambda captures its value rather than the
        // loop variable.
        const QWebEnginePage::WebAction web = item.action;
        connect(action, &QAction::triggered, this, [this, web] { m_window->view()->triggerPageAction(web); });
    }
    return menu;
}

QMenu *Shell::createWindowMenu(QMenuBar *bar) {
    QMenu *menu = bar->addMenu(QStringLiteral("窗口"));
    QAction *minimize = menu->addAction(QStringLiteral("最小化"));
    minimize->setShortcut(QKeySequence(QStringLiteral("Ctrl+M")));
    connect(minimize, &QAction::triggered, this, [this] { m_window->showMinimized(); });
    QAction *fullScreen = menu->addAction(QStringLiteral("进入全屏"));
    fullScreen->setShortcut(QKeySequence::FullScreen);
    connect(fullScreen, &QAction::triggered, this,
            [this] { m_window->setWindowState(m_window->windowState() ^ Qt::WindowFullScreen); });
    menu->addSeparator();
    QAction *close = menu->addAction(QStringLiteral("关闭"));
    close->setShortcut(QKeySequence::Close);
    // A close request, like the window's close button: the window hides.
    connect(close, &QAction::triggered, this, [this] { m_window->close(); });
    return menu;
}

// Both items talk to the page through bridge events; qvo-open-site carries the site address as its
// payload, so the page chooses how to open it.
QMenu *Shell::createHelpMenu(QMenuBar *bar) {
    QMenu *menu = bar->addMenu(QStringLiteral("帮助"));
    QAction *reload = menu->addAction(QStringLiteral("重新载入页面"));
    reload->setObjectName(QStringLiteral("reload"));
    reload->setShortcut(QKeySequence(QStringLiteral("Ctrl+R")));
    connect(reload, &QAction::triggered, this,
            [this] { m_bridge->sendEvent(QStringLiteral("qvo-reload"), QJsonValue::Null); });
    QAction *site = menu->addAction(QStringLiteral("访问官网"));
    site->setObjectName(QStringLiteral("help-site"));
    connect(site, &QAction::triggered, this,
            [this] { m_bridge->sendEvent(QStringLiteral("qvo-open-site"), AppInfo::siteUrl()); });
    return menu;
}

// The menu is created without a parent, so Qt's object tree never deletes it; whoever receives it
// owns it.
QMenu *Shell::createTrayMenu() {
    auto *menu = new QMenu();
    QAction *show = menu->addAction(QStringLiteral("显示主窗口"));
    show->setObjectName(QStringLiteral("show"));
    connect(show, &QAction::triggered, this, [this] { showMain(); });
    QAction *settings = menu->addAction(QStringLiteral("设置与更新"));
    settings->setObjectName(QStringLiteral("tray-settings"));
    connect(settings, &QAction::triggered, this, [this] {
        // The window is shown first so that whatever the settings event opens in the page is
        // visible.
        showMain();
        m_bridge->sendEvent(QStringLiteral("qvo-settings"), QJsonValue::Null);
    });
    QAction *quitItem = menu->addAction(QStringLiteral("退出"));
    quitItem->setObjectName(QStringLiteral("quit"));
    connect(quitItem, &QAction::triggered, this, [this] { quit(); });
    return menu;
}

} // namespace qvo
