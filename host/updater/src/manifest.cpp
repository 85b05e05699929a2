/*
 * Turns the JSON update manifest into a Manifest and builds the key that selects this machine's
 * entry. parseManifest requires a non-empty version and takes the platform entry only when its URL
 * is absolute http(s) with a host and its signature is strict Base64. A missing platform entry
 * still yields a manifest, just without a package, leaving the caller to decide.
 */
#include "manifest.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSysInfo>

namespace qvo::updater {
namespace {

void fail(QString *error, const QString &message) {
    if (error)
        *error = message;
}

} // namespace

std::optional<Manifest> parseManifest(const QByteArray &json, const QString &platform, QString *error) {
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject()) {
        fail(error, QStringLiteral("update manifest is not a JSON object"));
        return std::nullopt;
    }
    const QJsonObject root = doc.object();
    Manifest manifest;
    manifest.version = root.value(u"version").toString().trimmed();
    // Only one leading 'v' is removed, e.g. "v1.4.0" becomes "1.4.0".
    if (manifest.version.startsWith(u'v'))
        manifest.version.remove(0, 1);
    if (manifest.version.isEmpty()) {
        fail(error, QStringLiteral("update manifest has no version"));
        return std::nullopt;
    }
    manifest.notes = root.value(u"notes").toString();
    manifest.pubDate = root.value(u"pub_date").toString();

    const QJsonValue entryValue = root.value(u"platforms").toObject().value(platform);
    // An absent platform is not an error, so the version can still be compared.
    if (entryValue.isUndefined())
        return manifest;
    const QJsonObject entry = entryValue.toObject();
    const QUrl url(entry.value(u"url").toString(), QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != u"https" && url.scheme() != u"http") || url.host().isEmpty()) {
        fail(error, QStringLiteral("update manifest has no valid http(s) url for %1").arg(platform));
        return std::nullopt;
    }
    const auto signature = QByteArray::fromBase64Encoding(
        entry.value(u"signature").toString().trimmed().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // Empty or invalid Base64 both fail, so a present package always carries signature bytes.
    if (!signature || signature.decoded.isEmpty()) {
        fail(error, QStringLiteral("update manifest signature for %1 is not Base64").arg(platform));
        return std::nullopt;
    }
    manifest.package = PlatformPackage{url, signature.decoded};
    return manifest;
}

QString currentPlatformKey() {
#if defined(Q_OS_MACOS)
    const QString os = QStringLiteral("darwin");
#elif defined(Q_OS_WIN)
    const QString os = QStringLiteral("windows");
#else
    const QString os = QStringLiteral("linux");
#endif
    // Qt's names are mapped to the manifest's, e.g. an Apple silicon Mac gives "darwin-aarch64";
    // other names such as x86_64 pass through unchanged.
    QString arch = QSysInfo::currentCpuArchitecture();
    if (arch == u"arm64")
        arch = QStringLiteral("aarch64");
    else if (arch == u"i386")
        arch = QStringLiteral("i686");
    return os + u'-' + arch;
}

} // namespace qvo::updater
