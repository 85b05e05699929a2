#pragma once

#include <QMainWindow>

class QWebEngineView;

namespace qvo {

// Window `main`: the web view on the client. A close request (close button, Ctrl/⌘+W, the
// "关闭" menu item) hides the window instead; the window lives as long as the program.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);

    QWebEngineView *view() const { return m_view; }

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QWebEngineView *m_view;
};

#if defined(Q_OS_MACOS)
// Hidden title with the content under the title bar; the client draws its own bar there.
void applyOverlayTitleBar(QWidget *window);
#endif

} // namespace qvo
