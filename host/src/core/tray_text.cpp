/*
 * Tray tooltip: the product name, plus the queued-conversation count when nonzero.
 */
#include "tray_text.h"

namespace qvo {

QString trayTooltip(const QString &productName, std::uint32_t queued) {
    if (queued == 0)
        return productName;
    return QStringLiteral("%1 · %2 个排队会话").arg(productName).arg(queued);
}

} // namespace qvo
