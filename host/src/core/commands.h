#pragma once

#include <QJsonValue>
#include <QString>

#include <cstdint>
#include <variant>

namespace qvo {

// The five host commands the client may run, each with its checked arguments.
struct NotifyCommand {
    QString title;
    QString body;
};
struct HideWindowCommand {};
struct SetTrayBadgeCommand {
    std::uint32_t count = 0;
};
struct DesktopEnvCommand {};
struct QuitCommand {};

using HostCommand =
    std::variant<NotifyCommand, HideWindowCommand, SetTrayBadgeCommand, DesktopEnvCommand, QuitCommand>;

// A command whose arguments failed the checks: the message the client's promise rejects with.
struct CommandError {
    QString message;
};

// Checks a command name and its JSON arguments. Unknown commands, a missing argument or an
// argument of the wrong type give an error; extra arguments are ignored. Commands without
// arguments accept an absent, null or object `args`.
std::variant<HostCommand, CommandError> parseHostCommand(const QString &name, const QJsonValue &args);

} // namespace qvo
