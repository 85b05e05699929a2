/*
 * Unpacks a gzip-compressed tar archive into a destination directory. extractTarArchive reads the
 * zlib stream in 512-byte header blocks, checks each header's checksum, takes long names and pax
 * path or linkpath records from metadata entries and applies them to the next entry, then writes
 * regular files, directories and relative symbolic links under the destination. Names go through
 * safeRelativePath and are refused when absolute, climbing with "..", or passing through an
 * existing link. The first error stops the run and is reported through the optional error string;
 * entries already written stay on disk.
 */
#include "archive.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <zlib.h>

#include <array>
#include <cstring>
#include <memory>

namespace qvo::updater {
namespace {

// Tar block size: each header is one block and entry data is padded up to a multiple of it.
constexpr qint64 kBlock = 512;

struct GzCloser {
    // Deleter so that gzclose runs on every return path of the extractor.
    void operator()(gzFile_s *f) const { gzclose(f); }
};
using GzFile = std::unique_ptr<gzFile_s, GzCloser>;

// gzread may return fewer bytes than asked, hence the loop; each call asks for at most 1 MiB so
// the count fits its unsigned parameter. A zero (end of stream) or negative (error) result means
// the exact size cannot be met.
bool readExact(gzFile file, char *out, qint64 size) {
    while (size > 0) {
        const unsigned part = static_cast<unsigned>(std::min<qint64>(size, 1 << 20));
        const int got = gzread(file, out, part);
        if (got <= 0)
            return false;
        out += got;
        size -= got;
    }
    return true;
}

// Tar text fields are NUL-padded but not always NUL-terminated, so the copy stops at the first NUL
// or at length; "abc\0\0" with length 5 gives "abc".
QByteArray field(const char *header, int offset, int length) {
    const char *start = header + offset;
    const void *nul = std::memchr(start, '\0', static_cast<size_t>(length));
    return QByteArray(start, nul ? static_cast<const char *>(nul) - start : length);
}

// A set high bit in the first byte marks the base-256 form: the rest of that byte is the top bits
// and each following byte shifts in eight more, with the check refusing values that would overflow
// qint64.
bool parseNumber(const char *header, int offset, int length, qint64 *out) {
    const auto *p = reinterpret_cast<const unsigned char *>(header + offset);
    if (p[0] & 0x80) { // base-256 for large values
        qint64 value = p[0] & 0x7f;
        for (int i = 1; i < length; ++i) {
            if (value > (std::numeric_limits<qint64>::max() >> 8))
                return false;
            value = (value << 8) | p[i];
        }
        *out = value;
        return true;
    }
    // Otherwise the field is octal text; a blank field reads as 0, and "0000644 " reads as 420.
    const QByteArray text = field(header, offset, length).trimmed();
    if (text.isEmpty()) {
        *out = 0;
        return true;
    }
    bool ok = false;
    *out = text.toLongLong(&ok, 8);
    // Negative octal values are refused.
    return ok && *out >= 0;
}

// Normalises an entry name to a relative path; empty when it names the root itself.
bool safeRelativePath(const QString &name, QString *out) {
    // For example "./a//b/./c" gives "a/b/c", "./" gives the empty root path, and "a/../b" or "/a"
    // is refused.
    if (name.startsWith(u'/'))
        return false;
    QStringList parts;
    for (const QString &part : name.split(u'/', Qt::SkipEmptyParts)) {
        if (part == u".")
            continue;
        if (part == u"..")
            return false;
        parts << part;
    }
    *out = parts.join(u'/');
    return true;
}

// True when no existing component of `relative` (below root) is a symbolic link.
bool noSymlinkParents(const QString &root, const QString &relative) {
    // Only the directories along the way are checked, not the last component: for "a/b/c" it tests
    // root/a and root/a/b.
    const QStringList parts = relative.split(u'/');
    QString path = root;
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        path += u'/' + parts.at(i);
        if (QFileInfo(path).isSymLink())
            return false;
    }
    return true;
}

// Maps the nine rwx bits of a tar mode to Qt flags, each owner bit also setting the matching User
// flag; bits above 0777 such as setuid are dropped.
QFile::Permissions permissionsFromMode(qint64 mode) {
    QFile::Permissions p;
    if (mode & 0400)
        p |= QFile::ReadOwner | QFile::ReadUser;
    if (mode & 0200)
        p |= QFile::WriteOwner | QFile::WriteUser;
    if (mode & 0100)
        p |= QFile::ExeOwner | QFile::ExeUser;
    if (mode & 0040)
        p |= QFile::ReadGroup;
    if (mode & 0020)
        p |= QFile::WriteGroup;
    if (mode & 0010)
        p |= QFile::ExeGroup;
    if (mode & 0004)
        p |= QFile::ReadOther;
    if (mode & 0002)
        p |= QFile::WriteOther;
    if (mode & 0001)
        p |= QFile::ExeOther;
    return p;
}

// Reads the path and linkpath records of a pax extended header.
void parsePax(const QByteArray &data, QString *path, QString *linkPath) {
    // Each record reads "<length> <key>=<value>\n", where length counts the whole record including
    // its own digits and the newline; "12 path=a/b\n" is 12 bytes.
    qsizetype pos = 0;
    while (pos < data.size()) {
        const qsizetype space = data.indexOf(' ', pos);
        if (space < 0)
            return;
        bool ok = false;
        const qsizetype length = data.mid(pos, space - pos).toLongLong(&ok);
        // Parsing stops at the first malformed record: a length that is not a number, no longer
        // than its own digits, or running past the data.
        if (!ok || length <= space - pos || pos + length > data.size())
            return;
        // The body is length minus the digits, the space and the newline: for "12 path=a/b\n", 12
        // - 2 - 2 = 8 bytes, "path=a/b".
        const QByteArray record = data.mid(space + 1, length - (space - pos) - 2); // minus the '\n'
        const qsizetype eq = record.indexOf('=');
        // Records with an empty key are skipped, and keys other than path and linkpath are
        // ignored.
        if (eq > 0) {
            const QByteArray key = record.left(eq);
            const QString value = QString::fromUtf8(record.mid(eq + 1));
            if (key == "path")
                *path = value;
            else if (key == "linkpath")
                *linkPath = value;
        }
        pos += length;
    }
}

// Copies in 64 KiB pieces; a short read or a short write fails the copy.
bool copyData(gzFile in, qint64 size, QFile &out) {
    std::array<char, 64 * 1024> buffer{};
    while (size > 0) {
        const qint64 part = std::min<qint64>(size, buffer.size());
        if (!readExact(in, buffer.data(), part) || out.write(buffer.data(), part) != part)
            return false;
        size -= part;
    }
    return true;
}

// On a read stream gzseek moves forward by decompressing and discarding; a zero skip makes no
// call.
bool skipBytes(gzFile in, qint64 size) {
    return size == 0 || gzseek(in, static_cast<z_off_t>(size), SEEK_CUR) >= 0;
}

// Bytes from the end of the data to the next block boundary: size 1 gives 511, 512 gives 0, 0
// gives 0.
qint64 padding(qint64 size) {
    return (kBlock - size % kBlock) % kBlock;
}

} // namespace

