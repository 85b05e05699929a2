/*
 * Orders dotted release versions by number. compareVersions splits both strings on dots and reads
 * each of the first three parts through versionPart, which turns a malformed part into 0.
 */
#include "version.h"

#include <QStringList>

namespace qvo::updater {
namespace {

long long versionPart(const QStringList &parts, int index) {
    if (index >= parts.size())
        return 0;
    const QString &part = parts.at(index);
    if (part.isEmpty())
        return 0;
    for (const QChar c : part) {
        // Only plain digits count, so "5x" or "+5" reads as 0 and not as 5.
        if (c < u'0' || c > u'9')
            return 0;
    }
    bool ok = false;
    const long long value = part.toLongLong(&ok);
    // A run of digits too large for long long fails toLongLong and also reads as 0.
    return ok ? value : 0;
}

} // namespace

int compareVersions(const QString &a, const QString &b) {
    const QStringList pa = a.trimmed().split(u'.');
    const QStringList pb = b.trimmed().split(u'.');
    for (int i = 0; i < 3; ++i) {
        const long long x = versionPart(pa, i);
        const long long y = versionPart(pb, i);
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

} // namespace qvo::updater
