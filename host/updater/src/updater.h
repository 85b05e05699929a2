#pragma once
// The host updater facility.
//
// For the host's bridge (window.__QVO_DESKTOP__.updater):
//   qvo::updater::Updater updater(qvo::updater::UpdaterConfig::fromBuild(appVersion));
//   updater.check(timeoutMs, [](const std::optional<UpdateInfo>& update, const QString& error) {
//       error non-empty -> reject(error); update empty -> resolve(null); else resolve(update->toJson())
//   });
//   updater.downloadAndInstall(
//       [](const DownloadEvent& e) { emit the event e.toJson() to the page's onEvent },
//       [](const QString& error) { error empty -> resolve(null), else reject(error) });
//   updater.relaunch({"--relaunched"});   // after a successful install (bridge `relaunch`)
//
// Everything runs on the thread that owns the Updater (the host's main thread); callbacks are
// called on it, exactly once per call. Build settings come from the generated header
// quelvo_build_config.h (also usable by the host for the default service and web-site address).
// Environment overrides, read only when set (tests): QVO_UPDATE_ENDPOINT (manifest address),
// QVO_UPDATE_INSTALL_TARGET (file or folder to replace). The public key is never taken from the
// environment: an update is installed only when it verifies against the built-in key.

#include "installer.h"

#include <QByteArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QNetworkReply;
class QTemporaryFile;

namespace qvo::updater {

struct UpdaterConfig {
    QUrl endpoint;                              // update manifest address
    QByteArray publicKeySetting;                // Base64 of the two-line minisign public key text
    QString currentVersion;                     // e.g. "1.4.96"
    QString platform;                           // manifest platform key, e.g. "linux-x86_64"
    std::optional<InstallTarget> installTarget; // empty: found at install time

    // Build settings, with the environment overrides described above.
    static UpdaterConfig fromBuild(const QString &currentVersion);
};

// An update newer than the running version.
struct UpdateInfo {
    QString version;
    QString notes;
    QString pubDate;
    QJsonObject toJson() const; // {version, notes, pub_date}
};

// A download event in the bridge's form.
struct DownloadEvent {
    enum class Kind { Started, Progress, Finished };
    Kind kind = Kind::Started;
    std::optional<qint64> contentLength; // Started only, when the server sent it
    qint64 chunkLength = 0;              // Progress only
    QJsonObject toJson()
        const; // {event:'Started', contentLength?} | {event:'Progress', chunkLength} | {event:'Finished'}
};

class Updater : public QObject {
    Q_OBJECT
public:
    using CheckCallback = std::function<void(const std::optional<UpdateInfo> &update, const QString &error)>;
    using EventCallback = std::function<void(const DownloadEvent &event)>;
    using DoneCallback = std::function<void(const QString &error)>; // empty error: installed

    explicit Updater(UpdaterConfig config, QObject *parent = nullptr);
    ~Updater() override;

    // Fetches the manifest within timeoutMs. Answers the update when its version is newer than the
    // running one (and remembers it for downloadAndInstall), nothing when it is not, or an error.
    void check(int timeoutMs, CheckCallback done);

    // Downloads the package of the last check, verifies its minisign signature against the public
    // key and installs it. Any failure (no pending update, download, signature, install) reports
    // an error and replaces nothing; the update then stays pending for another try.
    void downloadAndInstall(EventCallback onEvent, DoneCallback done);

    bool hasPendingUpdate() const;
    bool isBusy() const;

    // Starts the updated program and quits this one (see relaunchInstalled).
    bool relaunch(const QStringList &extraArguments = {});

signals:
    void downloadEvent(const QJsonObject &event);
    void installFinished(const QString &error);

private:
    struct Pending;
    struct Download;
    void finishDownload();
    void failDownload(const QString &error);

    UpdaterConfig m_config;
    QNetworkAccessManager m_network;
    std::unique_ptr<Pending> m_pending;
    std::unique_ptr<Download> m_download;
    QPointer<QNetworkReply> m_checkReply;
};

} // namespace qvo::updater
