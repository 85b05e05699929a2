#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qvo::providers {

// Outcome of a speech call: audio or text on success, else a user-facing message and the
// HTTP status that fits it.
struct SpeechResult {
    bool ok = false;
    std::string data;        // WAV bytes (synthesis) or recognised text (recognition)
    int status = 0;          // HTTP status on failure
    std::string detail;      // message on failure
};

class SpeechSynthesizer {
public:
    virtual ~SpeechSynthesizer() = default;
    // lang: "zh" or "en".
    virtual SpeechResult synthesize(std::string_view text, std::string_view lang) = 0;
};

class SpeechRecognizer {
public:
    virtual ~SpeechRecognizer() = default;
    virtual SpeechResult recognize(std::string_view wav, std::string_view lang) = 0;
};

// Speaks with Debian's espeak-ng. The program is started with an argument vector (no shell)
// and the text goes in on standard input, so nothing in it is ever read as an option.
class EspeakSynthesizer final : public SpeechSynthesizer {
public:
    explicit EspeakSynthesizer(std::string program = "espeak-ng");
    SpeechResult synthesize(std::string_view text, std::string_view lang) override;

    static constexpr size_t kMaxTextChars = 500;

private:
    std::string m_program;
};

// Used when no recognition service is configured: every call answers 503 with a clear
// message, never an invented transcript.
class UnconfiguredRecognizer final : public SpeechRecognizer {
public:
    SpeechResult recognize(std::string_view wav, std::string_view lang) override;
};

// espeak-ng streams WAV to a pipe with placeholder sizes in its header; this writes the real
// RIFF and data lengths so every player accepts the file.
void fixWavSizes(std::string& wav);

// Counts UTF-8 code points.
size_t utf8Length(std::string_view s);

} // namespace qvo::providers
