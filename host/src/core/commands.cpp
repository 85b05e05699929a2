/*
 * Turns a command name and its JSON arguments into a typed HostCommand, or a CommandError carrying
 * a user-facing message. notify and set_tray_badge require an object and check its fields in
 * order, returning the first failure. The three commands without arguments are recognised first,
 * so an unknown name is reported before any argument problem.
 */
#include "commands.h"

#include <QJsonObject>

#include <cmath>
#include <limits>
#include <optional>

namespace qvo {
namespace {

std::optional<CommandError> requireObject(const QString &name, const QJsonValue &args) {
    if (args.isObject())
        return std::nullopt;
    return CommandError{QStringLiteral("命令 %1 需要一个参数对象").arg(name)};
}

// Absent, null and any object, including one with fields, are all accepted, because extra
// arguments are ignored.
std::optional<CommandError> acceptNoArgs(const QString &name, const QJsonValue &args) {
    if (args.isUndefined() || args.isNull() || args.isObject())
        return std::nullopt;
    return CommandError{QStringLiteral("命令 %1 不接受这种参数").arg(name)};
}

CommandError missing(const QString &name, const char *arg) {
    return {QStringLiteral("命令 %1 缺少参数 %2").arg(name, QLatin1String(arg))};
}

CommandError mistyped(const QString &name, const char *arg, const char *expected) {
    return {QStringLiteral("命令 %1 的参数 %2 应为%3")
                .arg(name, QLatin1String(arg), QString::fromUtf8(expected))};
}

std::variant<QString, CommandError> stringArg(const QString &name, const QJsonObject &args, const char *arg) {
    const QJsonValue v = args.value(QLatin1String(arg));
    if (v.isUndefined() || v.isNull())
        return missing(name, arg);
    if (!v.isString())
        return mistyped(name, arg, "字符串");
    return v.toString();
}

std::variant<std::uint32_t, CommandError> u32Arg(const QString &name, const QJsonObject &args,
                                                 const char *arg) {
    const QJsonValue v = args.value(QLatin1String(arg));
    if (v.isUndefined() || v.isNull())
        return missing(name, arg);
    const double d = v.toDouble(-1.0);
    if (!v.isDouble() || !std::isfinite(d) || d < 0 || d > std::numeric_limits<std::uint32_t>::max() ||
        std::trunc(d) != d)
        return mistyped(name, arg, " 0 到 4294967295 之间的整数");
    return static_cast<std::uint32_t>(d);
}

} // namespace

std::variant<HostCommand, CommandError> parseHostCommand(const QString &name, const QJsonValue &args) {
    if (name == QLatin1String("notify")) {
        if (auto err = requireObject(name, args))
            return *err;
        const QJsonObject obj = args.toObject();
        // title is checked before body, so when both are missing the error names title.
        auto title = stringArg(name, obj, "title");
        if (auto *e = std::get_if<CommandError>(&title))
            return *e;
        auto body = stringArg(name, obj, "body");
        if (auto *e = std::get_if<CommandError>(&body))
            return *e;
        return HostCommand{NotifyCommand{std::get<QString>(title), std::get<QString>(body)}};
    }
    if (name == QLatin1String("set_tray_badge")) {
        if (auto err = requireObject(name, args))
            return *err;
        auto count = u32Arg(name, args.toObject(), "count");
        if (auto *e = std::get_if<CommandError>(&count))
            return *e;
        return HostCommand{SetTrayBadgeCommand{std::get<std::uint32_t>(count)}};
    }
    // An unknown name is rejected here, before its arguments are inspected.
    const bool known = name == QLatin1String("hide_window") || name == QLatin1String("desktop_env") ||
                       name == QLatin1String("quit");
    if (!known)
        return CommandError{QStringLiteral("未知命令：%1").arg(name)};
    if (auto err = acceptNoArgs(name, args))
        return *err;
    if (name == QLatin1String("hide_window"))
        return HostCommand{HideWindowCommand{}};
    if (name == QLatin1String("desktop_env"))
        return HostCommand{DesktopEnvCommand{}};
    return HostCommand{QuitCommand{}};
}

} // namespace qvo
