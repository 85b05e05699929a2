// Options from a config file: the same names as on the command line, plus the secrets the command line
// never takes.
#include "config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace qvo {
namespace {

TEST(ConfigFile, ReadsOptionsAndSecretsAndRefusesUnknownNames) {
    auto path = std::filesystem::temp_directory_path() / ("qvo-config-" + std::to_string(::getpid()) + ".conf");
    // The file uses both `name = value` and `name value` forms, a full-line comment, a trailing
    // comment after spaces that must not reach the value, and a bare flag name.
    std::ofstream(path) << "# platform model\n"
                           "llm-base-url = https://model.example/v1\n"
                           "llm-model qwen-max\n"
                           "llm-api-key = sk-from-file   # comment\n"
                           "outbound-allow 10.0.0.0/8\n"
                           "no-access-log\n";
    Config config;
    std::string arg0 = "quelvo-service", flag = "--config", file = path.string();
    char* argv[] = {arg0.data(), flag.data(), file.data()};
    ASSERT_TRUE(parseCommandLine(3, argv, config));
    EXPECT_EQ(config.llmBaseUrl, "https://model.example/v1");
    EXPECT_EQ(config.llmModel, "qwen-max");
    EXPECT_EQ(config.llmApiKey, "sk-from-file");
    EXPECT_EQ(config.outboundAllow, std::vector<std::string>{"10.0.0.0/8"});
    EXPECT_FALSE(config.accessLog);

    // The same path is rewritten with one unknown name; parsing it must throw instead of ignoring
    // the line.
    std::ofstream(path) << "no-such-option 1\n";
    EXPECT_THROW(parseCommandLine(3, argv, config), std::invalid_argument);
    // Runs even after the throw, because EXPECT_THROW catches it.
    std::filesystem::remove(path);
}

} // namespace
} // namespace qvo