bool extractTarArchive(const QString &archivePath, const QString &destination, QString *error) {
    auto fail = [error](const QString &message) {
        if (error)
            *error = message;
        return false;
    };
    GzFile file(gzopen(QFile::encodeName(archivePath).constData(), "rb"));
    if (!file)
        return fail(QStringLiteral("cannot open the package archive"));
    gzbuffer(file.get(), 256 * 1024);

    // An absolute root keeps the joined targets and the link checks on one fixed base.
    const QString root = QDir(destination).absolutePath();
    QString nextPath;
    QString nextLink;
    // zeroBlocks counts consecutive all-zero headers, two of which end the archive; entries counts
    // non-metadata entries.
    int zeroBlocks = 0;
    int entries = 0;
    std::array<char, kBlock> header{};
    while (true) {
        if (!readExact(file.get(), header.data(), kBlock)) {
            if (entries > 0) // some writers omit the closing zero blocks
                break;
            return fail(QStringLiteral("package archive is truncated or not a tar archive"));
        }
        // A lone zero block followed by a real header only resets the count below.
        if (std::all_of(header.begin(), header.end(), [](char c) { return c == 0; })) {
            if (++zeroBlocks == 2)
                break;
            continue;
        }
        zeroBlocks = 0;
        unsigned checksum = 0;
        // The checksum is the unsigned sum of all 512 header bytes with its own 8-byte field
        // counted as spaces, compared with the octal value stored there.
        for (int i = 0; i < kBlock; ++i)
            checksum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(header[i]);
        qint64 stored = 0;
        if (!parseNumber(header.data(), 148, 8, &stored) || stored != checksum)
            return fail(QStringLiteral("package archive is corrupt (bad header checksum)"));

        qint64 size = 0;
        qint64 mode = 0;
        // Size sits at offset 124 (12 bytes) and mode at offset 100 (8 bytes).
        if (!parseNumber(header.data(), 124, 12, &size) || !parseNumber(header.data(), 100, 8, &mode))
            return fail(QStringLiteral("package archive is corrupt (bad number)"));
        const char type = header[156];

        // 'L' (long name), 'K' (long link name) and 'x' (pax header) describe only the next entry;
        // their data is capped at 1 MiB so a large size cannot force a huge allocation.
        if (type == 'L' || type == 'K' || type == 'x') { // metadata for the next entry
            if (size > 1 << 20)
                return fail(QStringLiteral("package archive metadata is too large"));
            QByteArray data(size, '\0');
            if (!readExact(file.get(), data.data(), size) || !skipBytes(file.get(), padding(size)))
                return fail(QStringLiteral("package archive is truncated"));
            // The value waits in nextPath or nextLink until the next real entry uses it.
            if (type == 'L')
                nextPath = QString::fromUtf8(field(data.constData(), 0, int(size)));
            else if (type == 'K')
                nextLink = QString::fromUtf8(field(data.constData(), 0, int(size)));
            else
                parsePax(data, &nextPath, &nextLink);
            continue;
        }
        if (type == 'g') { // global pax header: nothing we use
            if (!skipBytes(file.get(), size + padding(size)))
                return fail(QStringLiteral("package archive is truncated"));
            continue;
        }

        // A pending long or pax name wins; otherwise the 100-byte name field is used, prefixed by
        // the 155-byte field at offset 345 when the ustar magic is at offset 257.
        QString name = nextPath;
        if (name.isEmpty()) {
            name = QString::fromUtf8(field(header.data(), 0, 100));
            const QByteArray prefix = field(header.data(), 345, 155);
            if (std::memcmp(header.data() + 257, "ustar", 5) == 0 && !prefix.isEmpty())
                name = QString::fromUtf8(prefix) + u'/' + name;
        }
        // The link target likewise comes from a pending long link or from the 100-byte field at
        // offset 157.
        QString link = nextLink.isEmpty() ? QString::fromUtf8(field(header.data(), 157, 100)) : nextLink;
        // Cleared here so the metadata applies to one entry only.
        nextPath.clear();
        nextLink.clear();

        QString relative;
        if (!safeRelativePath(name, &relative))
            return fail(QStringLiteral("package archive holds an unsafe path: %1").arg(name));
        // The empty path (the root itself) skips the link check; only a directory entry accepts it
        // below.
        if (!relative.isEmpty() && !noSymlinkParents(root, relative))
            return fail(QStringLiteral("package archive writes through a link: %1").arg(name));
        const QString target = root + u'/' + relative;
        // The count lets an archive without closing zero blocks end cleanly and makes an empty
        // archive fail.
        ++entries;

        switch (type) {
        // '0' and the older '\0' are regular files; '7' (contiguous file) is written as one too.
        case '0':
        case '\0':
        case '7': {
            if (relative.isEmpty())
                return fail(QStringLiteral("package archive holds a nameless file"));
            QDir().mkpath(QFileInfo(target).absolutePath());
            QFile out(target);
            // An existing link at the target is refused rather than written through; an existing
            // file is truncated.
            if (QFileInfo(target).isSymLink() || !out.open(QIODevice::WriteOnly | QIODevice::Truncate))
                return fail(QStringLiteral("cannot write %1").arg(relative));
            if (!copyData(file.get(), size, out))
                return fail(QStringLiteral("package archive is truncated at %1").arg(relative));
            out.close();
            // The mode is applied only after the data has been written and the file closed.
            out.setPermissions(permissionsFromMode(mode));
            if (!skipBytes(file.get(), padding(size)))
                return fail(QStringLiteral("package archive is truncated"));
            break;
        }
        case '5':
            // A root entry such as "./" creates nothing; any data a directory entry carries is
            // skipped.
            if (!relative.isEmpty() && !QDir().mkpath(target))
                return fail(QStringLiteral("cannot create %1").arg(relative));
            if (!skipBytes(file.get(), size + padding(size)))
                return fail(QStringLiteral("package archive is truncated"));
            break;
        // A link must have a name and a relative target; an existing file at the name is removed
        // first, because QFile::link does not replace one.
        case '2':
            if (relative.isEmpty() || link.isEmpty() || link.startsWith(u'/'))
                return fail(QStringLiteral("package archive holds an unsafe link: %1").arg(name));
            QDir().mkpath(QFileInfo(target).absolutePath());
            QFile::remove(target);
            if (!QFile::link(link, target))
                return fail(QStringLiteral("cannot create link %1").arg(relative));
            if (!skipBytes(file.get(), size + padding(size)))
                return fail(QStringLiteral("package archive is truncated"));
            break;
        // Any other type, such as hard links or device files, stops extraction.
        default:
            return fail(QStringLiteral("package archive holds an unsupported entry: %1").arg(name));
        }
    }
    // An archive of only end blocks or metadata is refused.
    if (entries == 0)
        return fail(QStringLiteral("package archive is empty"));
    return true;
}

} // namespace qvo::updater
