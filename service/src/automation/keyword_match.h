#pragma once
// Keyword hits in a visitor's text, compared after the same normalisation the knowledge matcher
// uses (ASCII lower-cased, blanks and punctuation dropped), so "Human Agent" finds "human agent".
#include <boost/json.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace qvo::automation {

// The keywords (as given) that occur in the text, in keyword order, each once.
std::vector<std::string> keywordHits(std::string_view text, const std::vector<std::string>& keywords);

// A keyword list from a request: a JSON array of texts or one text split at "," / "，" / line breaks;
// each trimmed, empty ones dropped. Anything else is a 400 naming the field.
std::vector<std::string> keywordList(const boost::json::value* raw, std::string_view field);

// Stored form (JSON array text) and back; unreadable stored text reads as no keywords.
std::string keywordsText(const std::vector<std::string>& keywords);
std::vector<std::string> parseKeywords(std::string_view stored);
boost::json::array keywordsJson(const std::vector<std::string>& keywords);

} // namespace qvo::automation
