#pragma once

#include <QString>

#include <cstdint>

namespace qvo {

// The tray tooltip for a queue length: the product name alone when nothing waits, else
// "{product name} · {count} 个排队会话".
QString trayTooltip(const QString &productName, std::uint32_t queued);

} // namespace qvo
