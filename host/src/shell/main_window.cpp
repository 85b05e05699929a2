/*
 * Builds window `main` around a single web view and keeps it alive across close requests by hiding
 * it instead. Showing is traced with the window size; hiding is traced only when the hide was not
 * spontaneous.
 */
#include "main_window.h"

#include "app_info.h"
#include "trace.h"

#include <QCloseEvent>
#include <QWebEngineView>

namespace qvo {

MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent), m_view(new QWebEngineView(this)) {
    setObjectName(QStringLiteral("main"));
    setWindowTitle(AppInfo::productName());
    resize(AppInfo::windowWidth, AppInfo::windowHeight);
    setMinimumSize(AppInfo::minimumWidth, AppInfo::minimumHeight);
    setCentralWidget(m_view);
}

void MainWindow::closeEvent(QCloseEvent *event) {
    // Ignoring the event keeps the window and its page alive; the program ends only through the
    // application exit.
    event->ignore();
    hide();
}

void MainWindow::showEvent(QShowEvent *event) {
    QMainWindow::showEvent(event);
    trace(QStringLiteral("window: shown %1x%2").arg(width()).arg(height()));
}

void MainWindow::hideEvent(QHideEvent *event) {
    QMainWindow::hideEvent(event);
    if (!event->spontaneous())
        trace(QStringLiteral("window: hidden"));
}

} // namespace qvo
