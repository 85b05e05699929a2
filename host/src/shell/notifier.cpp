/*
 * Routes a notification to the session bus service when D-Bus is built in and connected, and
 * otherwise to the tray. The first notification asks the service for its capabilities and caches
 * whether it reads body markup; later ones go straight to Notify. Any D-Bus error falls back to
 * the tray through serviceFailed, and showInTray drops the message when there is no tray.
 */
#include "notifier.h"

#include "app_info.h"
#include "trace.h"

#include <QSystemTrayIcon>

#ifdef QVO_HAVE_DBUS
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#endif

namespace qvo {

Notifier::Notifier(QSystemTrayIcon *tray, QIcon icon, QObject *parent)
    : QObject(parent), m_tray(tray), m_icon(std::move(icon)) {}

namespace {

#ifdef QVO_HAVE_DBUS
QDBusMessage notificationCall(const QString &method) {
    return QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"),
                                          QStringLiteral("/org/freedesktop/Notifications"),
                                          QStringLiteral("org.freedesktop.Notifications"), method);
}
#endif

} // namespace

void Notifier::show(const QString &title, const QString &body) {
#ifdef QVO_HAVE_DBUS
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        // This tests whether the answer is known, not its value. Until the first reply arrives,
        // each call asks again, so two quick first notifications send two capability queries.
        if (m_serviceReadsMarkup) {
            sendToService(title, body);
            return;
        }
        // The body is plain text from the page; a service that reads markup would take "<b>" as
        // bold, so the first notification asks which kind of service this is.
        auto *watcher = new QDBusPendingCallWatcher(
            bus.asyncCall(notificationCall(QStringLiteral("GetCapabilities"))), this);
        // title and body are captured by value because the reply arrives after show has returned.
        connect(watcher, &QDBusPendingCallWatcher::finished, this,
                [this, title, body](QDBusPendingCallWatcher *w) {
                    // The watcher is parented to the notifier and freed later, once its reply has
                    // been read.
                    w->deleteLater();
                    const QDBusPendingReply<QStringList> reply = *w;
                    if (reply.isError()) {
                        serviceFailed(reply.error().name(), title, body);
                        return;
                    }
                    // The cached flag lets every later notification skip the query.
                    m_serviceReadsMarkup = reply.value().contains(QStringLiteral("body-markup"));
                    sendToService(title, body);
                });
        return;
    }
#endif
    showInTray(title, body);
}

void Notifier::sendToService(const QString &title, const QString &body) {
#ifdef QVO_HAVE_DBUS
    // Notify(app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout).
    QDBusMessage call = notificationCall(QStringLiteral("Notify"));
    // Arguments follow Notify's order. replaces_id 0 asks for a new notification, the icon is
    // empty, there are no actions, and an expire_timeout of -1 leaves the duration to the server.
    // With markup, a body of "a < b" is sent as "a &lt; b".
    call << AppInfo::productName() << 0u << QString() << title
         << (m_serviceReadsMarkup.value_or(false) ? body.toHtmlEscaped() : body) << QStringList()
         << QVariantMap{{QStringLiteral("desktop-entry"), AppInfo::executableName()}} << -1;
    auto *watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, title, body](QDBusPendingCallWatcher *w) {
                w->deleteLater();
                const QDBusPendingReply<uint> reply = *w;
                if (reply.isError()) {
                    serviceFailed(reply.error().name(), title, body);
                    return;
                }
                trace(QStringLiteral("notify-shown: service %1").arg(reply.value()));
            });
#else
    showInTray(title, body);
#endif
}

void Notifier::serviceFailed(const QString &error, const QString &title, const QString &body) {
    trace(QStringLiteral("notify-service-failed: %1").arg(error));
    showInTray(title, body);
}

void Notifier::showInTray(const QString &title, const QString &body) {
    // m_tray is a QPointer, so a tray icon that has been deleted is seen here as null.
    if (!m_tray || !QSystemTrayIcon::isSystemTrayAvailable()) {
        trace(QStringLiteral("notify-dropped: no notification service and no tray"));
        return;
    }
    m_tray->showMessage(title, body, m_icon);
    trace(QStringLiteral("notify-shown: tray"));
}

} // namespace qvo
