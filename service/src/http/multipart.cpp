/*
 * Parses multipart/form-data by walking boundary delimiters through a small source interface
 * (size, find, startsWith, read) that has two implementations: a string in memory, and a file read
 * by seeking. parseForm is written once over either source; with a file it records where each file
 * part lies instead of copying it. Parts with a filename become FormFile entries, the rest become
 * plain fields, and any malformed layout throws HttpError 400.
 */
#include "http/multipart.h"

#include "http/error.h"

#include <boost/beast/core/string.hpp>

#include <algorithm>
#include <fstream>

namespace qvo::http {

namespace {
constexpr const char* kBadForm = "上传内容格式错误";

std::string trim(std::string_view s) {
    // Leading spaces and tabs are stripped; trailing ones and a trailing carriage return are
    // stripped as well.
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return std::string(s);
}

// The value of `name=` in a header such as: form-data; name="file"; filename="a.png"
std::optional<std::string> headerParam(std::string_view header, std::string_view name) {
    size_t pos = 0;
    // Only segments after a ';' are examined, so the leading value such as form-data never
    // matches; a segment without '=' ends the search with no value.
    while ((pos = header.find(';', pos)) != std::string_view::npos) {
        ++pos;
        auto rest = header.substr(pos);
        auto eq = rest.find('=');
        if (eq == std::string_view::npos)
            return std::nullopt;
        // Keys must match whole and ignoring case: looking for name, the segment filename="a.png"
        // trims to filename and is skipped.
        if (!boost::beast::iequals(trim(rest.substr(0, eq)), name))
            continue;
        auto value = rest.substr(eq + 1);
        while (!value.empty() && value.front() == ' ')
            value.remove_prefix(1);
        if (!value.empty() && value.front() == '"') {
            auto close = value.find('"', 1);
            if (close == std::string_view::npos)
                return std::nullopt;
            // A quoted value runs to the next quote with no escape handling: filename="a.png"
            // gives a.png.
            return std::string(value.substr(1, close - 1));
        }
        // An unquoted value runs to the next ';' and is trimmed.
        return trim(value.substr(0, value.find(';')));
    }
    return std::nullopt;
}
} // namespace

// Returns the first part sent under that field, as a pointer into files that stays valid while the
// form is not modified.
const FormFile* MultipartForm::file(const std::string& field) const {
    for (const auto& f : files)
        if (f.field == field)
            return &f;
    return nullptr;
}

namespace {

// The body as the parser reads it: a string in memory, or a streamed body's file read in pieces.
class StringSource {
public:
    explicit StringSource(const std::string& body) : m_body(body) {}
    std::size_t size() const { return m_body.size(); }
    std::size_t find(const std::string& pattern, std::size_t from) const { return m_body.find(pattern, from); }
    bool startsWith(std::size_t pos, std::string_view text) const { return m_body.compare(pos, text.size(), text) == 0; }
    std::string read(std::size_t pos, std::size_t n) const { return m_body.substr(pos, n); }

private:
    const std::string& m_body;
};

class FileSource {
public:
    explicit FileSource(const std::filesystem::path& path) : m_in(path, std::ios::binary) {
        if (!m_in) throw HttpError(400, kBadForm);
        m_in.seekg(0, std::ios::end);
        // The size comes from seeking to the end; every read seeks again to its own position.
        m_size = static_cast<std::size_t>(m_in.tellg());
    }
    std::size_t size() const { return m_size; }
    std::string read(std::size_t pos, std::size_t n) const {
        if (pos >= m_size) return {};
        n = std::min(n, m_size - pos);
        std::string out(n, '\0');
        // A previous short read leaves the stream at end-of-file, which would make the seek fail
        // without this reset.
        m_in.clear();
        m_in.seekg(static_cast<std::streamoff>(pos));
        m_in.read(out.data(), static_cast<std::streamsize>(n));
        // Trimmed to the bytes actually read, so reads past the end return short strings.
        out.resize(static_cast<std::size_t>(m_in.gcount()));
        return out;
    }
    bool startsWith(std::size_t pos, std::string_view text) const { return read(pos, text.size()) == text; }
    // Scans in pieces of 1 MiB that overlap by the pattern's length, so memory stays small.
    std::size_t find(const std::string& pattern, std::size_t from) const {
        constexpr std::size_t kPiece = 1 << 20;
        for (std::size_t pos = from; pos < m_size; pos += kPiece) {
            // Each piece reads pattern.size() - 1 extra bytes: with a 10-byte pattern the piece at
            // 0 covers bytes 0 to 1048584, so a match starting at 1048570 is found before the next
            // piece begins at 1048576.
            auto piece = read(pos, kPiece + pattern.size() - 1);
            auto hit = piece.find(pattern);
            if (hit != std::string::npos) return pos + hit;
            // A piece shorter than the pattern means the end of the file was reached.
            if (piece.size() < pattern.size()) break;
        }
        return std::string::npos;
    }

private:
    mutable std::ifstream m_in;
    std::size_t m_size = 0;
};

template <typename Source>
MultipartForm parseForm(const HttpRequest& request, const Source& body, const std::filesystem::path* file) {
    auto ct = request.find(beast_http::field::content_type);
    // 19 is the length of multipart/form-data, so parameters after it such as the boundary are
    // allowed.
    if (ct == request.end() || !boost::beast::iequals(std::string_view(ct->value()).substr(0, 19), "multipart/form-data"))
        throw HttpError(400, "请使用 multipart/form-data 上传文件");
    auto boundary = headerParam(ct->value(), "boundary");
    if (!boundary || boundary->empty() || boundary->size() > 200)
        throw HttpError(400, kBadForm);

    // Example: boundary XyZ gives delimiter --XyZ; every later part starts at a CRLF followed by
    // --XyZ, and --XyZ-- ends the body.
    const std::string delimiter = "--" + *boundary;
    MultipartForm form;
    // Anything before the first delimiter is skipped.
    size_t pos = body.find(delimiter, 0);
    if (pos == std::string::npos)
        throw HttpError(400, kBadForm);
    while (true) {
        pos += delimiter.size();
        // Whatever follows the closing delimiter is ignored.
        if (body.startsWith(pos, "--"))
            return form; // closing delimiter
        if (!body.startsWith(pos, "\r\n"))
            throw HttpError(400, kBadForm);
        pos += 2;
        // Part headers are short; a part whose headers do not end within 16 KiB is refused.
        const std::string headerText = body.read(pos, 16 * 1024);
        auto headersLength = headerText.find("\r\n\r\n");
        if (headersLength == std::string::npos)
            throw HttpError(400, kBadForm);
        const std::size_t headersEnd = pos + headersLength;
        std::string_view headers(headerText.data(), headersLength);
        // The part's data ends at the CRLF before the next delimiter; a body whose last part has
        // no following delimiter is refused.
        auto next = body.find("\r\n" + delimiter, headersEnd + 4);
        if (next == std::string::npos)
            throw HttpError(400, kBadForm);

        std::string disposition, contentType;
        size_t line = 0;
        // Lines are split on CRLF; the last header line has none, since headersLength stops before
        // the blank line.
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
        const std::size_t dataStart = headersEnd + 4;
        // Example: headers ending at 100 and the next CRLF-delimiter at 150 give data bytes 104 to
        // 149, length 46.
        const std::size_t dataLength = next - dataStart;
        // A part without filename is a plain field; a repeated field name keeps only the last
        // part's value.
        if (auto fileName = headerParam(disposition, "filename")) {
            FormFile part;
            part.field = *name;
            part.fileName = *fileName;
            part.contentType = contentType.empty() ? "application/octet-stream" : contentType;
            if (file) {
                part.source = *file;
                part.offset = dataStart;
                part.length = dataLength;
                // Only the offset, length and first 4 KiB are taken; the file part's bytes are
                // never loaded as a whole.
                part.head = body.read(dataStart, std::min<std::size_t>(dataLength, 4096));
            } else {
                part.data = body.read(dataStart, dataLength);
                part.length = dataLength;
            }
            form.files.push_back(std::move(part));
        } else {
            // Plain fields are small: at most 64 KiB is kept of one.
            form.fields[*name] = body.read(dataStart, std::min<std::size_t>(dataLength, 64 * 1024));
        }
        // Points at the next delimiter itself; the loop's first step then skips past it.
        pos = next + 2;
    }
}

} // namespace

MultipartForm parseMultipart(const HttpRequest& request) {
    // The source holds a reference to the request's body, which outlives the parse.
    return parseForm(request, StringSource(request.body()), nullptr);
}

MultipartForm parseMultipartFile(const HttpRequest& request, const std::filesystem::path& body) {
    // Each streamed file part stores this path as its source, so the file must stay until those
    // parts are used.
    return parseForm(request, FileSource(body), &body);
}

} // namespace qvo::http
