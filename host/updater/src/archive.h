#pragma once

#include <QString>

namespace qvo::updater {

// Extracts a tar archive, plain or gzip-compressed, into `destination` (which must exist and be
// empty). Regular files, directories and relative symbolic links are supported (ustar, GNU long
// names and pax path records). Absolute names, ".." components, absolute link targets, writes
// through a symbolic link and other entry kinds are refused. Returns false and sets *error on
// any problem; the caller then discards the destination.
bool extractTarArchive(const QString &archivePath, const QString &destination, QString *error);

} // namespace qvo::updater
