// Files and speech: uploads (visitors and agents), serving stored uploads, speech to text and
// text to speech.
#include "conversation/domain.h"
#include "conversation/upload_store.h"
#include "conversation/upload_upkeep.h"
#include "http/multipart.h"
#include "registry.h"
#include "storage/file_store.h"

#include <atomic>
#include <cctype>

namespace qvo::conversation {
namespace json = boost::json;
using http::Access;
using http::RequestContext;
using http::Verb;

namespace {

// Room for the multipart framing around a file of exactly the upload limit, so that the
// handler (not the body limit) answers a file just over it with its own message.
constexpr std::size_t kMultipartSlack = 64 * 1024;
constexpr std::size_t kSpeechUploadLimit = 10 * 1024 * 1024;

std::string percentEncode(std::string_view s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

// The body arrives in a file (streamed route), so many large uploads at once keep memory flat.
http::Response upload(RequestContext& ctx) {
    auto form = ctx.bodyFile.empty() ? http::parseMultipart(ctx.request) : http::parseMultipartFile(ctx.request, ctx.bodyFile);
    const auto* file = form.file("file");
    if (!file) http::badRequest("请选择要上传的文件");
    std::optional<std::int64_t> tenantId;
    std::optional<std::int64_t> userId;
    if (ctx.user) {
        tenantId = ctx.user->tenantId;
        userId = ctx.user->userId;
    }
    auto& db = ctx.db();
    // The conversation the file is sent in, when the page names one that exists.
    std::string conversationId;
    if (auto it = form.fields.find("session_id"); it != form.fields.end() && !it->second.empty()) {
        if (findConversationById(db, it->second)) conversationId = it->second;
    }
    // Anonymous uploads are held to hourly quotas; signed-in staff are not (an office shares one address).
    if (!ctx.user) checkUploadQuota(db, ctx.clientIp, conversationId, static_cast<std::int64_t>(file->length));
    auto stored = storeUploadPart(db, ctx.services.config.dataDir, *file, tenantId, userId);
    noteUploadOrigin(db, stored.name, ctx.clientIp, conversationId);
    return http::json(json::object{{"media_type", stored.mediaType},
                                   {"url", stored.url},
                                   {"file_name", stored.fileName},
                                   {"size", stored.size}});
}

http::Response serveUpload(RequestContext& ctx) {
    const std::string name = ctx.pathParam("name");
    auto stored = findUpload(ctx.db(), name);
    if (!stored) http::notFound("文件不存在");
    http::Response r;
    auto path = uploadPath(ctx.services.config.dataDir, name);
    std::error_code ec;
    if (!path.empty() && std::filesystem::is_regular_file(path, ec)) {
        r.file = path;
    } else if (auto kept = storage::databaseFileContent(ctx.db(), name)) {
        r.body = std::move(*kept); // admin uploads of tenants whose files live in the database
    } else {
        http::notFound("文件不存在");
    }
    r.contentType = stored->mime;
    r.header("X-Content-Type-Options", "nosniff");
    // Nothing served from here may run as a page of this origin.
    r.header("Content-Security-Policy", "default-src 'none'; media-src 'self'; img-src 'self'; sandbox");
    r.header("Cache-Control", "private, max-age=86400");
    const bool media = stored->mediaType == "image" || stored->mediaType == "audio" || stored->mediaType == "video";
    if (!media) {
        r.header("Content-Disposition", "attachment; filename=\"download." + std::string(name.substr(name.find('.') + 1)) +
                                            "\"; filename*=UTF-8''" + percentEncode(stored->fileName));
    }
    return r;
}

http::Response recognise(RequestContext& ctx, EngineState& state) {
    auto form = http::parseMultipart(ctx.request);
    const auto* file = form.file("file");
    if (!file) http::badRequest("请上传录音文件");
    if (file->data.size() > kSpeechUploadLimit) throw http::HttpError(413, "录音文件过大");
    auto result = state.recognizer->recognize(file->data, ctx.queryParam("lang").value_or("zh"));
    if (!result.ok) throw http::HttpError(result.status, result.detail);
    return http::json(json::object{{"text", result.data}});
}

bool hasCjk(std::string_view s) {
    for (size_t i = 0; i + 2 < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0xE3 && c <= 0xE9) return true; // U+3000..U+9FFF in UTF-8
    }
    return false;
}

http::Response speak(RequestContext& ctx, EngineState& state) {
    static std::atomic<int> running{0};
    const std::string text = ctx.requireString("text");
    std::string lang = ctx.optString("lang").value_or(hasCjk(text) ? "zh" : "en");
    // espeak-ng is a process per call: keep a handful at most so a burst cannot exhaust the host.
    if (running.fetch_add(1) >= 4) {
        running.fetch_sub(1);
        throw http::HttpError(429, "语音合成繁忙，请稍后再试");
    }
    providers::SpeechResult result;
    try {
        result = state.synthesizer->synthesize(text, lang == "en" ? "en" : "zh");
    } catch (...) {
        running.fetch_sub(1);
        throw;
    }
    running.fetch_sub(1);
    if (!result.ok) throw http::HttpError(result.status, result.detail);
    http::Response r;
    r.body = std::move(result.data);
    r.contentType = "audio/wav";
    r.header("Cache-Control", "no-store");
    return r;
}

} // namespace

void registerMediaRoutes(Registry& registry, const EngineStatePtr& state) {
    http::Route up{Verb::post, "/api/chat/upload", Access::open(), upload,
                   "upload a file (visitor or agent); type from content, 50 MB at most"};
    up.bodyLimit = http::kUploadBodyLimit + kMultipartSlack;
    up.streamBody = true;
    http::Route asr{Verb::post, "/api/voice/asr", Access::open(),
                    [state](RequestContext& ctx) { return recognise(ctx, *state); }, "speech to text"};
    asr.bodyLimit = kSpeechUploadLimit + kMultipartSlack;
    std::vector<http::Route> routes;
    routes.push_back(std::move(up));
    routes.push_back(std::move(asr));
    routes.push_back({Verb::get, "/api/uploads/{name}", Access::open(), serveUpload, "a stored upload"});
    routes.push_back({Verb::post, "/api/voice/tts", Access::open(),
                      [state](RequestContext& ctx) { return speak(ctx, *state); }, "text to speech (WAV)"});
    registry.addRoutes(std::move(routes));
}

} // namespace qvo::conversation
