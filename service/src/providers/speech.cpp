/*
 * Turns text into WAV bytes by running espeak-ng as a child process, and supplies the recognizer
 * that always refuses. synthesize checks the text, starts the program with stdin and stdout on
 * pipes and stderr on /dev/null, and writes the whole text. It then reads the output under a
 * single 15-second deadline and a 32 MiB cap, killing the child when either is passed. After the
 * child is reaped, fixWavSizes rewrites the header lengths. Every failure comes back as a
 * SpeechResult carrying a status and a message, never as an exception.
 */
#include "providers/speech.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Passed to posix_spawnp so the child gets this process's environment, including the PATH used to
// find the program.
extern char** environ;

namespace qvo::providers {
namespace {

// The check comes after each append, so the loop ends on the first read that takes the total past
// 32 MiB.
constexpr size_t kMaxAudioBytes = 32 * 1024 * 1024;
constexpr auto kTimeLimit = std::chrono::seconds(15);

// Writes v little-endian into the four bytes at offset; for example 0x12345678 becomes 78 56 34
// 12. The caller must make sure offset + 4 fits in the string.
void putLe32(std::string& s, size_t offset, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[offset + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

SpeechResult failure(int status, std::string detail) {
    SpeechResult r;
    r.status = status;
    r.detail = std::move(detail);
    return r;
}

} // namespace

// Counts every byte that is not a continuation byte (10xxxxxx). For example, "你好" is 6 bytes and
// counts as 2.
size_t utf8Length(std::string_view s) {
    size_t n = 0;
    for (unsigned char c : s) {
        if ((c & 0xC0) != 0x80) ++n;
    }
    return n;
}

void fixWavSizes(std::string& wav) {
    // Anything shorter than the 44-byte canonical header, or not tagged RIFF/WAVE, is left
    // untouched.
    if (wav.size() < 44 || wav.compare(0, 4, "RIFF") != 0 || wav.compare(8, 4, "WAVE") != 0) return;
    // The RIFF size excludes the 8 bytes of "RIFF" and the size field itself, so a 1044-byte file
    // gets 1036.
    putLe32(wav, 4, static_cast<uint32_t>(wav.size() - 8));
    // Walk the chunks to the data chunk and give it the length that really follows.
    size_t pos = 12;
    while (pos + 8 <= wav.size()) {
        uint32_t len = static_cast<unsigned char>(wav[pos + 4]) | static_cast<unsigned char>(wav[pos + 5]) << 8 |
                       static_cast<unsigned char>(wav[pos + 6]) << 16 |
                       static_cast<uint32_t>(static_cast<unsigned char>(wav[pos + 7])) << 24;
        if (wav.compare(pos, 4, "data") == 0) {
            // The data length is everything from just after the data chunk's 8-byte header to the
            // end of the buffer.
            putLe32(wav, pos + 4, static_cast<uint32_t>(wav.size() - pos - 8));
            return;
        }
        // Skips the 8-byte chunk header, the body and a pad byte when the length is odd; a 17-byte
        // chunk moves pos on by 26. If no data chunk is found before the end, only the RIFF size
        // has changed.
        pos += 8 + static_cast<size_t>(len) + (len & 1);
    }
}

EspeakSynthesizer::EspeakSynthesizer(std::string program) : m_program(std::move(program)) {}

SpeechResult EspeakSynthesizer::synthesize(std::string_view text, std::string_view lang) {
    if (text.empty()) return failure(400, "朗读内容不能为空");
    // The limit counts code points, not bytes, so 500 Chinese characters (about 1500 bytes) are
    // allowed.
    if (utf8Length(text) > kMaxTextChars) return failure(400, "朗读内容过长（最多 500 字）");

    int inPipe[2];
    int outPipe[2];
    // O_CLOEXEC means the child keeps only the ends duplicated onto 0 and 1. Without it, the child
    // would also hold the write end of its own stdin and never see end of input.
    if (pipe2(inPipe, O_CLOEXEC) != 0) return failure(500, "语音合成失败");
    if (pipe2(outPipe, O_CLOEXEC) != 0) {
        close(inPipe[0]);
        close(inPipe[1]);
        return failure(500, "语音合成失败");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

    // Any lang other than "en", unknown values included, gets the Mandarin voice.
    const std::string voice = lang == "en" ? "en" : "cmn";
    // With --stdout the WAV goes to standard output; "-b 1" tells espeak-ng the input is UTF-8.
    std::vector<std::string> args = {m_program, "-v", voice, "--stdout", "-b", "1"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    int rc = posix_spawnp(&pid, m_program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes the child's ends at once, so the read loop sees end of file when the child
    // exits.
    close(inPipe[0]);
    close(outPipe[1]);
    // A failed spawn, for example when the program is not installed, is reported as 503 rather
    // than 500.
    if (rc != 0) {
        close(inPipe[1]);
        close(outPipe[0]);
        return failure(503, "语音合成服务不可用");
    }

    // The text is at most a few kilobytes, well inside a pipe's buffer, so writing it all
    // before reading cannot block on a full output pipe.
    std::string input(text);
    input.push_back('\n');
    size_t written = 0;
    while (written < input.size()) {
        ssize_t n = write(inPipe[1], input.data() + written, input.size() - written);
        if (n < 0 && errno == EINTR) continue;
        // Any other write error stops writing; the outcome is then decided by the exit status and
        // the audio read.
        if (n <= 0) break;
        written += static_cast<size_t>(n);
    }
    // Closing stdin gives the child end of input, so it can finish.
    close(inPipe[1]);

    std::string audio;
    bool tooBig = false;
    bool timedOut = false;
    const auto deadline = std::chrono::steady_clock::now() + kTimeLimit;
    char buf[65536];
    for (;;) {
        // The time left is recomputed on each pass, so 15 seconds bounds the whole read, not each
        // poll.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) { timedOut = true; break; }
        pollfd pfd{outPipe[0], POLLIN, 0};
        int pr = poll(&pfd, 1, static_cast<int>(left.count()));
        if (pr < 0 && errno == EINTR) continue;
        if (pr <= 0) { timedOut = pr == 0; break; }
        ssize_t n = read(outPipe[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        audio.append(buf, static_cast<size_t>(n));
        if (audio.size() > kMaxAudioBytes) { tooBig = true; break; }
    }
    close(outPipe[0]);
    // The child is killed only on timeout or overflow; otherwise the loop ended at end of file.
    if (timedOut || tooBig) kill(pid, SIGKILL);
    int status = 0;
    // The child is always reaped, retrying on EINTR, so no zombie is left behind.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    // Output under 44 bytes cannot hold a WAV header, so it counts as a failure even when the exit
    // status is 0.
    if (timedOut || tooBig || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || audio.size() < 44) {
        return failure(502, "语音合成失败");
    }
    fixWavSizes(audio);
    SpeechResult ok;
    ok.ok = true;
    ok.data = std::move(audio);
    return ok;
}

SpeechResult UnconfiguredRecognizer::recognize(std::string_view, std::string_view) {
    return failure(503, "语音识别服务未配置");
}

} // namespace qvo::providers
