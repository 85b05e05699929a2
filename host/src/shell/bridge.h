#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QString>

namespace qvo {

class HostActions;
namespace updater {
class Updater;
}

// The one object published to the page through QWebChannel. Its public slots are everything the
// page can reach: the five host commands, the external opener, the version, relaunch and the
// updater. Its signals carry host events and updater progress to the page. Calls answer
// {ok: true, value} or {ok: false, error}; the injected script turns that into a promise.
class Bridge : public QObject {
    Q_OBJECT
public:
    Bridge(HostActions &actions, updater::Updater *updater, QObject *parent = nullptr);

    // Sends a host event to every listener of the page.
    void sendEvent(const QString &name, const QJsonValue &payload);

public slots:
    QJsonObject invoke(const QString &command, const QJsonValue &args);
    QJsonObject openExternal(const QJsonValue &url);
    QJsonObject appVersion();
    QJsonObject relaunch();
    // Asynchronous: the answer arrives as updaterSettled(requestId, …).
    void updaterCheck(int requestId, const QJsonValue &timeoutMs);
    void updaterDownloadAndInstall(int requestId);

signals:
    // {name, payload}: one object, so a null payload arrives as null.
    void hostEvent(const QJsonObject &event);
    void updaterProgress(int requestId, const QJsonObject &event);
    void updaterSettled(int requestId, const QJsonObject &answer);

private:
    HostActions &m_actions;
    updater::Updater *m_updater;
};

} // namespace qvo
