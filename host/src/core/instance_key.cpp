#include "instance_key.h"

#include <QDir>

namespace qvo {

QString instanceSocketName(const QString &bundleId, const QString &runtimeDir, const QString &userId) {
    const QString name = bundleId + QStringLiteral(".instance");
    if (!runtimeDir.isEmpty() && QDir(runtimeDir).exists())
        return QDir(runtimeDir).filePath(name);
    // Without a runtime directory Qt places the socket in the temporary directory; the user id
    // keeps two users' guards apart.
    return name + QLatin1Char('-') + userId;
}

} // namespace qvo
