// Certificate checks of the outbound client against a TLS server on loopback with a certificate made for
// the test: an unknown issuer and a wrong host name are refused; a trusted certificate for the name works.
#include "outbound/http_client.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace qvo::outbound {
namespace {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

// The PEM text of the certificate and its key. It configures the server and is also written out as
// the client's CA file.
struct TestCertificate {
    std::string certPem;
    std::string keyPem;
};

// BIO_get_mem_data returns the length and points data into the BIO's own buffer, so the string
// must be copied before the BIO is freed.
std::string bioText(BIO* bio) {
    char* data = nullptr;
    long size = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(size));
}

// A self-signed certificate for "localhost", valid for an hour.
TestCertificate makeCertificate() {
    EVP_PKEY* key = EVP_RSA_gen(2048);
    X509* cert = X509_new();
    // The value 2 selects X.509 v3, which the extensions added below require.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // notBefore is set a minute in the past so the certificate is already valid when the test
    // starts.
    X509_gmtime_adj(X509_getm_notBefore(cert), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
    // Issuer equals subject, so the certificate is self-signed. With CA:TRUE below, it can act as
    // its own trust anchor when listed in the CA file.
    X509_set_issuer_name(cert, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    for (auto [nid, value] : {std::pair{NID_subject_alt_name, "DNS:localhost"}, std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
        X509_add_ext(cert, ext, -1);
        // X509_add_ext stores its own copy, so each extension made in the loop is freed here.
        X509_EXTENSION_free(ext);
    }
    X509_sign(cert, key, EVP_sha256());
    BIO* certBio = BIO_new(BIO_s_mem());
    BIO* keyBio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(certBio, cert);
    PEM_write_bio_PrivateKey(keyBio, key, nullptr, nullptr, 0, nullptr, nullptr);
    // Both strings are copied before the BIOs are freed on the next lines.
    TestCertificate out{bioText(certBio), bioText(keyBio)};
    BIO_free(certBio);
    BIO_free(keyBio);
    X509_free(cert);
    EVP_PKEY_free(key);
    return out;
}

// Answers "tls ok" to each connection that completes a handshake, on 127.0.0.1.
class TlsServer {
public:
    // Loads the server context from the PEM strings. The bind below uses port 0 so the system
    // picks a free port.
    explicit TlsServer(const TestCertificate& certificate) : m_tls(asio::ssl::context::tls_server) {
        m_tls.use_certificate_chain(asio::buffer(certificate.certPem));
        m_tls.use_private_key(asio::buffer(certificate.keyPem), asio::ssl::context::pem);
        m_acceptor.open(tcp::v4());
        m_acceptor.bind(tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        m_acceptor.listen();
        // Serves one connection at a time on its own thread. A failed handshake, such as a client
        // rejecting the certificate, moves on to the next accept. Read and write errors are
        // ignored.
        m_thread = std::thread([this] {
            while (true) {
                tcp::socket socket(m_io);
                boost::system::error_code ec;
                m_acceptor.accept(socket, ec);
                // The flag is checked after accept because the destructor's wake-up connection is
                // also accepted; it ends the loop instead of being served.
                if (ec || m_stopping) return;
                asio::ssl::stream<tcp::socket> stream(std::move(socket), m_tls);
                stream.handshake(asio::ssl::stream_base::server, ec);
                if (ec) continue;
                boost::beast::flat_buffer buffer;
                bhttp::request<bhttp::string_body> request;
                bhttp::read(stream, buffer, request, ec);
                // The version value 11 is HTTP/1.1.
                bhttp::response<bhttp::string_body> response{bhttp::status::ok, 11};
                response.body() = "tls ok";
                response.keep_alive(false);
                response.prepare_payload();
                bhttp::write(stream, response, ec);
                stream.shutdown(ec);
            }
        });
    }
    // The flag must be set before the wake-up connect. Otherwise that connection is served like
    // any other and the thread blocks again in accept, so join never returns.
    ~TlsServer() {
        m_stopping = true;
        tcp::socket poke(m_io);
        boost::system::error_code ec;
        poke.connect(m_acceptor.local_endpoint(), ec);
        m_thread.join();
    }
    std::uint16_t port() const { return m_acceptor.local_endpoint().port(); }

private:
    asio::io_context m_io;
    asio::ssl::context m_tls;
    // Constructed from m_io, which is why m_io is declared earlier.
    tcp::acceptor m_acceptor{m_io};
    // Atomic because the destructor writes it on one thread while the accept loop reads it on
    // another.
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
};

TEST(OutboundTls, CertificateAndHostNameAreChecked) {
    auto certificate = makeCertificate();
    TlsServer server(certificate);
    const std::string port = std::to_string(server.port());
    // The process id in the name keeps parallel test processes from writing over each other's CA
    // file.
    auto caFile = std::filesystem::temp_directory_path() / ("qvo-test-ca-" + std::to_string(::getpid()) + ".pem");
    // The temporary stream closes at the end of this statement, so the file is complete before any
    // client reads it.
    std::ofstream(caFile) << certificate.certPem;

    Policy untrusting;
    untrusting.allow("localhost");
    untrusting.allow("127.0.0.1/32");
    untrusting.timeout = std::chrono::milliseconds(3000);
    // Same allow list and timeout; the only difference is the CA file that trusts the test
    // certificate.
    Policy trusting = untrusting;
    trusting.caFile = caFile.string();

    // Same pattern as sendAndFail: the thrown kind, or Protocol if the call succeeded.
    auto kindOf = [](const HttpClient& client, const std::string& url) {
        try {
            client.send(Request{.url = url});
        } catch (const Error& e) {
            return e.kind();
        }
        return Error::Kind::Protocol;
    };
    // Unknown issuer.
    EXPECT_EQ(kindOf(HttpClient(untrusting), "https://localhost:" + port + "/"), Error::Kind::Tls);
    // Trusted certificate, but not for the name the call used.
    EXPECT_EQ(kindOf(HttpClient(trusting), "https://127.0.0.1:" + port + "/"), Error::Kind::Tls);
    // Trusted and for that name.
    auto answer = HttpClient(trusting).send(Request{.url = "https://localhost:" + port + "/"});
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "tls ok");
    std::filesystem::remove(caFile);
}

} // namespace
} // namespace qvo::outbound
