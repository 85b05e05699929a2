#pragma once
// The tenant's general and chat-window settings (tenants.settings): the known keys with the rule each
// value must meet, the form each is stored in, and the form each is answered in so that the page's
// load rule reads it back as it was saved.
#include <boost/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qvo::store {
class Connection;
}

namespace qvo::settings {

using KeyValues = std::vector<std::pair<std::string, std::string>>;

// Checks every pair (only known keys, each value by its key's rule) and answers them in their stored
// form. Throws http::HttpError 400 with a message naming the key on the first bad pair.
KeyValues checkSettings(const KeyValues& pairs);

// Merges checked pairs into the tenant's stored settings, in one transaction of the caller.
void saveSettings(store::Connection& db, std::int64_t tenantId, const KeyValues& checked);

// The stored settings as GET answers them: switches as JSON booleans where the page reads "on unless
// false", the phone-capture switch as the text "1"/"0", and `company_id`.
boost::json::object answerSettings(store::Connection& db, std::int64_t tenantId);

// Whether a launcher icon or image value is acceptable: empty, a short text (an emoji), an http(s)
// address, or a file address of this service.
bool validIconValue(std::string_view value);

} // namespace qvo::settings
