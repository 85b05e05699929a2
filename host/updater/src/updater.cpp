/*
 * Drives the update flow. check fetches the manifest; downloadAndInstall streams the package into
 * a temporary file beside the install target, verifies its signature and installs it; relaunch
 * restarts the program. A check that finds a newer version with a package for this platform stores
 * it as pending, and downloadAndInstall refuses to start without it. Only one download runs at a
 * time. Its Download record holds everything the asynchronous reply handlers need, and resetting
 * that record ends the download on both success and failure, releasing the temporary file.
 */
#include "updater.h"

#include "manifest.h"
#include "minisign.h"
#include "version.h"

#include "quelvo_build_config.h"

#include <QCoreApplication>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTemporaryFile>
#include <QTimer>

namespace qvo::updater {
namespace {

// The 1 MiB manifest limit is enforced both while receiving and when reading the body.
constexpr qint64 kMaxManifestBytes = 1 << 20;
// Used as a transfer timeout, so it limits a 60-second stall with no data, not the whole download.
constexpr int kDownloadStallMs = 60'000;

QNetworkRequest makeRequest(const QUrl &url) {
    QNetworkRequest request(url);
    // Redirects are followed, except from https to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    // Byte counts in progress events must be those of the file, so no transparent decompression.
    request.setRawHeader("Accept-Encoding", "identity");
    return request;
}

QString replyError(QNetworkReply *reply) {
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() == QNetworkReply::NoError && status >= 200 && status < 300)
        return {};
    // Status is 0 when no HTTP response arrived, e.g. on a DNS or TLS failure, and then the
    // reply's own error text is used.
    if (status != 0)
        return QStringLiteral("HTTP %1 from %2").arg(status).arg(reply->url().toDisplayString());
    return reply->errorString();
}

} // namespace

// Manifest and package from the last successful check that found a newer version; a failed
// download leaves it in place so the update can be retried.
struct Updater::Pending {
    Manifest manifest;
    PlatformPackage package;
};

// State of the single running download. `started` guards the one Started event, and `error` keeps
// a write failure until the finished handler reports it.
struct Updater::Download {
    QPointer<QNetworkReply> reply;
    std::unique_ptr<QTemporaryFile> file;
    InstallTarget target;
    MinisignPublicKey key;
    MinisignSignature signature;
    EventCallback onEvent;
    DoneCallback done;
    bool started = false;
    QString error;
};

UpdaterConfig UpdaterConfig::fromBuild(const QString &currentVersion) {
    UpdaterConfig config;
    const QString endpoint = qEnvironmentVariable("QVO_UPDATE_ENDPOINT");
    // A non-empty environment value overrides the built-in endpoint.
    config.endpoint = QUrl(endpoint.isEmpty() ? QString::fromUtf8(qvo::build::updateEndpoint) : endpoint);
    config.publicKeySetting = QByteArray(qvo::build::updatePublicKey);
    config.currentVersion = currentVersion;
    config.platform = currentPlatformKey();
    return config; // the install target is found when installing (it reads QVO_UPDATE_INSTALL_TARGET)
}

QJsonObject UpdateInfo::toJson() const {
    return QJsonObject{{QStringLiteral("version"), version},
                       {QStringLiteral("notes"), notes},
                       {QStringLiteral("pub_date"), pubDate}};
}

QJsonObject DownloadEvent::toJson() const {
    switch (kind) {
    case Kind::Started: {
        QJsonObject event{{QStringLiteral("event"), QStringLiteral("Started")}};
        // contentLength is included only when the server sent a positive Content-Length.
        if (contentLength)
            event.insert(QStringLiteral("contentLength"), double(*contentLength));
        return event;
    }
    case Kind::Progress:
        return QJsonObject{{QStringLiteral("event"), QStringLiteral("Progress")},
                           {QStringLiteral("chunkLength"), double(chunkLength)}};
    case Kind::Finished:
        break;
    }
    return QJsonObject{{QStringLiteral("event"), QStringLiteral("Finished")}};
}

Updater::Updater(UpdaterConfig config, QObject *parent) : QObject(parent), m_config(std::move(config)) {}

Updater::~Updater() {
    if (m_checkReply) { // no callbacks into a host that is shutting down
        m_checkReply->disconnect(this);
        // abort emits finished, so disconnecting first keeps the handlers, which use `this`, from
        // running.
        m_checkReply->abort();
    }
    if (m_download && m_download->reply) {
        m_download->reply->disconnect(this);
        m_download->reply->abort();
    }
}

