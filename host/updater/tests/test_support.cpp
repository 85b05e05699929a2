#include "test_support.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QTcpSocket>
#include <QTimer>

#include <gtest/gtest.h>

namespace qvo::test {

TestHttpServer::TestHttpServer() {
    // Port 0 lets the system pick a free port, and url() reads it back through serverPort.
    if (!m_server.listen(QHostAddress::LocalHost, 0))
        ADD_FAILURE() << "cannot listen on 127.0.0.1";
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            // Each connection gets its own buffer to collect request bytes across readyRead calls.
            // The buffer is freed when the socket disconnects.
            auto *buffer = new QByteArray;
            connect(socket, &QTcpSocket::disconnected, socket, [socket, buffer] {
                delete buffer;
                socket->deleteLater();
            });
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                buffer->append(socket->readAll());
                // Nothing happens until the blank line that ends the headers arrives. A request
                // body is never read.
                if (!buffer->contains("\r\n\r\n"))
                    return;
                // Only the request line matters: "GET /pkg HTTP/1.1" split on spaces gives the
                // path "/pkg" at index 1.
                const QByteArray line = buffer->left(buffer->indexOf("\r\n"));
                buffer->clear();
                const QList<QByteArray> parts = line.split(' ');
                const QString path = parts.size() > 1 ? QString::fromLatin1(parts.at(1)) : QString();
                // The path is stored on the socket so that handle can read it from there.
                socket->setProperty("path", path);
                handle(socket);
            });
        }
    });
}

QString TestHttpServer::url(const QString &path) const {
    return QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path);
}

void TestHttpServer::handle(QTcpSocket *socket) {
    const QString path = socket->property("path").toString();
    // The count goes up before the route lookup, so requests for unknown paths and for silent
    // routes are counted too.
    m_counts[path] += 1;
    const Route route = m_routes.value(path, Route{404, "not found"});
    // A silent route leaves the connection open with no answer, so the client has to hit its own
    // time-out.
    if (route.silent)
        return;
    QByteArray head = "HTTP/1.1 " + QByteArray::number(route.status) +
                      " X\r\nConnection: close\r\n"
                      "Content-Type: application/octet-stream\r\n";
    if (!route.chunked) {
        socket->write(head + "Content-Length: " + QByteArray::number(route.body.size()) + "\r\n\r\n" +
                      route.body);
        socket->disconnectFromHost();
        return;
    }
    socket->write(head + "Transfer-Encoding: chunked\r\n\r\n");
    // The piece size body/3 + 1 gives at most three chunks. A 66000-byte body gives pieces of
    // 22001, 22001 and 21998 bytes.
    const qsizetype piece = std::max<qsizetype>(1, route.body.size() / 3 + 1);
    QList<QByteArray> chunks;
    for (qsizetype at = 0; at < route.body.size(); at += piece)
        chunks << route.body.mid(at, piece);
    int delay = 0;
    for (const QByteArray &chunk : chunks) {
        // Chunks go out 30 ms apart, and the zero-length end chunk follows 30 ms after the last
        // one. This lets the client see several separate progress steps.
        delay += 30;
        // The socket is the timer's context, so a pending chunk is dropped if the socket is
        // deleted first.
        QTimer::singleShot(delay, socket, [socket, chunk] {
            // In chunked transfer encoding the chunk size is written in hexadecimal.
            socket->write(QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n");
            socket->flush();
        });
    }
    QTimer::singleShot(delay + 30, socket, [socket] {
        socket->write("0\r\n\r\n");
        socket->disconnectFromHost();
    });
}

QByteArray MinisignKey::publicKeySetting() const {
    return readFile(publicKeyPath).toBase64();
}

void runTool(const QString &program, const QStringList &arguments, const QString &workDir) {
    QProcess process;
    if (!workDir.isEmpty())
        process.setWorkingDirectory(workDir);
    process.start(program, arguments);
    // Closing standard input means a tool that reads it gets end of input instead of waiting.
    process.closeWriteChannel();
    // A fatal assertion in a void helper only returns from the helper. The calling test keeps
    // running but is already marked failed.
    ASSERT_TRUE(process.waitForFinished(30000)) << program.toStdString();
    ASSERT_EQ(process.exitStatus(), QProcess::NormalExit);
    ASSERT_EQ(process.exitCode(), 0) << program.toStdString() << ": "
                                     << process.readAllStandardError().toStdString();
}

MinisignKey makeMinisignKey(const QTemporaryDir &dir, const QString &name) {
    MinisignKey key{dir.filePath(name + QStringLiteral(".pub")), dir.filePath(name + QStringLiteral(".key"))};
    // -G generates a key pair, -W stores the secret key without a password, and -f overwrites an
    // existing pair with the same name.
    runTool(QStringLiteral("minisign"), {"-G", "-W", "-f", "-p", key.publicKeyPath, "-s", key.secretKeyPath});
    return key;
}

QByteArray minisignSign(const MinisignKey &key, const QString &file, bool legacy) {
    const QString out = file + QStringLiteral(".minisig");
    // -x gives the output file for the signature and -t sets its trusted comment.
    QStringList arguments{"-S", "-s", key.secretKeyPath, "-m", file, "-x", out, "-t", "quelvo test build"};
    if (legacy)
        arguments << "-l";
    runTool(QStringLiteral("minisign"), arguments);
    return readFile(out);
}

QByteArray readFile(const QString &path) {
    QFile file(path);
    // A missing or unreadable file yields an empty array instead of a test failure.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

void writeFile(const QString &path, const QByteArray &data, bool executable) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(data);
    file.close();
    if (executable)
        file.setPermissions(file.permissions() | QFile::ExeOwner | QFile::ExeUser);
}

bool waitFor(const std::function<bool()> &done, int limitMs) {
    QDeadlineTimer deadline(limitMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        // Each pass handles events for up to 20 ms, then checks done and the deadline again. The
        // limit can therefore be overshot by about one pass.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

} // namespace qvo::test
