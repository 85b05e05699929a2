/*
 * Decides what an upload is from its leading bytes, and returns its content type, media kind and
 * stored extension, or nothing when the content is not allowed. sniffFileType tries the binary
 * signatures in a fixed order and returns at the first match. The client's file name, reduced by
 * extensionOf, only chooses between formats that share a container, or decides which text types
 * are accepted. Text passes only when looksLikeText finds valid UTF-8 without stray control bytes
 * and looksLikeMarkup finds no leading tag.
 */
#include "conversation/file_sniff.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace qvo::conversation {
namespace {

// True when `prefix` is the first bytes of `s`. A head shorter than the prefix never matches.
bool startsWith(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix;
}

// Like startsWith, but at `offset`. The size check makes a head too short for the field answer
// false instead of letting substr throw when the offset passes the end.
bool at(std::string_view s, size_t offset, std::string_view what) {
    return s.size() >= offset + what.size() && s.substr(offset, what.size()) == what;
}

// Valid UTF-8 without NUL or other control bytes except tab, CR and LF.
bool looksLikeText(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            // Form feed is accepted along with tab, LF and CR; DEL below is rejected like the
            // other control bytes.
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f') return false;
            if (c == 0x7F) return false;
            ++i;
            continue;
        }
        // The lead byte gives the count of continuation bytes: 110xxxxx one, 1110xxxx two,
        // 11110xxx three. A stray continuation byte or any other lead byte gives -1 and rejects
        // the text. Example: 0xE4 masked with 0xF0 is 0xE0, so two continuation bytes must follow.
        int extra = (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
        if (extra < 0) return false;
        for (int k = 1; k <= extra; ++k) {
            // A multi-byte character cut at the end of the sniffed head is fine.
            if (i + k >= s.size()) return true;
            // Each following byte must have the form 10xxxxxx. A character cut by the end of the
            // head returns true at once, because every byte before it has already been checked.
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        }
        i += extra + 1;
    }
    return true;
}

// Text that a browser could take for markup even when told otherwise.
bool looksLikeMarkup(std::string_view s) {
    // Only the first 1024 bytes are examined, lower-cased byte by byte so that `<HTML` or
    // `<Script` match the lower-case tags.
    std::string lower;
    lower.reserve(std::min<size_t>(s.size(), 1024));
    for (size_t i = 0; i < s.size() && i < 1024; ++i) {
        lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(s[i]))));
    }
    // Skips any leading run of the listed whitespace and non-ASCII bytes, taken as a set in any
    // order. An all-blank head is not markup. Example: "  <SVG" lowers to "  <svg", p is 2, and
    // the `<svg` prefix matches.
    size_t p = lower.find_first_not_of(" \t\r\n\xEF\xBB\xBF");
    if (p == std::string::npos) return false;
    std::string_view t(lower);
    t.remove_prefix(p);
    // Only a tag at the very start counts; markup further into the text leaves it acceptable as
    // text.
    for (std::string_view tag : {"<!doctype", "<html", "<script", "<svg", "<?xml", "<head", "<body",
                                 "<iframe", "<object", "<embed"}) {
        if (startsWith(t, tag)) return true;
    }
    return false;
}

SniffedType make(std::string mime, std::string media, std::string ext) {
    return SniffedType{std::move(mime), std::move(media), std::move(ext)};
}

} // namespace

