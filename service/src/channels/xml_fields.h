#pragma once
// Reads one field of the flat XML messages of the WeChat-style platforms:
// <xml><Name><![CDATA[value]]></Name><Count>3</Count></xml>.
#include <string>
#include <string_view>

namespace qvo::channels {

// The first element's text (CDATA unwrapped, the five XML entities decoded); empty when absent.
std::string xmlField(std::string_view xml, std::string_view name);

// Wraps text for a CDATA section (a "]]>" inside is split across two sections).
std::string cdata(std::string_view text);

} // namespace qvo::channels
