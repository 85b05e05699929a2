#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace qvo {

// An address the external opener may hand to the default program: http and https with a host,
// mailto and tel with something after the colon. Anything else (file, javascript, data, custom
// schemes, relative or malformed addresses) is refused with a message.
struct OpenCheck {
    std::optional<QUrl> url;
    QString error;
};
OpenCheck checkExternalUrl(const QString &text);

// True when a main-frame navigation stays inside the client: the embedded origin, or the
// development server's origin when `devOrigin` is valid.
bool isClientUrl(const QUrl &url, const QUrl &devOrigin);

} // namespace qvo
