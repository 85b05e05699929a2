#pragma once
// Reads an RFC 5322 / MIME message into what an e-mail conversation needs: the sender, subject,
// threading ids and the plain text (from text/plain, else text/html without tags), decoded from
// base64 / quoted-printable and converted from its charset to UTF-8.
#include <string>
#include <string_view>

namespace qvo::channels::mime {

struct Mail {
    std::string fromAddress;  // lower case
    std::string fromName;
    std::string subject;
    std::string messageId;    // with angle brackets, as written
    std::string inReplyTo;
    std::string references;
    std::string text;
};

Mail parse(std::string_view raw);

// RFC 2047 encoded words ("=?GBK?B?...?=") decoded to UTF-8.
std::string decodeWords(std::string_view header);
// Text in the charset converted to UTF-8 (invalid sequences dropped); UTF-8 and ASCII as they are.
std::string toUtf8(std::string_view text, std::string_view charset);

} // namespace qvo::channels::mime
