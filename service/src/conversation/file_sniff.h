#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qvo::conversation {

// What an uploaded file really is, decided from its first bytes.
struct SniffedType {
    std::string mime;       // content type it is served with
    std::string mediaType;  // "image", "video", "audio" or "file"
    std::string extension;  // extension of the stored name, without the dot
};

// Identifies the file from its content. The name the client gave is consulted only to tell
// apart formats that share one container (a .docx and a .zip are both zip archives; .txt,
// .csv and .md are all plain text). Returns nothing for a type outside the allowlist
// (HTML, SVG, scripts, executables and anything unrecognised).
std::optional<SniffedType> sniffFileType(std::string_view head, std::string_view clientFileName);

// Lower-cased extension of a file name ("" when none).
std::string extensionOf(std::string_view fileName);

} // namespace qvo::conversation
