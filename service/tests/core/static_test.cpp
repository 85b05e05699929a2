// The built client and stored files: fallback order, content types, Brotli and gzip siblings, traversal.
#include "support/test_server.h"

#include "http/static_files.h"

#include <gtest/gtest.h>

#include <fstream>

namespace qvo::test {
namespace {

namespace fs = std::filesystem;
namespace bhttp = boost::beast::http;

// Creates missing parent folders first, then writes in binary mode so the file holds exactly the
// given bytes, replacing any earlier file.
void writeFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Each test gets a server without demo data. SetUp lays out a static tree with an .html fallback,
// a folder index, a Brotli sibling for widget.js, both Brotli and gzip siblings for app.css, and a
// secret file reachable only through a symlink.
class StaticTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto root = server.staticDir();
        writeFile(root / "index.html", "INDEX");
        writeFile(root / "about.html", "ABOUT-HTML");
        writeFile(root / "admin" / "index.html", "ADMIN-INDEX");
        writeFile(root / "widget.js", "WIDGET");
        writeFile(root / "widget.js.br", "WIDGET-BR");
        writeFile(root / "assets" / "app.css", "CSS");
        writeFile(root / "assets" / "app.css.br", "CSS-BR");
        writeFile(root / "assets" / "app.css.gz", "CSS-GZ");
        // secret.txt sits in server.dir(), not in the static folder, so serving it would mean
        // leaving that folder.
        writeFile(server.dir() / "secret.txt", "SECRET");
        // leak.txt lives inside the static folder but points at the secret. The traversal test
        // expects its content never to be served, so a link out of the folder is not followed.
        fs::create_symlink(server.dir() / "secret.txt", root / "leak.txt");
    }

    // Returns only the body; the status and headers are dropped, so callers compare content alone.
    std::string get(const std::string& target, const std::map<std::string, std::string>& headers = {}) {
        auto r = http.request(bhttp::verb::get, target, {}, headers);
        return r.body;
    }

    TestServer server{TestServerOptions{.seedDemo = false}};
    HttpClient http = server.http();
};

// Worked mapping: /about has no file and falls to about.html; /admin and /admin/ fall to
// admin/index.html; /admin/dashboard has no match of any kind and falls to the root index.html.
TEST_F(StaticTest, FallbackOrderIsPathThenHtmlThenFolderIndexThenRootIndex) {
    EXPECT_EQ(get("/widget.js"), "WIDGET");
    EXPECT_EQ(get("/about"), "ABOUT-HTML");
    EXPECT_EQ(get("/admin"), "ADMIN-INDEX");
    EXPECT_EQ(get("/admin/"), "ADMIN-INDEX");
    EXPECT_EQ(get("/admin/dashboard"), "INDEX");
    EXPECT_EQ(get("/"), "INDEX");
    // The query string plays no part in the file lookup.
    EXPECT_EQ(get("/chat?company_id=1"), "INDEX");
}

TEST_F(StaticTest, ContentTypesAndCompressedSiblings) {
    EXPECT_EQ(http.get("/widget.js").header("content-type"), "text/javascript; charset=utf-8");
    EXPECT_EQ(http.get("/assets/app.css").header("content-type"), "text/css; charset=utf-8");
    EXPECT_EQ(http.get("/about").header("content-type"), "text/html; charset=utf-8");

    // With both codings accepted, Brotli wins. The content type stays that of the uncompressed
    // file.
    auto br = http.request(bhttp::verb::get, "/widget.js", {}, {{"Accept-Encoding", "gzip, br"}});
    EXPECT_EQ(br.body, "WIDGET-BR");
    EXPECT_EQ(br.header("content-encoding"), "br");
    EXPECT_EQ(br.header("content-type"), "text/javascript; charset=utf-8");
    // widget.js has no .gz sibling, so a gzip-only request gets the plain file with no
    // Content-Encoding.
    auto plain = http.request(bhttp::verb::get, "/widget.js", {}, {{"Accept-Encoding", "gzip"}});
    EXPECT_EQ(plain.body, "WIDGET");
    EXPECT_EQ(plain.header("content-encoding"), "");
    // gzip when Brotli is not accepted; a coding refused with q=0 is not used.
    EXPECT_EQ(get("/assets/app.css", {{"Accept-Encoding", "gzip"}}), "CSS-GZ");
    // br is refused with q=0, so the gzip sibling is used even though its weight is only 0.5.
    EXPECT_EQ(get("/assets/app.css", {{"Accept-Encoding", "br;q=0, gzip;q=0.5"}}), "CSS-GZ");
    // gzip is refused and br is accepted, so the Brotli sibling is chosen.
    EXPECT_EQ(get("/assets/app.css", {{"Accept-Encoding", "gzip;q=0, br"}}), "CSS-BR");
    EXPECT_EQ(get("/assets/app.css", {{"Accept-Encoding", "identity"}}), "CSS");
    auto head = http.request(bhttp::verb::head, "/widget.js");
    EXPECT_EQ(head.status, 200);
    // With no Accept-Encoding, HEAD reports the plain file's length: "WIDGET" is 6 bytes.
    EXPECT_EQ(head.header("content-length"), "6");
}

