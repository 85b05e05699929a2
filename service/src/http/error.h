#pragma once
// A failure a handler wants the client to see: the status and a Chinese `detail` for the user.
#include <stdexcept>
#include <string>

namespace qvo::http {

class HttpError : public std::runtime_error {
public:
    HttpError(unsigned status, const std::string& detail) : std::runtime_error(detail), m_status(status) {}
    unsigned status() const { return m_status; }
    std::string detail() const { return what(); }

private:
    unsigned m_status;
};

[[noreturn]] inline void badRequest(const std::string& detail) { throw HttpError(400, detail); }
[[noreturn]] inline void notFound(const std::string& detail = "资源不存在") { throw HttpError(404, detail); }
[[noreturn]] inline void forbidden(const std::string& detail = "没有权限执行此操作") { throw HttpError(403, detail); }
[[noreturn]] inline void conflict(const std::string& detail) { throw HttpError(409, detail); }

// Standard texts shared by the dispatcher and handlers.
namespace detail_text {
inline constexpr const char* kUnauthorized = "登录已失效，请重新登录";
inline constexpr const char* kForbidden = "没有权限执行此操作";
inline constexpr const char* kNotFound = "接口不存在";
inline constexpr const char* kMethodNotAllowed = "请求方法不被允许";
inline constexpr const char* kBadJson = "请求体不是有效的 JSON";
inline constexpr const char* kTooLarge = "请求体过大";
inline constexpr const char* kPlatformTenant = "平台账号不属于任何租户，请以租户管理员身份登录后再操作";
inline constexpr const char* kInternal = "服务器内部错误";
} // namespace detail_text

} // namespace qvo::http
