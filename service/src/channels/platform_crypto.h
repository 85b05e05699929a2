#pragma once
// The signing and encryption schemes the messaging platforms publish for their callbacks, used both
// to check what arrives and (in tests) to act as the platform.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qvo::channels::crypto {

std::string sha1Hex(std::string_view data);
std::string hmacSha256(std::string_view key, std::string_view data); // raw 32 bytes
std::string hex(std::string_view bytes);
// Constant-time comparison of two texts of any length.
bool sameText(std::string_view a, std::string_view b);

// Official-account style: SHA1 of the sorted, concatenated parts (token, timestamp, nonce [, encrypted]).
std::string sortedSha1(std::vector<std::string> parts);

// Enterprise-messaging message encryption: AES-256-CBC with the key Base64-decoded from the 43-character
// EncodingAESKey, IV = the key's first 16 bytes, PKCS#7 padding to 32 bytes; plain text =
// 16 random bytes + 4-byte big-endian length + message + receiver id. decrypt answers the message when
// the receiver id matches, nothing otherwise.
bool validEncodingAesKey(std::string_view encodingAesKey);
std::optional<std::string> wecomDecrypt(std::string_view encodingAesKey, std::string_view base64Cipher,
                                        std::string_view receiverId);
std::string wecomEncrypt(std::string_view encodingAesKey, std::string_view message, std::string_view receiverId);

} // namespace qvo::channels::crypto
