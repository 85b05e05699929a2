#pragma once
// Helpers for the updater tests: a local HTTP server on 127.0.0.1 and minisign at test time.

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QTemporaryDir>

#include <functional>

namespace qvo::test {

// A small HTTP/1.1 server. Each route answers a status and a body, either with Content-Length or
// chunked without it (the body is then sent in several chunks, a few milliseconds apart).
class TestHttpServer : public QObject {
    Q_OBJECT
public:
    struct Route {
        int status = 200;
        QByteArray body;
        bool chunked = false;
        bool silent = false; // never answers (time-out tests)
    };
    TestHttpServer();
    void setRoute(const QString &path, Route route) { m_routes.insert(path, std::move(route)); }
    QString url(const QString &path) const;
    int requestCount(const QString &path) const { return m_counts.value(path); }

private:
    void handle(class QTcpSocket *socket);
    QTcpServer m_server;
    QHash<QString, Route> m_routes;
    QHash<QString, int> m_counts;
};

// A throwaway minisign key pair made with Debian's minisign.
struct MinisignKey {
    QString publicKeyPath;
    QString secretKeyPath;
    QByteArray publicKeySetting() const; // Base64 of the .pub file text
};

MinisignKey makeMinisignKey(const QTemporaryDir &dir, const QString &name);

// Signs `file` and returns the .minisig text. `legacy` makes the plain Ed25519 ("Ed") form,
// otherwise the prehashed ("ED") form.
QByteArray minisignSign(const MinisignKey &key, const QString &file, bool legacy = false);

QByteArray readFile(const QString &path);
void writeFile(const QString &path, const QByteArray &data, bool executable = false);

// Runs the event loop until `done` holds or the time limit passes.
bool waitFor(const std::function<bool()> &done, int limitMs = 20000);

// Runs a program with arguments (no shell); fails the test when it exits non-zero.
void runTool(const QString &program, const QStringList &arguments, const QString &workDir = {});

} // namespace qvo::test
