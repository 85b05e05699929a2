/*
 * Keeps one running program per socket name over a local socket. A new launch calls
 * handOverToRunning, which connects as a client, sends "show\n" and waits for "ok\n"; only when
 * that fails should it call listen, which owns a QLocalServer whose connections onConnection
 * serves by answering the acknowledgement and emitting secondInstance. release closes the server
 * and is also run by the destructor.
 */
#include "single_instance.h"

#include <QLocalServer>
#include <QLocalSocket>

namespace qvo {
namespace {
constexpr QByteArrayView kShow = "show\n";
constexpr QByteArrayView kAck = "ok\n";
// Limits in milliseconds; a caller of handOverToRunning or listen can block for up to these.
constexpr int kConnectMs = 1000;
constexpr int kAnswerMs = 3000;
} // namespace

SingleInstance::SingleInstance(QString socketName, QObject *parent)
    : QObject(parent), m_name(std::move(socketName)) {}

SingleInstance::~SingleInstance() {
    release();
}

bool SingleInstance::handOverToRunning() {
    QLocalSocket socket;
    socket.connectToServer(m_name);
    if (!socket.waitForConnected(kConnectMs))
        return false;
    socket.write(kShow.data(), kShow.size());
    if (!socket.waitForBytesWritten(kAnswerMs))
        return false;
    QByteArray answer;
    // The acknowledgement may arrive in pieces, so reading goes on until at least its length is
    // in; a silence of kAnswerMs ends the loop and the prefix check then fails.
    while (answer.size() < kAck.size() && socket.waitForReadyRead(kAnswerMs))
        answer += socket.readAll();
    return answer.startsWith(kAck.toByteArray());
}

bool SingleInstance::listen() {
    release();
    m_server = new QLocalServer(this);
    // UserAccessOption limits who may connect to the current user.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::onConnection);
    if (m_server->listen(m_name))
        return true;
    if (m_server->serverError() == QAbstractSocket::AddressInUseError) {
        // Someone else's socket file: is a program still behind it? If not, it was left by a crash.
        QLocalSocket probe;
        probe.connectToServer(m_name);
        const bool alive = probe.waitForConnected(kConnectMs);
        probe.abort();
        // Only a socket nobody accepts on is removed and retried; a live one means another
        // instance runs, so listening fails.
        if (!alive && QLocalServer::removeServer(m_name) && m_server->listen(m_name))
            return true;
    }
    delete m_server;
    m_server = nullptr;
    return false;
}

void SingleInstance::release() {
    if (m_server) {
        m_server->close();
        delete m_server;
        m_server = nullptr;
    }
}

void SingleInstance::onConnection() {
    // Takes every queued connection, since one newConnection signal can stand for several.
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            const QByteArray line = socket->readAll();
            // Only a read that begins with the show request is answered; anything else aborts the
            // connection with no reply.
            if (!line.startsWith(kShow.toByteArray())) {
                socket->abort();
                return;
            }
            socket->write(kAck.data(), kAck.size());
            socket->flush();
            // The reply is flushed before disconnecting so the client's read loop sees it; the
            // socket then deletes itself through the disconnected connection made above.
            socket->disconnectFromServer();
            emit secondInstance();
        });
    }
}

} // namespace qvo
