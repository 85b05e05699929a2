#pragma once

#include <QString>
#include <QUrl>

#include <cstdint>

namespace qvo {

// What the bridge may ask of the shell: the effects of the host commands and facilities.
class HostActions {
public:
    virtual ~HostActions() = default;
    virtual void notify(const QString &title, const QString &body) = 0;
    virtual void hideMain() = 0;
    virtual void setTrayBadge(std::uint32_t count) = 0;
    virtual void quit() = 0;
    virtual bool openExternal(const QUrl &url) = 0;
    virtual bool relaunch() = 0;
};

} // namespace qvo
