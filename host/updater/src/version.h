#pragma once

#include <QString>

namespace qvo::updater {

// Compares two dotted versions by their first three parts, each read as a decimal integer;
// a part that is not a number, or is missing, counts as 0. Returns <0, 0 or >0.
int compareVersions(const QString &a, const QString &b);

} // namespace qvo::updater
