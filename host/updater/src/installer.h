#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace qvo::updater {

// What an update replaces: a single program file (an AppImage) or a directory (a Linux install
// directory or a macOS .app bundle).
struct InstallTarget {
    enum class Kind { File, Directory };
    QString path;
    Kind kind = Kind::File;
};

// Finds the installed program to replace:
//  - QVO_UPDATE_INSTALL_TARGET, when set: that file or directory (used by tests);
//  - macOS: the .app bundle that holds the executable;
//  - Linux: the AppImage named by $APPIMAGE, else the executable's directory when it holds the
//    marker file ".quelvo-install" (a packaged install directory, never a shared folder like /usr/bin).
std::optional<InstallTarget> detectInstallTarget(QString *error);

// Folder where a package for `target` is downloaded: beside the target, so that the final rename
// stays on one file system and is atomic.
QString stagingDirectory(const InstallTarget &target);

// Installs an already verified package. A file target is replaced by the package itself (keeping
// the old file's permissions, at least executable by its owner) with one atomic rename. A
// directory target is replaced by the package's tar(.gz) contents: they are extracted beside it
// and swapped in atomically; the old directory is removed only once the new one is in place.
// On failure nothing is replaced.
bool installPackage(const QString &packagePath, const InstallTarget &target, QString *error);

// Starts the installed program again (the same path, which now holds the new version) with the
// current arguments plus `extraArguments`, then asks the application to quit. The new process
// starts while this one still runs: the host passes an argument (e.g. "--relaunched") that tells
// its single-instance guard to wait for this process to end instead of handing over to it.
// Returns false when the program could not be started.
bool relaunchInstalled(const InstallTarget &target, const QStringList &extraArguments = {});

} // namespace qvo::updater
