/*
 * Turns uploaded table bytes into rows of text cells. CSV bytes go through csvTextOf, which keeps
 * UTF-8 as it is and otherwise converts from GB18030 with iconv. parseCsv then splits the text
 * with a small quote-aware state machine. XLSX bytes go through unzip, which walks the zip central
 * directory and inflates only parts under xl/ with zlib. readXlsx then picks a worksheet, loads
 * the shared string table and scans rows and cells with plain string searches, using textsIn,
 * unescapeXml and attr to pull out text and attributes.
 */
#include "crm/table_reader.h"

#include <iconv.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <stdexcept>

namespace qvo::crm {

namespace {

// Upper limit on a part's declared uncompressed size. A larger xl/ part is skipped, so the output
// buffer allocated for one part never exceeds 64 MiB.
constexpr std::size_t kMaxPartBytes = 64 * 1024 * 1024;

// Reads a little-endian 32-bit field, the byte order zip uses; bytes 50 4B 05 06 give 0x06054b50.
// It throws on a read past the end, so every offset taken from the archive is bounds-checked here.
std::uint32_t le32(std::string_view b, std::size_t at) {
    if (at + 4 > b.size()) throw std::runtime_error("truncated zip");
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}
// The 16-bit form of le32, with the same bounds check.
std::uint16_t le16(std::string_view b, std::size_t at) {
    if (at + 2 > b.size()) throw std::runtime_error("truncated zip");
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}

// The parts of a zip archive by name (stored or deflated entries), read through the central directory.
std::map<std::string, std::string> unzip(std::string_view zip) {
    // The end-of-central-directory record is 22 bytes plus a comment of up to 65535 bytes. The
    // search therefore runs backward from 22 bytes before the end and stops once that window is
    // passed.
    std::size_t eocd = std::string_view::npos;
    for (std::size_t i = zip.size() >= 22 ? zip.size() - 22 : 0;; --i) {
        if (le32(zip, i) == 0x06054b50) {
            eocd = i;
            break;
        }
        if (i == 0 || zip.size() - i > 22 + 65535) break;
    }
    if (eocd == std::string_view::npos) throw std::runtime_error("not a zip archive");
    // Offset 10 of the end record holds the total entry count, and offset 16 holds where the
    // central directory starts.
    const std::size_t entries = le16(zip, eocd + 10);
    std::size_t at = le32(zip, eocd + 16);
    std::map<std::string, std::string> parts;
    for (std::size_t n = 0; n < entries; ++n) {
        // Each central directory header must begin with its signature; anything else means the
        // count or the offset points to the wrong place.
        if (le32(zip, at) != 0x02014b50) throw std::runtime_error("bad zip directory");
        // Central header layout: the method is at 10, the compressed size at 20, the uncompressed
        // size at 24, the name, extra and comment lengths at 28, 30 and 32, and the local header
        // offset at 42.
        const auto method = le16(zip, at + 10);
        const std::size_t compressed = le32(zip, at + 20), size = le32(zip, at + 24);
        const std::size_t nameLen = le16(zip, at + 28), extraLen = le16(zip, at + 30), commentLen = le16(zip, at + 32);
        const std::size_t local = le32(zip, at + 42);
        if (at + 46 + nameLen > zip.size()) throw std::runtime_error("bad zip directory");
        std::string name(zip.substr(at + 46, nameLen));
        // Advances to the next header before any filtering, so a skipped entry still moves the
        // walk forward.
        at += 46 + nameLen + extraLen + commentLen;
        // Keeps only workbook parts under xl/; other parts and oversized ones are passed over
        // without touching their data.
        if (name.rfind("xl/", 0) != 0 || size > kMaxPartBytes) continue;
        if (le32(zip, local) != 0x04034b50) throw std::runtime_error("bad zip entry");
        // The local header carries its own name and extra lengths at 26 and 28, which can differ
        // from the central ones. The data starts after its 30 fixed bytes plus both of these.
        const std::size_t data = local + 30 + le16(zip, local + 26) + le16(zip, local + 28);
        if (data + compressed > zip.size()) throw std::runtime_error("truncated zip");
        auto raw = zip.substr(data, compressed);
        // Method 0 is stored and method 8 is deflated. An entry with any other method is left out
        // of the result.
        if (method == 0) {
            parts[name] = std::string(raw);
        } else if (method == 8) {
            std::string out(size, '\0');
            z_stream z{};
            // Negative window bits select raw deflate with no zlib header, which is how zip stores
            // entries.
            if (inflateInit2(&z, -MAX_WBITS) != Z_OK) throw std::runtime_error("inflate");
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
            z.avail_in = static_cast<uInt>(raw.size());
            z.next_out = reinterpret_cast<Bytef*>(out.data());
            z.avail_out = static_cast<uInt>(out.size());
            // A single Z_FINISH call is enough because the buffer already has the declared size.
            // Output that is short, or that does not end the stream, throws.
            const int rc = inflate(&z, Z_FINISH);
            inflateEnd(&z);
            if (rc != Z_STREAM_END || z.total_out != size) throw std::runtime_error("bad deflate data in " + name);
            parts[name] = std::move(out);
        }
    }
    return parts;
}

// Decodes the five named entities and numeric references (decimal &#65; or hex &#x41;) to UTF-8.
// An unknown or unparsable entity, a code point of 0 or above 0x10FFFF, or an & with no later ;
// keeps the & and copies the rest as plain text. Example: &#x4E2D; gives cp 0x4E2D, which is below
// 0x10000 and encodes as E4 B8 AD.
std::string unescapeXml(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '&') {
            out += s[i];
            continue;
        }
        auto semi = s.find(';', i);
        if (semi == std::string_view::npos) {
            out += s[i];
            continue;
        }
        auto ent = s.substr(i + 1, semi - i - 1);
        std::uint32_t cp = 0;
        if (ent == "lt") cp = '<';
        else if (ent == "gt") cp = '>';
        else if (ent == "amp") cp = '&';
        else if (ent == "quot") cp = '"';
        else if (ent == "apos") cp = '\'';
        else if (ent.size() > 1 && ent[0] == '#') {
            try {
                cp = ent[1] == 'x' ? std::stoul(std::string(ent.substr(2)), nullptr, 16)
                                   : std::stoul(std::string(ent.substr(1)));
            } catch (...) {
                cp = 0;
            }
        }
        // A code point of zero also stands for "not recognised", because cp starts at 0 and only a
        // known entity sets it.
        if (cp == 0 || cp > 0x10FFFF) {
            out += s[i];
            continue;
        }
        if (cp < 0x80) out += static_cast<char>(cp);
        else if (cp < 0x800) out += {static_cast<char>(0xC0 | cp >> 6), static_cast<char>(0x80 | (cp & 0x3F))};
        else if (cp < 0x10000)
            out += {static_cast<char>(0xE0 | cp >> 12), static_cast<char>(0x80 | (cp >> 6 & 0x3F)),
                    static_cast<char>(0x80 | (cp & 0x3F))};
        else
            out += {static_cast<char>(0xF0 | cp >> 18), static_cast<char>(0x80 | (cp >> 12 & 0x3F)),
                    static_cast<char>(0x80 | (cp >> 6 & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
        // Jumps to the ';' so the loop's increment resumes after the entity.
        i = semi;
    }
    return out;
}

// The text of every <t> element of the XML (rich text runs are joined).
std::string textsIn(std::string_view xml) {
    std::string out;
    for (std::size_t at = 0;;) {
        auto open = xml.find("<t", at);
        if (open == std::string_view::npos) break;
        // The character after "<t" must be '>' or a space, so longer tag names that start with t
        // are not taken as text runs.
        const char after = open + 2 < xml.size() ? xml[open + 2] : '\0';
        if (after != '>' && after != ' ') {
            at = open + 2;
            continue;
        }
        auto gt = xml.find('>', open);
        if (gt == std::string_view::npos) break;
        // A self-closing <t .../> holds no text and is skipped.
        if (xml[gt - 1] == '/') {
            at = gt + 1;
            continue;
        }
        auto close = xml.find("</t>", gt);
        if (close == std::string_view::npos) break;
        out += unescapeXml(xml.substr(gt + 1, close - gt - 1));
        at = close + 4;
    }
    return out;
}

// Returns the value of name="..." inside one tag, or empty when the attribute is absent. The
// leading space keeps "t" from matching the end of a longer attribute name. Example: for <c r="B2"
// t="s">, name t gives "s".
std::string attr(std::string_view tag, std::string_view name) {
    const std::string key = " " + std::string(name) + "=\"";
    auto at = tag.find(key);
    if (at == std::string_view::npos) return {};
    auto end = tag.find('"', at + key.size());
    return std::string(tag.substr(at + key.size(), end - at - key.size()));
}

// Reads the leading capital letters of a cell reference as base 26 with A=1, then subtracts one to
// get a zero-based column. Example: "AB12" gives 1*26+2=28, so column 27. A reference without
// letters gives 0.
std::size_t columnOf(const std::string& ref) {
    std::size_t col = 0;
    for (char c : ref) {
        if (c < 'A' || c > 'Z') break;
        col = col * 26 + static_cast<std::size_t>(c - 'A' + 1);
    }
    return col == 0 ? 0 : col - 1;
}

} // namespace

// Checks only the bit patterns: a lead byte 110xxxxx needs 1 continuation byte, 1110xxxx needs 2
// and 11110xxx needs 3, and each continuation must be 10xxxxxx. Any other byte at or above 0x80 in
// lead position fails.
bool isUtf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        const std::size_t n = (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : 0;
        if (n == 0 || i + n >= s.size()) return false;
        for (std::size_t k = 1; k <= n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n + 1;
    }
    return true;
}

std::string csvTextOf(std::string_view bytes) {
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    if (isUtf8(bytes)) return std::string(bytes);
    iconv_t cd = iconv_open("UTF-8", "GB18030");
    if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("no GB18030 converter");
    // A two-byte GB18030 character becomes at most three UTF-8 bytes and a four-byte one at most
    // four, so twice the input size leaves enough room.
    std::string out(bytes.size() * 2 + 16, '\0');
    char* in = const_cast<char*>(bytes.data());
    std::size_t inLeft = bytes.size();
    char* outPtr = out.data();
    std::size_t outLeft = out.size();
    const auto rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    // iconv answers -1 on an invalid or incomplete sequence and also when output room runs out;
    // every such case throws.
    if (rc == static_cast<std::size_t>(-1)) throw std::runtime_error("文件编码无法识别（请使用 UTF-8 或 GBK）");
    // Cuts the unused tail of the buffer.
    out.resize(out.size() - outLeft);
    return out;
}

// Inside quotes, "" yields one quote and commas or line ends are cell text. A quote outside quotes
// starts quoted mode even in the middle of a cell. The flag any marks that the line had a comma, a
// quote or text. A blank line is dropped, but "," gives two empty cells. Example: a,"b""c" CRLF
// CRLF d gives rows [a, b"c] and [d].
Table parseCsv(std::string_view text) {
    Table rows;
    std::vector<std::string> row;
    std::string cell;
    bool quoted = false, any = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                cell += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                cell += c;
            }
        } else if (c == '"') {
            quoted = true;
            any = true;
        } else if (c == ',') {
            row.push_back(std::move(cell));
            cell.clear();
            any = true;
        } else if (c == '\n' || c == '\r') {
            // A CR followed by LF ends only one line.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            if (any || !cell.empty()) {
                row.push_back(std::move(cell));
                rows.push_back(std::move(row));
            }
            row.clear();
            cell.clear();
            any = false;
        } else {
            cell += c;
            any = true;
        }
    }
    // The last line may end without a newline and still becomes a row.
    if (any || !cell.empty()) {
        row.push_back(std::move(cell));
        rows.push_back(std::move(row));
    }
    return rows;
}

