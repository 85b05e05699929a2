#pragma once

#include <QUrl>
#include <QWebEnginePage>

#include <functional>

namespace qvo {

// The client's page: keeps the main frame inside the client, hands links to other sites to the
// external opener, and grants the microphone to the client's own origin only.
class WebPage : public QWebEnginePage {
    Q_OBJECT
public:
    using Opener = std::function<void(const QUrl &)>;
    WebPage(QWebEngineProfile *profile, QUrl devOrigin, Opener opener, QObject *parent = nullptr);

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage *createWindow(WebWindowType type) override;

private:
    void onPermission(const QUrl &origin, Feature feature);

    QUrl m_devOrigin;
    Opener m_opener;
};

} // namespace qvo
