// Package archives are extracted only inside the destination.
#include "archive.h"
#include "test_support.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace qvo::updater;
using namespace qvo::test;

TEST(ArchiveTest, ExtractsFilesLinksAndLongNames) {
    QTemporaryDir dir;
    const QString src = dir.filePath("src");
    // At 145 characters this path is longer than the 100-byte name field of a tar header, so long
    // names must survive extraction.
    const QString longName = QString("d").repeated(60) + "/" + QString("f").repeated(80) + ".txt";
    QDir().mkpath(src + "/" + QFileInfo(longName).path());
    writeFile(src + "/" + longName, "long");
    writeFile(src + "/run", "#!/bin/sh\n", true);
    // The link target is relative and stays inside the tree, so it must be recreated as a link and
    // not refused.
    QFile::link("run", src + "/run-link");
    runTool("tar", {"--format=gnu", "-cf", dir.filePath("a.tar"), "-C", src, "."});
    runTool("tar", {"--format=pax", "-czf", dir.filePath("b.tgz"), "-C", src, "."});

    // The same tree is packed both as a GNU-format plain tar and as a pax-format gzip archive, so
    // both header formats and compression are covered.
    for (const char *archive : {"a.tar", "b.tgz"}) {
        SCOPED_TRACE(archive);
        const QString out = dir.filePath(QString("out-") + archive);
        QDir().mkpath(out);
        QString error;
        ASSERT_TRUE(extractTarArchive(dir.filePath(archive), out, &error)) << error.toStdString();
        EXPECT_EQ(readFile(out + "/" + longName), "long");
        EXPECT_TRUE(QFileInfo(out + "/run").permissions() & QFile::ExeOwner);
        // symLinkTarget returns an absolute path, so this checks that the link points at the
        // extracted sibling and not at the source tree.
        EXPECT_EQ(QFileInfo(out + "/run-link").symLinkTarget(), QFileInfo(out + "/run").absoluteFilePath());
    }
}

TEST(ArchiveTest, RefusesEntriesThatLeaveTheDestination) {
    QTemporaryDir dir;
    writeFile(dir.filePath("evil"), "evil");
    // The link points at an absolute path outside any destination.
    QFile::link("/tmp", dir.filePath("abs-link"));
    struct Case {
        const char *name;
        QStringList tarArgs;
    };
    // -P keeps tar from stripping the "../" or "/tmp/" that --transform prepends to the stored
    // name. The last case stores no members, because -T reads an empty name list.
    const Case cases[] = {
        {"dot-dot path",
         {"-P", "--transform=s,^,../,", "-cf", dir.filePath("dotdot.tar"), "-C", dir.path(), "evil"}},
        {"absolute path",
         {"-P", "--transform=s,^,/tmp/,", "-cf", dir.filePath("abs.tar"), "-C", dir.path(), "evil"}},
        {"absolute link", {"-cf", dir.filePath("abslink.tar"), "-C", dir.path(), "abs-link"}},
        {"not an archive", {"-cf", dir.filePath("empty.tar"), "-T", "/dev/null"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        runTool("tar", c.tarArgs);
        // The archive path is the argument that follows -cf.
        const QString archive = c.tarArgs.at(c.tarArgs.indexOf("-cf") + 1);
        // Because extraction goes into out/sub, a "../" entry would land at out/evil, which the
        // last check looks for. Removing out before each case stops an earlier case from affecting
        // the next.
        const QString out = dir.filePath("out/sub");
        QDir(dir.filePath("out")).removeRecursively();
        QDir().mkpath(out);
        QString error;
        EXPECT_FALSE(extractTarArchive(archive, out, &error));
        EXPECT_FALSE(error.isEmpty());
        EXPECT_FALSE(QFileInfo::exists(dir.filePath("out/evil")));
    }
}