bool Updater::hasPendingUpdate() const {
    return m_pending != nullptr;
}
bool Updater::isBusy() const {
    return m_download != nullptr;
}

void Updater::check(int timeoutMs, CheckCallback done) {
    if (m_checkReply) {
        done(std::nullopt, QStringLiteral("an update check is already running"));
        return;
    }
    // An empty or relative endpoint is refused before any request is made.
    if (!m_config.endpoint.isValid() || m_config.endpoint.isRelative()) {
        done(std::nullopt, QStringLiteral("no update endpoint is configured"));
        return;
    }
    QNetworkRequest request = makeRequest(m_config.endpoint);
    request.setRawHeader("Accept", "application/json");
    QNetworkReply *reply = m_network.get(request);
    m_checkReply = reply;

    // The shared flag lets the finished handler tell a timeout abort from other aborts, since both
    // end as a cancellation.
    auto timedOut = std::make_shared<bool>(false);
    // The timer's context is the reply, so the timer is dropped once the reply is deleted.
    QTimer::singleShot(timeoutMs, reply, [reply, timedOut] {
        *timedOut = true;
        reply->abort();
    });
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        // Aborts as soon as more than 1 MiB has arrived, so an oversized reply ends as an error
        // instead of being parsed.
        if (received > kMaxManifestBytes)
            reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, timedOut, done = std::move(done)] {
        reply->deleteLater();
        m_checkReply.clear();
        if (*timedOut || reply->error() == QNetworkReply::TimeoutError) {
            done(std::nullopt, QStringLiteral("update check timed out"));
            return;
        }
        const QString error = replyError(reply);
        if (!error.isEmpty()) {
            done(std::nullopt, QStringLiteral("update check failed: %1").arg(error));
            return;
        }
        QString parseError;
        const auto manifest = parseManifest(reply->read(kMaxManifestBytes), m_config.platform, &parseError);
        if (!manifest) {
            done(std::nullopt, parseError);
            return;
        }
        // When compareVersions gives zero or less, any stale pending update is dropped unless a
        // download uses it, and done receives neither info nor error.
        if (compareVersions(manifest->version, m_config.currentVersion) <= 0) {
            if (!m_download)
                m_pending.reset();
            done(std::nullopt, {});
            return;
        }
        if (!manifest->package) {
            done(std::nullopt, QStringLiteral("no update package for %1").arg(m_config.platform));
            return;
        }
        // A newer version found mid-download is reported but not stored.
        if (!m_download) // never swap the package under a running download
            m_pending = std::make_unique<Pending>(Pending{*manifest, *manifest->package});
        done(UpdateInfo{manifest->version, manifest->notes, manifest->pubDate}, {});
    });
}