TEST_F(StaticTest, NoPathLeavesTheStaticFolder) {
    // The variants cover encoded dots, encoded forward and back slashes, the symlink, a doubled
    // leading slash and an encoded absolute path. Only bodies are checked, because a target may
    // fall back to INDEX with 200.
    for (std::string target : {"/../secret.txt", "/%2e%2e/secret.txt", "/assets/%2E%2E/%2e%2e/secret.txt",
                               "/assets/..%2f..%2fsecret.txt", "/..%5csecret.txt", "/leak.txt", "//etc/passwd",
                               "/%2fetc%2fpasswd"}) {
        auto r = http.request(bhttp::verb::get, target);
        EXPECT_EQ(r.body.find("SECRET"), std::string::npos) << target;
        EXPECT_EQ(r.body.find("root:"), std::string::npos) << target;
    }
    // Static files answer GET and HEAD; a POST is 405.
    EXPECT_EQ(http.request(bhttp::verb::post, "/index.html").status, 405);
}

TEST_F(StaticTest, HiddenFilesAreRefused) {
    writeFile(server.staticDir() / ".env", "SECRET-ENV");
    writeFile(server.staticDir() / ".git" / "config", "SECRET-GIT");
    writeFile(server.staticDir() / "assets" / ".hidden.css", "SECRET-CSS");
    // Dot-names are refused at any depth, including a percent-encoded dot and a bare hidden
    // folder.
    for (std::string target : {"/.env", "/.git/config", "/assets/.hidden.css", "/%2eenv", "/.git/"}) {
        auto r = http.request(bhttp::verb::get, target);
        EXPECT_EQ(r.status, 404) << target;
        EXPECT_EQ(r.body.find("SECRET"), std::string::npos) << target;
    }
}

TEST_F(StaticTest, ConsoleAndWorkbenchAreFramedOnlyByThisOrigin) {
    // Only the console and workbench pages carry frame-ancestors 'self'; the chat page, the root
    // and the widget script stay frameable elsewhere.
    for (std::string target : {"/admin", "/admin/agents", "/agent", "/agent/login"})
        EXPECT_EQ(http.get(target).header("content-security-policy"), "frame-ancestors 'self'") << target;
    for (std::string target : {"/chat?company_id=1", "/", "/widget.js"})
        EXPECT_EQ(http.get(target).header("content-security-policy"), "") << target;
}

TEST_F(StaticTest, StoredFilesAreConfinedAndNonMediaDownloadsAsAttachment) {
    auto data = server.dataDir();
    writeFile(data / "uploads" / "1" / "a.png", "PNG");
    writeFile(data / "uploads" / "1" / "page.html", "<script>x</script>");

    // serveDataFile is called directly with a path relative to the data folder, bypassing HTTP.
    auto image = http::serveDataFile(data, "uploads/1/a.png");
    EXPECT_EQ(image.status, 200);
    EXPECT_EQ(image.contentType, "image/png");
    auto hasHeader = [](const http::Response& r, const std::string& name, const std::string& value) {
        for (const auto& [n, v] : r.headers)
            if (n == name && v == value)
                return true;
        return false;
    };
    // Images are shown inline and carry nosniff, so browsers keep the declared type.
    EXPECT_FALSE(hasHeader(image, "Content-Disposition", "attachment"));
    EXPECT_TRUE(hasHeader(image, "X-Content-Type-Options", "nosniff"));

    auto page = http::serveDataFile(data, "uploads/1/page.html");
    EXPECT_EQ(page.status, 200);
    // An HTML upload is still served with 200, but forced to download as an attachment.
    EXPECT_TRUE(hasHeader(page, "Content-Disposition", "attachment"));

    // Each of these is answered 404: climbing out, an absolute path, a climb hidden behind a
    // folder name, a folder itself, and the empty path.
    for (std::string bad : {"../secret.txt", "/etc/passwd", "uploads/../../secret.txt", "uploads/1", ""})
        EXPECT_EQ(http::serveDataFile(data, bad).status, 404) << bad;
}

} // namespace
} // namespace qvo::test