// Drops everything up to the last slash or backslash, then takes what follows the last dot,
// lower-cased. Examples: "C:\docs\Report.DOCX" gives "docx", "notes." and "README" give "", and
// ".env" gives "env".
std::string extensionOf(std::string_view fileName) {
    auto slash = fileName.find_last_of("/\\");
    if (slash != std::string_view::npos) fileName.remove_prefix(slash + 1);
    auto dot = fileName.rfind('.');
    if (dot == std::string_view::npos || dot + 1 >= fileName.size()) return "";
    std::string ext(fileName.substr(dot + 1));
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

// The first matching signature wins. Each RIFF check needs its own form tag at offset 8. A head
// that matches no binary signature falls through to the text test.
std::optional<SniffedType> sniffFileType(std::string_view h, std::string_view clientFileName) {
    const std::string ext = extensionOf(clientFileName);
    if (startsWith(h, "\x89PNG\r\n\x1A\n")) return make("image/png", "image", "png");
    if (startsWith(h, "\xFF\xD8\xFF")) return make("image/jpeg", "image", "jpg");
    if (startsWith(h, "GIF87a") || startsWith(h, "GIF89a")) return make("image/gif", "image", "gif");
    if (startsWith(h, "RIFF") && at(h, 8, "WEBP")) return make("image/webp", "image", "webp");
    // More than 14 bytes are required, so a short text that happens to begin with "BM" is tested
    // as text rather than taken for a bitmap.
    if (startsWith(h, "BM") && h.size() > 14) return make("image/bmp", "image", "bmp");
    if (startsWith(h, "RIFF") && at(h, 8, "WAVE")) return make("audio/wav", "audio", "wav");
    if (startsWith(h, "RIFF") && at(h, 8, "AVI ")) return make("video/x-msvideo", "video", "avi");
    if (startsWith(h, "OggS")) {
        if (ext == "ogv") return make("video/ogg", "video", "ogv");
        return make("audio/ogg", "audio", "ogg");
    }
    // Either a leading ID3 tag or a frame sync: a first byte of 0xFF and the top three bits of the
    // second byte set, in a head of at least three bytes.
    if (startsWith(h, "ID3") || (h.size() > 2 && static_cast<unsigned char>(h[0]) == 0xFF &&
                                 (static_cast<unsigned char>(h[1]) & 0xE0) == 0xE0)) {
        return make("audio/mpeg", "audio", "mp3");
    }
    if (startsWith(h, "fLaC")) return make("audio/flac", "audio", "flac");
    // An ftyp box at offset 4 starts the family. The brand at offset 8 picks audio, QuickTime or
    // HEIC; any other brand, or a head under 12 bytes, is served as MP4.
    if (at(h, 4, "ftyp")) {
        std::string_view brand = h.size() >= 12 ? h.substr(8, 4) : std::string_view{};
        if (brand == "M4A " || brand == "M4B ") return make("audio/mp4", "audio", "m4a");
        if (brand == "qt  ") return make("video/quicktime", "video", "mov");
        if (brand == "heic" || brand == "heix" || brand == "mif1") return make("image/heic", "image", "heic");
        return make("video/mp4", "video", "mp4");
    }
    if (startsWith(h, "\x1A\x45\xDF\xA3")) {
        if (ext == "weba") return make("audio/webm", "audio", "weba");
        return make("video/webm", "video", "webm");
    }
    if (startsWith(h, "%PDF-")) return make("application/pdf", "file", "pdf");
    // These office and package formats share the zip signature, so only the client's extension
    // tells them apart; any other name is stored as a plain zip.
    if (startsWith(h, "PK\x03\x04") || startsWith(h, "PK\x05\x06")) {
        if (ext == "docx") return make("application/vnd.openxmlformats-officedocument.wordprocessingml.document", "file", "docx");
        if (ext == "xlsx") return make("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "file", "xlsx");
        if (ext == "pptx") return make("application/vnd.openxmlformats-officedocument.presentationml.presentation", "file", "pptx");
        if (ext == "apk") return make("application/vnd.android.package-archive", "file", "apk");
        return make("application/zip", "file", "zip");
    }
    // Same container for the three legacy office formats; an unknown extension is stored as doc.
    if (startsWith(h, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")) {
        if (ext == "xls") return make("application/vnd.ms-excel", "file", "xls");
        if (ext == "ppt") return make("application/vnd.ms-powerpoint", "file", "ppt");
        return make("application/msword", "file", "doc");
    }
    if (startsWith(h, "Rar!\x1A\x07")) return make("application/vnd.rar", "file", "rar");
    if (startsWith(h, std::string_view("7z\xBC\xAF\x27\x1C", 6))) return make("application/x-7z-compressed", "file", "7z");
    if (startsWith(h, "\x1F\x8B")) return make("application/gzip", "file", "gz");
    // Only the listed extensions or no extension are accepted. Text named, say, page.html or
    // run.sh matches no branch and is refused, as is markup under any name. JSON is served without
    // a charset.
    if (!h.empty() && looksLikeText(h) && !looksLikeMarkup(h)) {
        if (ext == "csv") return make("text/csv; charset=utf-8", "file", "csv");
        if (ext == "md") return make("text/markdown; charset=utf-8", "file", "md");
        if (ext == "json") return make("application/json", "file", "json");
        if (ext == "txt" || ext == "log" || ext.empty()) return make("text/plain; charset=utf-8", "file", "txt");
    }
    // Anything not recognised above is refused.
    return std::nullopt;
}

} // namespace qvo::conversation
