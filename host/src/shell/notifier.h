#pragma once

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

class QSystemTrayIcon;

namespace qvo {

// Shows the `notify` command's notifications. On Linux they go to the desktop's notification
// service (org.freedesktop.Notifications on the session bus), which works with or without a tray;
// when there is no such service, or elsewhere, the tray icon shows them. A notification that
// cannot be shown is dropped quietly: the command has succeeded either way.
class Notifier : public QObject {
    Q_OBJECT
public:
    Notifier(QSystemTrayIcon *tray, QIcon icon, QObject *parent = nullptr);

    void show(const QString &title, const QString &body);

private:
    void sendToService(const QString &title, const QString &body);
    void serviceFailed(const QString &error, const QString &title, const QString &body);
    void showInTray(const QString &title, const QString &body);

    QPointer<QSystemTrayIcon> m_tray;
    QIcon m_icon;
    // Whether the notification service reads markup in the body; asked once, on the first notification.
    std::optional<bool> m_serviceReadsMarkup;
};

} // namespace qvo
