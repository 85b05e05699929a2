/*
 * Replaces the installed program with a downloaded, already verified package, then restarts it.
 * detectInstallTarget decides what gets replaced: a single file or a whole directory. It looks in
 * turn at an environment override, the macOS bundle layout, $APPIMAGE, and a marker file beside
 * the executable. installPackage dispatches on the target kind: a file package is renamed over the
 * old file, while a directory package is extracted into a hidden staging folder next to the target
 * and swapped in. The define must precede every include so the C library declares renameat2.
 */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE 1 // renameat2
#endif
#include "installer.h"

#include "archive.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>

namespace qvo::updater {
namespace {

// Stores the message only when the caller passed an error pointer, and returns false so callers
// can write `return fail(...)`.
bool fail(QString *error, const QString &message) {
    if (error)
        *error = message;
    return false;
}

// Converts to native separators and the local file-name encoding that the C rename calls below
// expect.
QByteArray nativePath(const QString &path) {
    return QFile::encodeName(QDir::toNativeSeparators(path));
}

// Exchanges two paths in one step where the system offers it; returns false with errno set when not.
bool exchangePaths(const QString &a, const QString &b) {
#if defined(Q_OS_LINUX) && defined(RENAME_EXCHANGE)
    // RENAME_EXCHANGE needs both paths to exist; on success each name points at the other's former
    // content, so neither is ever missing.
    return renameat2(AT_FDCWD, nativePath(a).constData(), AT_FDCWD, nativePath(b).constData(),
                     RENAME_EXCHANGE) == 0;
#elif defined(Q_OS_MACOS)
    return renamex_np(nativePath(a).constData(), nativePath(b).constData(), RENAME_SWAP) == 0;
#else
    Q_UNUSED(a);
    Q_UNUSED(b);
    // Other systems report ENOSYS, which sends installDirectory down its move-aside path.
    errno = ENOSYS;
    return false;
#endif
}

bool renamePath(const QString &from, const QString &to) {
    return std::rename(nativePath(from).constData(), nativePath(to).constData()) == 0;
}

// When the archive holds one top-level directory named like the target (or an .app bundle),
// that directory is the new target content.
QString contentRoot(const QString &extracted, const QString &targetName) {
    // Hidden and system entries are counted too, so a lone directory beside a dotfile is not taken
    // as the only entry; e.g. an archive holding just "Foo.app/" yields that folder, while one
    // holding "bin/" and "lib/" yields the extraction root.
    const QFileInfoList entries =
        QDir(extracted).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System);
    if (entries.size() == 1 && entries.first().isDir() && !entries.first().isSymLink()) {
        const QString name = entries.first().fileName();
        if (name == targetName || name.endsWith(QStringLiteral(".app")))
            return entries.first().absoluteFilePath();
    }
    return extracted;
}

bool installFile(const QString &packagePath, const InstallTarget &target, QString *error) {
    const QFileInfo old(target.path);
    // A missing target starts from no permissions, and owner read, write and execute are always
    // added; e.g. an old 0644 file gives 0744.
    QFile::Permissions permissions = old.exists() ? old.permissions() : QFile::Permissions{};
    permissions |= QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadUser |
                   QFile::WriteUser | QFile::ExeUser;
    if (!QFile::setPermissions(packagePath, permissions))
        return fail(error, QStringLiteral("cannot make the new program executable"));
    // rename() replaces the old file in one step; a running copy keeps its open inode.
    if (!renamePath(packagePath, target.path))
        return fail(error, QStringLiteral("cannot replace %1: %2")
                               .arg(target.path, QString::fromLocal8Bit(std::strerror(errno))));
    return true;
}

bool installDirectory(const QString &packagePath, const InstallTarget &target, QString *error) {
    const QFileInfo targetInfo(target.path);
    // A dot-prefixed folder with a random suffix in the target's own parent, e.g. /opt/app →
    // /opt/.app.new-a1B2c3, so the later renames never cross file systems.
    QTemporaryDir staging(targetInfo.absolutePath() + QStringLiteral("/.") + targetInfo.fileName() +
                          QStringLiteral(".new-XXXXXX"));
    if (!staging.isValid())
        return fail(error, QStringLiteral("cannot create a folder beside %1").arg(target.path));
    QString extractError;
    if (!extractTarArchive(packagePath, staging.path(), &extractError))
        return fail(error, extractError);
    // `fresh` is either the staging folder itself or its single top-level directory.
    const QString fresh = contentRoot(staging.path(), targetInfo.fileName());
    QFile::setPermissions(fresh, QFileInfo(target.path).permissions());

    if (exchangePaths(fresh, target.path)) {
        // `fresh` now holds the old program; the staging folder removes it when it goes away.
        return true;
    }
    // No atomic exchange here: move the old one aside, move the new one in, restore on failure.
    const QString aside = target.path + QStringLiteral(".previous");
    // Any existing .previous folder is removed first, because renaming a directory onto a
    // non-empty one fails.
    QDir(aside).removeRecursively();
    if (!renamePath(target.path, aside))
        return fail(error, QStringLiteral("cannot move the old program aside: %1")
                               .arg(QString::fromLocal8Bit(std::strerror(errno))));
    if (!renamePath(fresh, target.path)) {
        // The reason is captured before the restore attempt, which may overwrite errno.
        const QString reason = QString::fromLocal8Bit(std::strerror(errno));
        renamePath(aside, target.path);
        return fail(error, QStringLiteral("cannot move the new program in place: %1").arg(reason));
    }
    staging.setAutoRemove(false); // it may now be the target itself
    // When `fresh` was a subfolder, the remaining staging shell is removed by hand; when it was
    // the staging folder, it is now the target and must stay.
    if (fresh != staging.path())
        QDir(staging.path()).removeRecursively();
    QDir(aside).removeRecursively();
    return true;
}

} // namespace

