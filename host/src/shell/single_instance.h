#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

namespace qvo {

// One running program per user: the first launch listens on a local socket named after the bundle
// identifier; a later launch connects, asks the running one to come forward and ends.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(QString socketName, QObject *parent = nullptr);
    ~SingleInstance() override;

    // True when a running instance answered and was asked to show its window.
    bool handOverToRunning();

    // Starts listening. A socket left by a crashed run (nobody accepts on it) is removed first.
    // False when listening failed; the program then runs without the guard.
    bool listen();

    // Stops listening, so a program started now (a relaunch) becomes the running instance.
    void release();

signals:
    void secondInstance();

private:
    void onConnection();

    QString m_name;
    QLocalServer *m_server = nullptr;
};

} // namespace qvo
