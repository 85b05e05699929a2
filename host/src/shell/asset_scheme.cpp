#include "asset_scheme.h"

#include "asset_table.h"
#include "trace.h"

#include <QBuffer>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

namespace qvo {

AssetScheme::AssetScheme(const AssetTable &table, QObject *parent)
    : QWebEngineUrlSchemeHandler(parent), m_table(table) {}

void AssetScheme::registerScheme() {
    QWebEngineUrlScheme scheme("qvo");
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    // Secure: local storage, the microphone and fetches to the loopback service work as on https.
    // CORS (and fetch where Qt offers the flag): module scripts, fetch() of own files, and the
    // service's CORS answers for origin qvo://app.
    // No local (file://) access: the page never needs it.
    QWebEngineUrlScheme::Flags flags = QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled;
#if QT_VERSION >= QT_VERSION_CHECK(6, 6, 0)
    flags |= QWebEngineUrlScheme::FetchApiAllowed;
#endif
    scheme.setFlags(flags);
    QWebEngineUrlScheme::registerScheme(scheme);
}

void AssetScheme::requestStarted(QWebEngineUrlRequestJob *job) {
    const QUrl url = job->requestUrl();
    if (job->requestMethod() != "GET") {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    if (url.host() != QLatin1String("app")) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    QByteArray path = url.path(QUrl::FullyDecoded).toUtf8();
    if (path.isEmpty())
        path = "/";
    const AssetEntry *entry = m_table.resolve(std::string_view(path.constData(), path.size()));
    if (!entry) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    std::optional<QByteArray> bytes = decompressAsset(*entry);
    if (!bytes) {
        job->fail(QWebEngineUrlRequestJob::RequestFailed);
        return;
    }
    trace(QStringLiteral("asset: %1 -> %2")
              .arg(QString::fromUtf8(path),
                   QString::fromUtf8(entry->path.data(), qsizetype(entry->path.size()))));
    auto *buffer = new QBuffer(job);
    buffer->setData(std::move(*bytes));
    buffer->open(QIODevice::ReadOnly);
    job->reply(contentTypeFor(entry->path), buffer);
}

} // namespace qvo