void Updater::downloadAndInstall(EventCallback onEvent, DoneCallback done) {
    if (m_download) {
        done(QStringLiteral("an update is already being installed"));
        return;
    }
    if (!m_pending) {
        done(QStringLiteral("no update to install; check for updates first"));
        return;
    }
    QString error;
    // Key, signature and target are all resolved before any byte is downloaded, so a misconfigured
    // build fails at once.
    const auto key = parsePublicKeySetting(m_config.publicKeySetting, &error);
    if (!key) {
        done(QStringLiteral("update refused: %1").arg(error));
        return;
    }
    const auto signature = parseSignatureText(m_pending->package.signatureText, &error);
    if (!signature) {
        done(QStringLiteral("update refused: %1").arg(error));
        return;
    }
    // A target remembered from an earlier install in this process is reused; otherwise it is
    // detected now.
    const auto target = m_config.installTarget ? m_config.installTarget : detectInstallTarget(&error);
    if (!target) {
        done(QStringLiteral("update refused: %1").arg(error));
        return;
    }
    // Created in the target's parent directory, so installFile's rename stays on one file system.
    auto file = std::make_unique<QTemporaryFile>(stagingDirectory(*target) +
                                                 QStringLiteral("/.quelvo-update-XXXXXX"));
    if (!file->open()) {
        done(QStringLiteral("cannot write the update beside %1: %2").arg(target->path, file->errorString()));
        return;
    }

    m_download = std::make_unique<Download>();
    m_download->file = std::move(file);
    m_download->target = *target;
    m_download->key = *key;
    m_download->signature = *signature;
    m_download->onEvent = std::move(onEvent);
    m_download->done = std::move(done);

    QNetworkRequest request = makeRequest(m_pending->package.url);
    request.setTransferTimeout(kDownloadStallMs);
    QNetworkReply *reply = m_network.get(request);
    m_download->reply = reply;

    // Every event goes both to the signal, as JSON, and to the caller's callback.
    auto emitEvent = [this](const DownloadEvent &event) {
        emit downloadEvent(event.toJson());
        if (m_download && m_download->onEvent)
            m_download->onEvent(event);
    };
    // Started is sent exactly once, before the first Progress: either on the first successful
    // chunk or when the reply finishes.
    auto ensureStarted = [this, reply, emitEvent] {
        if (m_download->started)
            return;
        m_download->started = true;
        DownloadEvent started{DownloadEvent::Kind::Started, std::nullopt, 0};
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > 0)
            started.contentLength = length.toLongLong();
        emitEvent(started);
    };
    connect(reply, &QNetworkReply::readyRead, this, [this, reply, ensureStarted, emitEvent] {
        // Once a write error is recorded, further data is ignored while the abort runs its course.
        if (!m_download || !m_download->error.isEmpty())
            return;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status < 200 || status >= 300)
            return; // reported when the reply finishes
        ensureStarted();
        const QByteArray chunk = reply->readAll();
        if (chunk.isEmpty())
            return;
        // A short write records the error and aborts the reply; the finished handler then reports
        // it.
        if (m_download->file->write(chunk) != chunk.size()) {
            m_download->error =
                QStringLiteral("cannot write the update: %1").arg(m_download->file->errorString());
            reply->abort();
            return;
        }
        emitEvent(DownloadEvent{DownloadEvent::Kind::Progress, std::nullopt, chunk.size()});
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, ensureStarted, emitEvent] {
        reply->deleteLater();
        if (!m_download)
            return;
        // A recorded write error takes priority over the cancellation error that its own abort
        // produced.
        if (!m_download->error.isEmpty())
            return failDownload(m_download->error);
        const QString error = replyError(reply);
        if (!error.isEmpty())
            return failDownload(QStringLiteral("update download failed: %1").arg(error));
        ensureStarted();
        // Data that readyRead has not yet taken is written before Finished is sent.
        const QByteArray rest = reply->readAll();
        if (!rest.isEmpty()) {
            if (m_download->file->write(rest) != rest.size())
                return failDownload(QStringLiteral("cannot write the update"));
            emitEvent(DownloadEvent{DownloadEvent::Kind::Progress, std::nullopt, rest.size()});
        }
        emitEvent(DownloadEvent{DownloadEvent::Kind::Finished, std::nullopt, 0});
        // Verification and installation run synchronously inside this handler.
        finishDownload();
    });
}

void Updater::finishDownload() {
    QTemporaryFile &file = *m_download->file;
    // Flushing and closing before verification ensures the verifier reads every written byte from
    // disk.
    if (!file.flush()) {
        failDownload(QStringLiteral("cannot write the update: %1").arg(file.errorString()));
        return;
    }
    file.close();
    QString error;
    if (!verifyFile(file.fileName(), m_download->signature, m_download->key, &error)) {
        failDownload(QStringLiteral("update refused: %1").arg(error));
        return;
    }
    if (!installPackage(file.fileName(), m_download->target, &error)) {
        failDownload(QStringLiteral("update install failed: %1").arg(error));
        return;
    }
    m_pending.reset();
    // Remembered so that relaunch and later installs use the same target.
    m_config.installTarget = m_download->target;
    // done is moved out because resetting m_download destroys the record that owns it; the
    // callback runs last, after the signal.
    const DoneCallback done = std::move(m_download->done);
    m_download.reset(); // removes the package file when it was not moved into place
    emit installFinished({});
    if (done)
        done({});
}

void Updater::failDownload(const QString &error) {
    // Same ordering as finishDownload, but m_pending is kept, so downloadAndInstall can be retried
    // with the same package.
    const DoneCallback done = std::move(m_download->done);
    m_download.reset();
    emit installFinished(error);
    if (done)
        done(error);
}

bool Updater::relaunch(const QStringList &extraArguments) {
    QString error;
    const auto target = m_config.installTarget ? m_config.installTarget : detectInstallTarget(&error);
    // Without a known install target the running executable is started again as it is.
    return relaunchInstalled(target.value_or(InstallTarget{QCoreApplication::applicationDirPath(),
                                                           InstallTarget::Kind::Directory}),
                             extraArguments);
}

} // namespace qvo::updater
