#pragma once
// multipart/form-data bodies (file uploads: the file travels in the field `file`).
#include "http/types.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qvo::http {

struct FormFile {
    std::string field;
    std::string fileName;     // as sent by the client: never use it as a path
    std::string contentType;
    std::string data;         // the bytes (parsed from memory); empty for a part of a streamed body
    // A part of a streamed body stays in the body's file: bytes [offset, offset + length) of `source`,
    // with its first 4 KiB in `head` (enough to decide the file's type).
    std::filesystem::path source;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::string head;
};

struct MultipartForm {
    std::map<std::string, std::string> fields;
    std::vector<FormFile> files;
    const FormFile* file(const std::string& field = "file") const;
};

// Parses the request body. Throws HttpError 400 (Chinese detail) when it is not a well-formed
// multipart/form-data body.
MultipartForm parseMultipart(const HttpRequest& request);
// The same for a streamed body (Route::streamBody): file parts point into the body's file.
MultipartForm parseMultipartFile(const HttpRequest& request, const std::filesystem::path& body);

} // namespace qvo::http
