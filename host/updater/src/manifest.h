#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

namespace qvo::updater {

// One platform's package in the update manifest.
struct PlatformPackage {
    QUrl url;
    QByteArray signatureText; // the .minisig text, decoded from the manifest's Base64
};

// The update manifest (see host/updater/README.md for the format).
struct Manifest {
    QString version;
    QString notes;
    QString pubDate;
    std::optional<PlatformPackage> package; // the entry for the requested platform, if any
};

// Parses the manifest and picks the entry of `platform` ("linux-x86_64", "darwin-aarch64", ...).
// Fails on invalid JSON, a missing version, or a malformed entry for that platform.
std::optional<Manifest> parseManifest(const QByteArray &json, const QString &platform, QString *error);

// The manifest key of the running platform, e.g. "linux-x86_64" or "darwin-aarch64".
QString currentPlatformKey();

} // namespace qvo::updater
