#pragma once

#include <QWebEngineUrlSchemeHandler>

namespace qvo {

class AssetTable;

// Serves qvo://app/… from the embedded asset table: the path with the table's fallbacks,
// decompressed, with the content type of the key that answered.
class AssetScheme : public QWebEngineUrlSchemeHandler {
    Q_OBJECT
public:
    AssetScheme(const AssetTable &table, QObject *parent = nullptr);

    // Registers the scheme's properties with the web engine; must run before QApplication exists.
    static void registerScheme();

    void requestStarted(QWebEngineUrlRequestJob *job) override;

private:
    const AssetTable &m_table;
};

} // namespace qvo
