#pragma once
// Request pieces shared by the knowledge calls.
#include "http/request_context.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qvo::knowledge {

// The body's "ids": a non-empty list of at most 1000 integers, duplicates dropped. 400 otherwise, with
// emptyDetail when the list is missing or empty.
std::vector<std::int64_t> readIdList(http::RequestContext &ctx, const std::string &emptyDetail);

// A LIKE pattern (ESCAPE '\') that finds the text anywhere, its own % _ \ taken literally.
std::string containsPattern(std::string_view text);

} // namespace qvo::knowledge
