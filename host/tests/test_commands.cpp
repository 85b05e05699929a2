// Argument checks of the five host commands: what is accepted and what is refused.
#include "commands.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace qvo;

namespace {

// Parses one JSON value by wrapping it in brackets, since fromJson accepts only a whole document;
// that way scalars such as 42, "now" or null parse too. The word undefined is not JSON and gives
// QJsonValue::Undefined, the value a call with no argument passes.
QJsonValue json(const char *text) {
    if (std::string_view(text) == "undefined")
        return QJsonValue(QJsonValue::Undefined);
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray("[") + text + "]");
    EXPECT_TRUE(doc.isArray()) << text;
    return doc.array().at(0);
}

// Runs parseHostCommand on a command name and an argument text read through json().
std::variant<HostCommand, CommandError> parse(const char *name, const char *args) {
    return parseHostCommand(QString::fromUtf8(name), json(args));
}

} // namespace

// Well-formed calls of every command parse to the matching alternative with their fields filled.
TEST(HostCommands, AcceptsWellFormedCalls) {
    auto notify = parse("notify", R"({"title":"新会话","body":"访客 A 需要人工"})");
    ASSERT_TRUE(std::holds_alternative<HostCommand>(notify));
    const auto &n = std::get<NotifyCommand>(std::get<HostCommand>(notify));
    EXPECT_EQ(n.title, QStringLiteral("新会话"));
    EXPECT_EQ(n.body, QStringLiteral("访客 A 需要人工"));

    // Count bounds: 0 and 4294967295 (the largest uint32) pass, 3.0 is taken as the whole number
    // 3, and unknown keys are ignored.
    const struct {
        const char *args;
        std::uint32_t count;
    } counts[] = {{R"({"count":0})", 0},
                  {R"({"count":3})", 3},
                  {R"({"count":4294967295})", 4294967295u},
                  {R"({"count":3.0})", 3},
                  {R"({"count":7,"extra":"ignored"})", 7}};
    for (const auto &c : counts) {
        auto r = parse("set_tray_badge", c.args);
        ASSERT_TRUE(std::holds_alternative<HostCommand>(r)) << c.args;
        EXPECT_EQ(std::get<SetTrayBadgeCommand>(std::get<HostCommand>(r)).count, c.count) << c.args;
    }

    // Commands without arguments accept an absent value, null or an empty object alike.
    for (const char *args : {"undefined", "null", "{}"}) {
        EXPECT_TRUE(
            std::holds_alternative<HideWindowCommand>(std::get<HostCommand>(parse("hide_window", args))));
        EXPECT_TRUE(
            std::holds_alternative<DesktopEnvCommand>(std::get<HostCommand>(parse("desktop_env", args))));
        EXPECT_TRUE(std::holds_alternative<QuitCommand>(std::get<HostCommand>(parse("quit", args))));
    }
}

// Each case must be refused with a CommandError whose message names the bad field, or the command
// itself when the whole argument has the wrong shape.
TEST(HostCommands, RefusesMissingOrMistypedArguments) {
    const struct {
        const char *name;
        const char *args;
        const char *mentions; // the refused argument or command named in the message
    } cases[] = {
        {"notify", "undefined", "notify"},
        {"notify", "null", "notify"},
        {"notify", R"({"body":"b"})", "title"},
        {"notify", R"({"title":"t"})", "body"},
        {"notify", R"({"title":null,"body":"b"})", "title"},
        {"notify", R"({"title":1,"body":"b"})", "title"},
        {"notify", R"({"title":"t","body":["b"]})", "body"},
        {"notify", R"(["t","b"])", "notify"},
        {"set_tray_badge", "undefined", "set_tray_badge"},
        {"set_tray_badge", "{}", "count"},
        {"set_tray_badge", R"({"count":"3"})", "count"},
        {"set_tray_badge", R"({"count":-1})", "count"},
        {"set_tray_badge", R"({"count":3.5})", "count"},
        {"set_tray_badge", R"({"count":4294967296})", "count"},
        {"set_tray_badge", R"({"count":true})", "count"},
        {"set_tray_badge", R"({"count":1e300})", "count"},
        {"hide_window", R"("now")", "hide_window"},
        {"quit", "42", "quit"},
        {"open_file", "{}", "open_file"},
        {"", "{}", "未知命令"},
        {"NOTIFY", R"({"title":"t","body":"b"})", "NOTIFY"},
    };
    // An empty name gets the unknown-command message and names are case-sensitive, so NOTIFY is
    // refused by name.
    for (const auto &c : cases) {
        auto r = parse(c.name, c.args);
        ASSERT_TRUE(std::holds_alternative<CommandError>(r)) << c.name << " " << c.args;
        EXPECT_TRUE(std::get<CommandError>(r).message.contains(QString::fromUtf8(c.mentions)))
            << c.name << " " << c.args << " -> " << std::get<CommandError>(r).message.toStdString();
    }
}