Table readXlsx(std::string_view bytes) {
    auto parts = unzip(bytes);
    // sheet1.xml is preferred; otherwise the first name in map order under xl/worksheets/ that
    // contains ".xml" is used.
    std::string sheetName = "xl/worksheets/sheet1.xml";
    if (!parts.count(sheetName)) {
        for (const auto& [name, _] : parts)
            if (name.rfind("xl/worksheets/", 0) == 0 && name.find(".xml") != std::string::npos) {
                sheetName = name;
                break;
            }
    }
    if (!parts.count(sheetName)) throw std::runtime_error("no worksheet in the workbook");
    std::vector<std::string> shared;
    // Shared strings keep their file order, because a cell with t="s" refers to one by its index.
    // The runs of each <si> are joined.
    if (auto it = parts.find("xl/sharedStrings.xml"); it != parts.end()) {
        std::string_view xml = it->second;
        for (std::size_t at = 0;;) {
            auto open = xml.find("<si", at);
            if (open == std::string_view::npos) break;
            auto close = xml.find("</si>", open);
            if (close == std::string_view::npos) break;
            shared.push_back(textsIn(xml.substr(open, close - open)));
            at = close + 5;
        }
    }
    std::string_view xml = parts[sheetName];
    Table rows;
    for (std::size_t at = 0;;) {
        auto rowOpen = xml.find("<row", at);
        if (rowOpen == std::string_view::npos) break;
        auto rowEnd = xml.find("</row>", rowOpen);
        auto selfClose = xml.find("/>", rowOpen);
        auto gt = xml.find('>', rowOpen);
        // A self-closing <row .../> gives an empty row. Row r attributes are never read, so a row
        // missing from the file leaves no gap in the result.
        if (gt != std::string_view::npos && selfClose != std::string_view::npos && selfClose + 1 == gt) {
            rows.emplace_back();
            at = gt + 1;
            continue;
        }
        if (rowEnd == std::string_view::npos) break;
        std::string_view row = xml.substr(rowOpen, rowEnd - rowOpen);
        std::vector<std::string> cells;
        for (std::size_t c = 0;;) {
            auto open = row.find("<c ", c);
            if (open == std::string_view::npos) break;
            auto tagEnd = row.find('>', open);
            std::string_view tag = row.substr(open, tagEnd - open + 1);
            std::string value;
            std::size_t next = tagEnd + 1;
            // A self-closing cell has no body; it keeps an empty value but still takes its column.
            if (tag.size() < 2 || tag[tag.size() - 2] != '/') {
                auto close = row.find("</c>", tagEnd);
                std::string_view body = row.substr(tagEnd + 1, close - tagEnd - 1);
                const auto type = attr(tag, "t");
                if (type == "inlineStr") {
                    value = textsIn(body);
                } else {
                    auto v = body.find("<v>");
                    auto ve = body.find("</v>");
                    std::string raw = v == std::string_view::npos ? "" : unescapeXml(body.substr(v + 3, ve - v - 3));
                    // A shared-string index that cannot be parsed or is out of range gives an
                    // empty cell.
                    if (type == "s") {
                        std::size_t idx = 0;
                        try {
                            idx = std::stoul(raw);
                        } catch (...) {
                            idx = shared.size();
                        }
                        value = idx < shared.size() ? shared[idx] : "";
                    } else if (type == "b") {
                        value = raw == "1" ? "TRUE" : "FALSE";
                    } else {
                        // Numbers, date serials and any other types keep the raw <v> text, or
                        // empty when there is none.
                        value = raw;
                    }
                }
                next = close + 4;
            }
            // The column comes from r; a cell without r goes to the next free slot. Missing cells
            // between are filled with empty strings by the resize, so cells A1 and C1 alone give
            // ["x", "", "z"].
            auto col = columnOf(attr(tag, "r"));
            if (attr(tag, "r").empty()) col = cells.size();
            // Caps the column index so a reference such as "ZZZZ" cannot force a huge resize.
            if (col > 1000) throw std::runtime_error("too many columns");
            if (cells.size() <= col) cells.resize(col + 1);
            cells[col] = std::move(value);
            c = next;
        }
        rows.push_back(std::move(cells));
        // Moves past the six characters of "</row>".
        at = rowEnd + 6;
    }
    return rows;
}

} // namespace qvo::crm
