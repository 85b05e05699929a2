#include "url_policy.h"

namespace qvo {

OpenCheck checkExternalUrl(const QString &text) {
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (text.trimmed().isEmpty() || !url.isValid() || url.isRelative())
        return {std::nullopt, QStringLiteral("无效的地址")};
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
        if (url.host().isEmpty())
            return {std::nullopt, QStringLiteral("地址缺少主机名")};
        return {url, {}};
    }
    if (scheme == QLatin1String("mailto") || scheme == QLatin1String("tel")) {
        if (url.path().isEmpty())
            return {std::nullopt, QStringLiteral("地址不完整")};
        return {url, {}};
    }
    return {std::nullopt, QStringLiteral("不允许打开 %1 地址").arg(scheme)};
}

bool isClientUrl(const QUrl &url, const QUrl &devOrigin) {
    if (url.scheme() == QLatin1String("qvo") && url.host() == QLatin1String("app"))
        return true;
    return devOrigin.isValid() && url.scheme() == devOrigin.scheme() && url.host() == devOrigin.host() &&
           url.port() == devOrigin.port();
}

} // namespace qvo
