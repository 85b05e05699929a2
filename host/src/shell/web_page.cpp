#include "web_page.h"

#include "url_policy.h"

#include <QWebEngineProfile>

namespace qvo {
namespace {

// A page that never shows: it catches the first address of a window the client asks for
// (target="_blank", window.open) and passes it to the external opener.
class PopupCatcher : public QWebEnginePage {
public:
    PopupCatcher(QWebEngineProfile *profile, WebPage::Opener opener, QObject *parent)
        : QWebEnginePage(profile, parent), m_opener(std::move(opener)) {}

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType, bool) override {
        if (!m_done) {
            m_done = true;
            m_opener(url);
            deleteLater();
        }
        return false;
    }

private:
    WebPage::Opener m_opener;
    bool m_done = false;
};

} // namespace

WebPage::WebPage(QWebEngineProfile *profile, QUrl devOrigin, Opener opener, QObject *parent)
    : QWebEnginePage(profile, parent), m_devOrigin(std::move(devOrigin)), m_opener(std::move(opener)) {
    connect(this, &QWebEnginePage::featurePermissionRequested, this, &WebPage::onPermission);
}

bool WebPage::acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) {
    if (!isMainFrame || isClientUrl(url, m_devOrigin))
        return true;
    // The window shows only the client. A link to anywhere else goes to the default program
    // (the opener checks its scheme); any other navigation away is refused.
    if (type == NavigationTypeLinkClicked)
        m_opener(url);
    return false;
}

QWebEnginePage *WebPage::createWindow(WebWindowType) {
    return new PopupCatcher(profile(), m_opener, this);
}

void WebPage::onPermission(const QUrl &origin, Feature feature) {
    const bool ownOrigin = isClientUrl(origin, m_devOrigin);
    const bool granted = ownOrigin && feature == MediaAudioCapture;
    setFeaturePermission(origin, feature, granted ? PermissionGrantedByUser : PermissionDeniedByUser);
}

} // namespace qvo
