#pragma once
// multipart/form-data bodies (file uploads: the file travels in the field `file`).
#include "http/types.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qvo::http {

struct FormFile {
    std::string field;
    std::string fileName;     // as sent by the client: never use it as a path
    std::string contentType;
    std::string data;
};

struct MultipartForm {
    std::map<std::string, std::string> fields;
    std::vector<FormFile> files;
    const FormFile* file(const std::string& field = "file") const;
};

// Parses the request body. Throws HttpError 400 (Chinese detail) when it is not a well-formed
// multipart/form-data body.
MultipartForm parseMultipart(const HttpRequest& request);

} // namespace qvo::http
