/*
 * Turns the page's calls into host effects, and wraps every answer as {ok, value} or {ok, error}
 * through success and failure. invoke parses the command before anything happens, then dispatches
 * the variant to HostActions. openExternal runs the URL policy before the shell's opener. The
 * updater calls answer later through updaterSettled, tagged with the caller's requestId, with
 * updaterProgress events in between.
 */
#include "bridge.h"

#include "app_info.h"
#include "commands.h"
#include "host_actions.h"
#include "trace.h"
#include "url_policy.h"

#ifdef QVO_HAVE_UPDATER
#include <updater.h>
#endif

#include <QPointer>

#include <cmath>

namespace qvo {
namespace {

// value defaults to JSON null, so a command with no result still carries a value key.
QJsonObject success(const QJsonValue &value = QJsonValue::Null) {
    return QJsonObject{{QStringLiteral("ok"), true}, {QStringLiteral("value"), value}};
}

QJsonObject failure(const QString &message) {
    return QJsonObject{{QStringLiteral("ok"), false}, {QStringLiteral("error"), message}};
}

const QString kUpdaterMissing = QStringLiteral("更新服务不可用");

} // namespace

Bridge::Bridge(HostActions &actions, updater::Updater *updater, QObject *parent)
    : QObject(parent), m_actions(actions), m_updater(updater) {}

void Bridge::sendEvent(const QString &name, const QJsonValue &payload) {
    trace(QStringLiteral("host-event: %1").arg(name));
    emit hostEvent(QJsonObject{{QStringLiteral("name"), name}, {QStringLiteral("payload"), payload}});
}

QJsonObject Bridge::invoke(const QString &command, const QJsonValue &args) {
    auto parsed = parseHostCommand(command, args);
    // A refused parse answers with its message and never reaches HostActions; only the command
    // name is traced, not its arguments.
    if (auto *error = std::get_if<CommandError>(&parsed)) {
        trace(QStringLiteral("command-refused: %1").arg(command));
        return failure(error->message);
    }
    const HostCommand &cmd = std::get<HostCommand>(parsed);
    // One branch runs per parsed command; desktopEnv is the only one that returns a value, and the
    // others fall through to success() with null.
    if (auto *n = std::get_if<NotifyCommand>(&cmd)) {
        m_actions.notify(n->title, n->body);
    } else if (std::holds_alternative<HideWindowCommand>(cmd)) {
        m_actions.hideMain();
    } else if (auto *b = std::get_if<SetTrayBadgeCommand>(&cmd)) {
        m_actions.setTrayBadge(b->count);
    } else if (std::holds_alternative<DesktopEnvCommand>(cmd)) {
        return success(desktopEnv());
    } else if (std::holds_alternative<QuitCommand>(cmd)) {
        // Shell::quit defers the exit to the event loop, so this answer still reaches the page.
        m_actions.quit();
    }
    return success();
}

QJsonObject Bridge::openExternal(const QJsonValue &url) {
    if (!url.isString())
        return failure(QStringLiteral("地址应为字符串"));
    // The same policy that Shell::openChecked applies to navigations: a non-string or refused
    // address never reaches the opener.
    const OpenCheck check = checkExternalUrl(url.toString());
    if (!check.url) {
        trace(QStringLiteral("open-refused: %1").arg(url.toString()));
        return failure(check.error);
    }
    if (!m_actions.openExternal(*check.url))
        return failure(QStringLiteral("无法打开地址"));
    return success();
}

QJsonObject Bridge::appVersion() {
    return success(AppInfo::version());
}

QJsonObject Bridge::relaunch() {
    if (!m_actions.relaunch())
        return failure(QStringLiteral("无法重新启动程序"));
    return success();
}

void Bridge::updaterCheck(int requestId, const QJsonValue &timeoutMs) {
    // Without an updater the request is settled at once with an error, so the caller's request is
    // still answered.
    if (!m_updater) {
        emit updaterSettled(requestId, failure(kUpdaterMissing));
        return;
    }
    // A missing or null timeoutMs means 30000 ms. A finite positive number is capped, so 900000
    // becomes 600000, and 1500.7 truncates to 1500. A string, zero, a negative number or a
    // non-finite value settles with an error.
    int timeout = 30000;
    if (timeoutMs.isDouble()) {
        const double t = timeoutMs.toDouble();
        if (!std::isfinite(t) || t <= 0) {
            emit updaterSettled(requestId, failure(QStringLiteral("timeoutMs 应为正数")));
            return;
        }
        timeout = static_cast<int>(std::min(t, 600000.0));
    } else if (!timeoutMs.isUndefined() && !timeoutMs.isNull()) {
        emit updaterSettled(requestId, failure(QStringLiteral("timeoutMs 应为正数")));
        return;
    }
#ifdef QVO_HAVE_UPDATER
    // The callback can run after the bridge is deleted; the QPointer turns that case into a no-op
    // instead of an emit on a dead object.
    QPointer<Bridge> self(this);
    m_updater->check(
        timeout, [self, requestId](const std::optional<updater::UpdateInfo> &update, const QString &error) {
            if (!self)
                return;
            // A non-empty error wins; otherwise value is the update's JSON, or null when no update
            // is available.
            if (!error.isEmpty())
                emit self->updaterSettled(requestId, failure(error));
            else
                emit self->updaterSettled(requestId,
                                          success(update ? QJsonValue(update->toJson()) : QJsonValue()));
        });
#endif
}

void Bridge::updaterDownloadAndInstall(int requestId) {
    if (!m_updater) {
        emit updaterSettled(requestId, failure(kUpdaterMissing));
        return;
    }
#ifdef QVO_HAVE_UPDATER
    QPointer<Bridge> self(this);
    // Progress events carry the same requestId as the final settle, so the page can match them to
    // its pending request.
    m_updater->downloadAndInstall(
        [self, requestId](const updater::DownloadEvent &e) {
            if (self)
                emit self->updaterProgress(requestId, e.toJson());
        },
        [self, requestId](const QString &error) {
            if (self)
                emit self->updaterSettled(requestId, error.isEmpty() ? success() : failure(error));
        });
#endif
}

} // namespace qvo
