// Domain verification files of WeChat-style channels: the platform asks for a small text file at the
// root of the tenant's domain. Names are checked ([A-Za-z0-9_-]+.txt), unique across the service, and
// served as plain text.
#include "channels/verify_files.h"

#include "admin/fields.h"
#include "channels/channel.h"
#include "channels/public_base.h"
#include "channels/routes.h"
#include "http/root_files.h"
#include "services.h"
#include "util/time.h"

#include <re2/re2.h>

namespace qvo::channels {
namespace json = boost::json;
using namespace qvo::http;

namespace {

// Limit in bytes on the trimmed content, matching the message add gives.
constexpr std::size_t kMaxContent = 4096;
constexpr std::int64_t kMaxFilesPerChannel = 20;

// Full match of 1 to 120 letters, digits, underscores or hyphens followed by ".txt". A dot
// anywhere else fails, so "a.b.txt" is refused.
bool validName(const std::string& name) {
    static const re2::RE2 pattern("[A-Za-z0-9_-]{1,120}\\.txt");
    return re2::RE2::FullMatch(name, pattern);
}

// Each file's url is the public base plus "/" plus its name, the path serve answers.
Response list(RequestContext& ctx) {
    auto c = requireOwnChannel(ctx);
    auto base = publicBase(ctx);
    auto st = ctx.db().prepare("SELECT id, filename FROM channel_verify_files WHERE tenant_id = ? AND channel_id = ? "
                               "ORDER BY id");
    st.bindAll(ctx.tenantId(), c.id);
    json::array items;
    while (st.step())
        items.push_back(json::object{{"id", st.int64(0)}, {"filename", st.text(1)}, {"url", base + "/" + st.text(1)}});
    return http::items(std::move(items));
}

Response add(RequestContext& ctx) {
    auto c = requireOwnChannel(ctx);
    auto name = admin::trimmed(ctx.optString("filename").value_or(""));
    if (name.empty()) badRequest("请填写文件名");
    // ".txt" is appended when missing. "MP_verify_abc" becomes "MP_verify_abc.txt", while "a.TXT"
    // becomes "a.TXT.txt" and then fails validName.
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".txt") != 0) name += ".txt";
    if (!validName(name)) badRequest("文件名只允许字母、数字、下划线、短横线，且必须以 .txt 结尾");
    auto content = admin::trimmed(ctx.optString("content").value_or(""));
    if (content.empty()) badRequest("请填写文件内容");
    if (content.size() > kMaxContent) badRequest("文件内容过长（最多 4096 字节）");
    auto& db = ctx.db();
    // The name check, the per-channel count and the insert run in one transaction, so both checks
    // hold for the row that is written.
    auto id = db.transaction([&]() -> std::int64_t {
        // The name is checked across all tenants because serve finds files by name alone.
        if (db.scalarInt("SELECT id FROM channel_verify_files WHERE filename = ?", name))
            conflict("该文件名已被使用：" + name);
        if (db.scalarInt("SELECT COUNT(*) FROM channel_verify_files WHERE channel_id = ?", c.id).value_or(0) >=
            kMaxFilesPerChannel)
            badRequest("每个渠道最多 20 个校验文件");
        return *db.scalarInt("INSERT INTO channel_verify_files (tenant_id, channel_id, filename, content, created_at) "
                             "VALUES (?, ?, ?, ?, ?) RETURNING id",
                             ctx.tenantId(), c.id, name, content, util::nowUtc());
    });
    return http::json(json::object{{"id", id}, {"filename", name}}, 201);
}

Response remove(RequestContext& ctx) {
    auto c = requireOwnChannel(ctx);
    auto fileId = ctx.pathInt("fileId");
    // The file must belong to this channel and tenant before anything is deleted.
    if (!ctx.db().scalarInt("SELECT id FROM channel_verify_files WHERE id = ? AND channel_id = ? AND tenant_id = ?",
                            fileId, c.id, ctx.tenantId()))
        notFound("校验文件不存在");
    ctx.db().exec("DELETE FROM channel_verify_files WHERE id = ? AND tenant_id = ?", fileId, ctx.tenantId());
    return ok();
}

// Registered as the site-root file handler. An invalid name is refused before any query, and an
// unknown name gives no response.
std::optional<Response> serve(Services& services, const std::string& name) {
    if (!validName(name)) return std::nullopt;
    auto db = services.db.acquire();
    auto content = db->scalarText("SELECT content FROM channel_verify_files WHERE filename = ?", name);
    if (!content) return std::nullopt;
    return raw(*content, "text/plain; charset=utf-8");
}

} // namespace

// Building the route list also installs the root file handler.
std::vector<Route> verifyFileRoutes() {
    http::setRootFileHandler(serve);
    return {
        {Verb::get, "/api/channels/{id}/verify-files", kChannelAdmins, list, "the channel's domain verification files"},
        {Verb::post, "/api/channels/{id}/verify-files", kChannelAdmins, add, "add a verification file (unique name)"},
        {Verb::delete_, "/api/channels/{id}/verify-files/{fileId}", kChannelAdmins, remove, "delete a verification file"},
    };
}

} // namespace qvo::channels
