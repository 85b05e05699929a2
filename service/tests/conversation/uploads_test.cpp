// The upload store: size limit, type from content, safe serving; and the type sniffer itself.
#include "conversation/chat_fixture.h"
#include "conversation/file_sniff.h"

namespace qvo::test {
namespace json = boost::json;

namespace {

// Sends one file part with no session id and no token. The claimed type defaults to octet-stream,
// so any real type must come from the content.
HttpResult upload(const HttpClient& http, const std::string& fileName, const std::string& data,
                  const std::string& claimedType = "application/octet-stream") {
    const std::string boundary = "qvoUploadBoundary";
    std::string body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + fileName +
                       "\"\r\nContent-Type: " + claimedType + "\r\n\r\n";
    body += data;
    body += "\r\n--" + boundary + "--\r\n";
    return http.request(boost::beast::http::verb::post, "/api/chat/upload", body,
                        {{"Content-Type", "multipart/form-data; boundary=" + boundary}});
}

// Passed with an explicit length of 20 because the literal contains NUL bytes.
const std::string kPng("\x89PNG\r\n\x1A\n\0\0\0\rIHDR\0\0\0\x01", 20);

} // namespace

TEST(Uploads, TypeComesFromContentAndFilesAreServedSafely) {
    TestServer server;
    auto http = server.http();

    // A picture claimed as text is still a picture; served inline with its real type.
    auto image = upload(http, "photo.txt", kPng, "text/plain");
    ASSERT_EQ(image.status, 200) << image.body;
    EXPECT_EQ(image.json.at("media_type").as_string(), "image");
    // The reported size is the bytes received, 20 here, not counting the multipart framing.
    EXPECT_EQ(image.json.at("size").as_int64(), static_cast<std::int64_t>(kPng.size()));
    const std::string url(image.json.at("url").as_string());
    // The returned URL carries a name the server chose, not the client's "photo".
    EXPECT_EQ(url.find("photo"), std::string::npos); // generated name
    auto served = http.get(url);
    ASSERT_EQ(served.status, 200);
    EXPECT_EQ(served.body, kPng);
    // The served type follows the content even though the upload claimed text/plain.
    EXPECT_EQ(served.headers["content-type"], "image/png");
    EXPECT_EQ(served.headers["x-content-type-options"], "nosniff");
    // With no content-disposition header, the picture is shown inline.
    EXPECT_EQ(served.headers.count("content-disposition"), 0u);

    // A text file is a download, never a page.
    auto text = upload(http, "说明.txt", "第一行\n第二行\n", "text/html");
    ASSERT_EQ(text.status, 200) << text.body;
    // The text/html claim is ignored: plain text is stored as a "file", and the original name,
    // non-ASCII characters included, is kept for display.
    EXPECT_EQ(text.json.at("media_type").as_string(), "file");
    EXPECT_EQ(text.json.at("file_name").as_string(), "说明.txt");
    auto download = http.get(std::string(text.json.at("url").as_string()));
    EXPECT_EQ(download.headers["content-type"], "text/plain; charset=utf-8");
    // rfind with position 0 checks a prefix: the header must begin with "attachment".
    EXPECT_EQ(download.headers["content-disposition"].rfind("attachment", 0), 0u);

    struct Refused {
        const char* name;
        std::string data;
        unsigned status;
    };
    // Markup that can run script, an executable and an empty body are each refused with 400. All
    // are sent with the default octet-stream claim.
    const Refused refused[] = {
        {"page.html", "<!DOCTYPE html><script>alert(1)</script>", 400},
        {"logo.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"><script>alert(1)</script></svg>", 400},
        {"tool.exe", std::string("MZ\x90\0\x03\0\0\0", 8), 400},
        {"empty.txt", "", 400},
    };
    for (const auto& r : refused) EXPECT_EQ(upload(http, r.name, r.data).status, r.status) << r.name;

    // An encoded path that climbs out of the upload folder gets 404, as does a well-formed name
    // that was never stored.
    EXPECT_EQ(http.get("/api/uploads/..%2F..%2Fquelvo.db").status, 404);
    EXPECT_EQ(http.get("/api/uploads/0123456789abcdef0123456789abcdef.png").status, 404);
}

// 50 × 1024 × 1024 = 52,428,800 bytes pass and 52,428,801 do not. Both request bodies are larger
// than that because of the multipart framing, so the limit applies to the file part.
TEST(Uploads, FiftyMegabytesPassOneByteMoreIsRefused) {
    TestServer server;
    auto http = server.http();
    std::string big(50 * 1024 * 1024, 'a');
    auto ok = upload(http, "big.txt", big);
    EXPECT_EQ(ok.status, 200) << ok.body.substr(0, 200);
    big.push_back('a');
    auto tooBig = upload(http, "big.txt", big);
    EXPECT_EQ(tooBig.status, 413);
    EXPECT_EQ(tooBig.detail(), "文件不能超过 50MB");
}

TEST(Uploads, VisitorMessageCarriesTheStoredTypeAndGetsNoAutomaticAnswer) {
    TestServer server;
    auto http = server.http();
    auto image = upload(http, "a.png", kPng);
    ASSERT_EQ(image.status, 200);
    auto id = startChat(http);
    auto ws = visitorSocket(server.port(), id);
    // The media URL is the JSON value from the upload answer, passed on unchanged.
    sendFrame(*ws, {{"type", "message"},
                    {"content", "a.png"},
                    {"media_type", "file"},
                    {"media_url", image.json.at("url")},
                    {"file_name", "a.png"}});
    auto echo = waitFor(*ws, "message");
    ASSERT_TRUE(echo);
    // The frame claimed "file", but the echo carries "image", the type stored at upload.
    EXPECT_EQ(str(*echo, "media_type"), "image");

    // The chat page sends a picture or a file with its name as the text; the name is not a question, so the
    // bot stays silent instead of answering it with the fallback.
    EXPECT_TRUE(drain(*ws, std::chrono::milliseconds(800)).empty());
    auto db = server.db();
    // Nothing was answered and nothing was recorded as an unanswered question.
    EXPECT_EQ(db->scalarInt("SELECT COUNT(*) FROM messages WHERE conversation_id = ? AND sender = 'ai'", id), 0);
    EXPECT_EQ(db->scalarInt("SELECT COUNT(*) FROM knowledge_misses WHERE conversation_id = ?", id), 0);
    // A question afterwards is answered as before.
    sendFrame(*ws, {{"type", "message"}, {"content", "请问你们的营业时间是几点？"}});
    // The first "message" frame is the visitor's own echo; the bot's answer comes second.
    ASSERT_TRUE(waitFor(*ws, "message")); // the echo
    auto answer = waitFor(*ws, "message");
    ASSERT_TRUE(answer);
    EXPECT_EQ(str(*answer, "sender"), "ai");
}

TEST(FileSniff, RecognisesByMagicAndRefusesActiveContent) {
    using conversation::sniffFileType;
    struct Case {
        std::string head;
        const char* name;
        const char* media; // "" when refused
        const char* ext;
    };
    // The expectations show that a file's name does not override its content: the image head named
    // x.jpg still yields png. The same archive head yields docx or zip depending on the name.
    // Markup is refused even when named .txt or led by spaces, and plain words named .html are
    // refused too.
    const Case cases[] = {
        {kPng, "x.jpg", "image", "png"},
        {"\xFF\xD8\xFF\xE0\0\x10JFIF", "x", "image", "jpg"},
        {"GIF89a....", "x.gif", "image", "gif"},
        {std::string("RIFF\0\0\0\0WAVEfmt ", 16), "speech.wav", "audio", "wav"},
        {std::string("\0\0\0\x18" "ftypmp42", 12), "v.mp4", "video", "mp4"},
        {"ID3\x03\0\0\0", "a.mp3", "audio", "mp3"},
        {"%PDF-1.7\n", "doc.pdf", "file", "pdf"},
        {"PK\x03\x04\x14\0", "report.docx", "file", "docx"},
        {"PK\x03\x04\x14\0", "report.zip", "file", "zip"},
        {"a,b\n1,2\n", "t.csv", "file", "csv"},
        {"<html><body>hi</body></html>", "t.txt", "", ""},
        {"  <svg onload=alert(1)>", "t.txt", "", ""},
        {"plain words", "t.html", "", ""},
        {std::string("\x7F" "ELF\x02\x01", 6), "a.bin", "", ""},
    };
    for (const auto& c : cases) {
        auto t = sniffFileType(c.head, c.name);
        // An empty media string marks a case the sniffer must refuse by returning an empty result.
        if (std::string(c.media).empty()) {
            EXPECT_FALSE(t) << c.name << " " << c.head;
            continue;
        }
        // ASSERT ends this test before the result is dereferenced when the sniffer returned
        // nothing.
        ASSERT_TRUE(t) << c.name;
        EXPECT_EQ(t->mediaType, c.media) << c.name;
        EXPECT_EQ(t->extension, c.ext) << c.name;
    }
}

} // namespace qvo::test
