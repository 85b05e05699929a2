#include "http/multipart.h"

#include "http/error.h"

#include <boost/beast/core/string.hpp>

namespace qvo::http {

namespace {
constexpr const char* kBadForm = "上传内容格式错误";

std::string trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return std::string(s);
}

// The value of `name=` in a header such as: form-data; name="file"; filename="a.png"
std::optional<std::string> headerParam(std::string_view header, std::string_view name) {
    size_t pos = 0;
    while ((pos = header.find(';', pos)) != std::string_view::npos) {
        ++pos;
        auto rest = header.substr(pos);
        auto eq = rest.find('=');
        if (eq == std::string_view::npos)
            return std::nullopt;
        if (!boost::beast::iequals(trim(rest.substr(0, eq)), name))
            continue;
        auto value = rest.substr(eq + 1);
        while (!value.empty() && value.front() == ' ')
            value.remove_prefix(1);
        if (!value.empty() && value.front() == '"') {
            auto close = value.find('"', 1);
            if (close == std::string_view::npos)
                return std::nullopt;
            return std::string(value.substr(1, close - 1));
        }
        return trim(value.substr(0, value.find(';')));
    }
    return std::nullopt;
}
} // namespace

const FormFile* MultipartForm::file(const std::string& field) const {
    for (const auto& f : files)
        if (f.field == field)
            return &f;
    return nullptr;
}

MultipartForm parseMultipart(const HttpRequest& request) {
    auto ct = request.find(beast_http::field::content_type);
    if (ct == request.end() || !boost::beast::iequals(std::string_view(ct->value()).substr(0, 19), "multipart/form-data"))
        throw HttpError(400, "请使用 multipart/form-data 上传文件");
    auto boundary = headerParam(ct->value(), "boundary");
    if (!boundary || boundary->empty() || boundary->size() > 200)
        throw HttpError(400, kBadForm);

    const std::string& body = request.body();
    const std::string delimiter = "--" + *boundary;
    MultipartForm form;
    size_t pos = body.find(delimiter);
    if (pos == std::string::npos)
        throw HttpError(400, kBadForm);
    while (true) {
        pos += delimiter.size();
        if (body.compare(pos, 2, "--") == 0)
            return form; // closing delimiter
        if (body.compare(pos, 2, "\r\n") != 0)
            throw HttpError(400, kBadForm);
        pos += 2;
        auto headersEnd = body.find("\r\n\r\n", pos);
        if (headersEnd == std::string::npos)
            throw HttpError(400, kBadForm);
        std::string_view headers(body.data() + pos, headersEnd - pos);
        auto next = body.find("\r\n" + delimiter, headersEnd + 4);
        if (next == std::string::npos)
            throw HttpError(400, kBadForm);

        std::string disposition, contentType;
        size_t line = 0;
        while (line <= headers.size()) {
            auto end = headers.find("\r\n", line);
            auto text = headers.substr(line, end == std::string_view::npos ? std::string_view::npos : end - line);
            auto colon = text.find(':');
            if (colon != std::string_view::npos) {
                auto name = trim(text.substr(0, colon));
                if (boost::beast::iequals(name, "Content-Disposition"))
                    disposition = trim(text.substr(colon + 1));
                else if (boost::beast::iequals(name, "Content-Type"))
                    contentType = trim(text.substr(colon + 1));
            }
            if (end == std::string_view::npos)
                break;
            line = end + 2;
        }
        auto name = headerParam(disposition, "name");
        if (!name)
            throw HttpError(400, kBadForm);
        std::string data = body.substr(headersEnd + 4, next - (headersEnd + 4));
        if (auto fileName = headerParam(disposition, "filename"))
            form.files.push_back({*name, *fileName, contentType.empty() ? "application/octet-stream" : contentType,
                                  std::move(data)});
        else
            form.fields[*name] = std::move(data);
        pos = next + 2;
    }
}

} // namespace qvo::http
