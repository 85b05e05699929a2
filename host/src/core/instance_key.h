#pragma once

#include <QString>

namespace qvo {

// The local-socket name of the single-instance guard: keyed by the bundle identifier and the
// user, placed in the user's runtime directory when there is one so other users cannot reach it.
QString instanceSocketName(const QString &bundleId, const QString &runtimeDir, const QString &userId);

} // namespace qvo
