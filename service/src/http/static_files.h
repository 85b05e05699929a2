#pragma once
// Files from disk: the built client (with the single-page fallback) and uploaded files under the data
// directory. No request path can reach a file outside its root: "..", encoded traversal, absolute
// paths and symlinks pointing out are all refused.
#include "http/response.h"
#include "http/types.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qvo::http {

// The file for decoded path segments under root, if it is a regular file inside root.
std::optional<std::filesystem::path> resolveUnder(const std::filesystem::path& root,
                                                  const std::vector<std::string>& segments);

std::string contentTypeFor(const std::filesystem::path& file);

// A GET for the client: path, path + ".html", path + "/index.html", else "/index.html".
// Serves a precompressed ".br" or ".gz" sibling when the client accepts that coding.
Response serveStatic(const std::filesystem::path& root, const std::vector<std::string>& segments,
                     const HttpRequest& request);

// A stored upload, by its path relative to the data directory ("uploads/1/abc.png").
// Media types are shown inline; anything else is sent as an attachment. 404 when absent or unsafe.
Response serveDataFile(const std::filesystem::path& dataDir, std::string_view relativePath);

} // namespace qvo::http
