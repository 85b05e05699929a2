// The asset table built by embed_assets from tests/fixture-dist: lookup with its fallbacks,
// decompression back to the original bytes, and content types.
#include "asset_table.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <string>

using qvo::AssetEntry;
using qvo::embeddedAssets;

namespace {

// Reads the fixture file for a table key; keys start with "/" and are appended to the
// QVO_FIXTURE_DIST directory. A failed open is reported and yields empty bytes, so the comparison
// that follows fails as well.
QByteArray fixtureFile(const char *key) {
    QFile f(QStringLiteral(QVO_FIXTURE_DIST) + QString::fromUtf8(key));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << key;
    return f.readAll();
}

std::string resolved(std::string_view path) {
    const AssetEntry *e = embeddedAssets().resolve(path);
    return e ? std::string(e->path) : std::string("<none>");
}

} // namespace

// The table must list exactly the files under the fixture directory, strictly sorted, each a "/"
// key whose decompressed bytes equal the file on disk.
TEST(AssetTable, HoldsEveryFileSortedAndCompressed) {
    const auto entries = embeddedAssets().entries();
    QStringList onDisk;
    QDirIterator it(QStringLiteral(QVO_FIXTURE_DIST), QDir::Files, QDirIterator::Subdirectories);
    // Cutting off the directory prefix leaves the "/..." form the table keys use.
    while (it.hasNext())
        onDisk << it.next().mid(qstrlen(QVO_FIXTURE_DIST));
    onDisk.sort();
    QStringList inTable;
    for (const AssetEntry &e : entries)
        inTable << QString::fromUtf8(e.path.data(), static_cast<qsizetype>(e.path.size()));
    EXPECT_EQ(inTable, onDisk);
    // Strictly increasing means sorted with no duplicate paths.
    for (size_t i = 1; i < entries.size(); ++i)
        EXPECT_LT(entries[i - 1].path, entries[i].path);
    for (const AssetEntry &e : entries) {
        ASSERT_TRUE(e.path.starts_with("/")) << e.path;
        const auto bytes = qvo::decompressAsset(e);
        ASSERT_TRUE(bytes.has_value()) << e.path;
        EXPECT_EQ(*bytes, fixtureFile(std::string(e.path).c_str())) << e.path;
    }
    // Brotli actually ran: the index page is stored smaller than it is.
    const AssetEntry *index = embeddedAssets().find("/index.html");
    ASSERT_NE(index, nullptr);
    // size is the stored, compressed length and rawSize the decompressed one.
    EXPECT_LT(index->size, index->rawSize);
}

// Order of lookup traced by the cases: exact key, then path plus ".html", then path plus
// "/index.html", and any other miss falls back to the index page.
TEST(AssetTable, ResolvesWithFallbacks) {
    const struct {
        const char *request;
        const char *answer;
    } cases[] = {
        {"/index.html", "/index.html"},
        {"/widget.js", "/widget.js"},
        {"/kefu-qr.jpg", "/kefu-qr.jpg"},
        {"/assets/index-f1x7ur3.js", "/assets/index-f1x7ur3.js"},
        {"/about", "/about.html"},      // path + ".html"
        {"/docs", "/docs/index.html"},  // path + "/index.html"
        {"/docs/", "/docs/index.html"}, // a trailing slash does not double it
        {"/admin", "/index.html"},      // client routes get the index page
        {"/agent/login", "/index.html"},
        {"/admin/channels/12/edit", "/index.html"},
        {"/", "/index.html"},
        {"", "/index.html"},
        {"/assets/missing-0000.js", "/index.html"},
        {"/ASSETS/index-f1x7ur3.js", "/index.html"}, // keys are case-sensitive
        {"/assets/../index.html", "/index.html"},    // no path walking, just a miss
    };
    for (const auto &c : cases)
        EXPECT_EQ(resolved(c.request), c.answer) << "request " << c.request;
}

// A default-constructed table has no index page to fall back on, so both lookups return null.
TEST(AssetTable, EmptyTableResolvesNothing) {
    const qvo::AssetTable empty;
    EXPECT_EQ(empty.resolve("/admin"), nullptr);
    EXPECT_EQ(empty.find("/index.html"), nullptr);
}

// Data that does not decompress gives an empty optional, never partial bytes.
TEST(AssetTable, CorruptDataIsRefusedNotReturned) {
    static const unsigned char junk[] = {0xff, 0x00, 0x13, 0x37};
    const AssetEntry bad{"/bad.js", junk, sizeof junk, 100};
    EXPECT_FALSE(qvo::decompressAsset(bad).has_value());

    // Right data, wrong recorded size: refused too (never a truncated or padded answer).
    const AssetEntry *widget = embeddedAssets().find("/widget.js");
    ASSERT_NE(widget, nullptr);
    AssetEntry wrongSize = *widget;
    // One byte more than the real length must also be refused.
    wrongSize.rawSize += 1;
    EXPECT_FALSE(qvo::decompressAsset(wrongSize).has_value());
}

// A zero-length file decompresses to a present but empty value, which has_value tells apart from a
// failure.
TEST(AssetTable, EmptyFileRoundTrips) {
    const AssetEntry *e = embeddedAssets().find("/assets/empty.txt");
    ASSERT_NE(e, nullptr);
    const auto bytes = qvo::decompressAsset(*e);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_TRUE(bytes->isEmpty());
}

// Matching ignores case (".PNG"), looks only at the last path segment, and takes no multi-part
// extension, so ".tar.gz" is unknown and gets application/octet-stream.
TEST(ContentType, ByExtension) {
    const struct {
        const char *path;
        const char *type;
    } cases[] = {
        {"/index.html", "text/html; charset=utf-8"},
        {"/assets/Layout-a1b2.js", "text/javascript; charset=utf-8"},
        {"/assets/Layout-a1b2.css", "text/css; charset=utf-8"},
        {"/kefu-qr.jpg", "image/jpeg"},
        {"/logo.PNG", "image/png"},
        {"/icon.svg", "image/svg+xml"},
        {"/font.woff2", "font/woff2"},
        {"/data.json", "application/json"},
        {"/no-extension", "application/octet-stream"},
        {"/dir.v2/file", "application/octet-stream"}, // a dot in a folder name is no extension
        {"/archive.tar.gz", "application/octet-stream"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(qvo::contentTypeFor(c.path), QByteArray(c.type)) << c.path;
}