// The override is taken as it is, with its kind decided by whether it is a directory now; no
// marker or bundle check applies.
std::optional<InstallTarget> detectInstallTarget(QString *error) {
    const QString overridePath = qEnvironmentVariable("QVO_UPDATE_INSTALL_TARGET");
    if (!overridePath.isEmpty()) {
        const QFileInfo info(overridePath);
        if (!info.exists()) {
            fail(error, QStringLiteral("install target %1 does not exist").arg(overridePath));
            return std::nullopt;
        }
        return InstallTarget{info.absoluteFilePath(),
                             info.isDir() ? InstallTarget::Kind::Directory : InstallTarget::Kind::File};
    }
#if defined(Q_OS_MACOS)
    QDir dir(QCoreApplication::applicationDirPath()); // X.app/Contents/MacOS
    // Two cdUp calls climb from Contents/MacOS to the bundle root, which must end in ".app".
    if (dir.cdUp() && dir.cdUp() && dir.dirName().endsWith(QStringLiteral(".app")))
        return InstallTarget{dir.absolutePath(), InstallTarget::Kind::Directory};
    fail(error, QStringLiteral("the program does not run from an .app bundle"));
    return std::nullopt;
#else
    const QString appImage = qEnvironmentVariable("APPIMAGE");
    if (!appImage.isEmpty() && QFileInfo(appImage).isFile())
        return InstallTarget{QFileInfo(appImage).absoluteFilePath(), InstallTarget::Kind::File};
    const QString appDir = QCoreApplication::applicationDirPath();
    // Only a directory that carries the marker counts, so an executable in a shared folder is
    // never treated as its own install.
    if (QFileInfo::exists(appDir + QStringLiteral("/.quelvo-install")))
        return InstallTarget{appDir, InstallTarget::Kind::Directory};
    fail(error,
         QStringLiteral("this installation cannot update itself (no AppImage and no install directory)"));
    return std::nullopt;
#endif
}

QString stagingDirectory(const InstallTarget &target) {
    return QFileInfo(target.path).absolutePath();
}

bool installPackage(const QString &packagePath, const InstallTarget &target, QString *error) {
    if (target.kind == InstallTarget::Kind::File)
        return installFile(packagePath, target, error);
    return installDirectory(packagePath, target, error);
}

bool relaunchInstalled(const InstallTarget &target, const QStringList &extraArguments) {
    // For Linux directory targets, the current executable path is reused, since it lies inside the
    // replaced directory; on macOS, the same executable name is looked up inside the new bundle.
    QString program = QCoreApplication::applicationFilePath();
    if (target.kind == InstallTarget::Kind::File)
        program = target.path;
#if defined(Q_OS_MACOS)
    else
        program = target.path + QStringLiteral("/Contents/MacOS/") + QFileInfo(program).fileName();
#endif
    QStringList arguments = QCoreApplication::arguments();
    // The first argument is the program name and is dropped.
    if (!arguments.isEmpty())
        arguments.removeFirst();
    arguments += extraArguments;
    if (!QProcess::startDetached(program, arguments))
        return false;
    // Quit is requested only after a successful start, so a failed launch leaves this instance
    // running.
    QCoreApplication::quit();
    return true;
}

} // namespace qvo::updater
