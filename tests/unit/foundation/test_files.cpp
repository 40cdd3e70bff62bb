/*
 * Exercises CGlobal's file helpers: single-file delete and copy, whole-file text writes and reads,
 * line reads, marker extraction, UUIDs, and folder copy, move, remove, clear and size totals. Each
 * test gets a fresh temporary folder, the test root and a captured global log. Checks on the log
 * look for exact message text and its level. Several tests place symbolic links inside and beside
 * the trees to show the helpers never read or write through a link.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTextCodec>

#include "global.h"
#include "testsupport.h"

namespace {

class FilesTest : public ::testing::Test
{
protected:
    orvtest::TestRoot root;
    // The captured global log lets tests check a message's level and exact text.
    orvtest::GlobalLog log;
    // A fresh temporary folder per test; it is removed when the fixture is destroyed.
    QTemporaryDir dir;

    QString at(const QString& relative) const { return dir.filePath(relative); }
    // Parent folders are created first, so nested relative paths can be made in one call. The
    // default content is "x".
    void make(const QString& relative, const QByteArray& content = "x") const
    {
        QDir().mkpath(QFileInfo(at(relative)).absolutePath());
        orvtest::writeBytes(at(relative), content);
    }
    bool exists(const QString& relative) const { return QFileInfo::exists(at(relative)); }
};

TEST_F(FilesTest, SingleFiles)
{
    // An empty path fails, while a missing file counts as deleted.
    EXPECT_FALSE(CGlobal::deleteFile(QString()));
    EXPECT_TRUE(CGlobal::deleteFile(at("missing")));
    make("a", "source");
    make("b", "destination");
    EXPECT_FALSE(CGlobal::copyFile(at("missing"), at("c"), true));
    // With overwrite false an existing target makes the copy fail and keeps its content; with true
    // it is replaced.
    EXPECT_FALSE(CGlobal::copyFile(at("a"), at("b"), false));
    EXPECT_EQ(orvtest::readBytes(at("b")), QByteArray("destination"));
    EXPECT_TRUE(CGlobal::copyFile(at("a"), at("b"), true));
    EXPECT_EQ(orvtest::readBytes(at("b")), QByteArray("source"));
    EXPECT_TRUE(CGlobal::deleteFile(at("b")));
    EXPECT_FALSE(exists("b"));

    // A link goes as a link; its target stays.
    ASSERT_TRUE(QFile::link(at("a"), at("link")));
    EXPECT_TRUE(CGlobal::deleteFile(at("link")));
    EXPECT_TRUE(exists("a"));
}

TEST_F(FilesTest, WriteAndReadWholeTextFiles)
{
    make("f", "a much longer old content");
    QString text = QStringLiteral("short \u00e9\u20ac") + QChar(0) + QStringLiteral("cut");
    ASSERT_TRUE(CGlobal::writeToFile(text, at("f")));
    // The write truncates the longer old content, encodes as UTF-8, and stops at the embedded NUL,
    // so "cut" is never written.
    EXPECT_EQ(orvtest::readBytes(at("f")), QByteArray("short \xc3\xa9\xe2\x82\xac"));

    // Read back as UTF-8 also when the locale's codec is another one.
    QTextCodec* previous = QTextCodec::codecForLocale();
    // The locale codec is switched only around the read and restored at once, so other tests see
    // the usual codec.
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("ISO-8859-1"));
    QString back = QStringLiteral("untouched");
    EXPECT_TRUE(CGlobal::readFromFile(back, at("f")));
    QTextCodec::setCodecForLocale(previous);
    EXPECT_EQ(back, QStringLiteral("short \u00e9\u20ac"));

    back = QStringLiteral("untouched");
    // A failed read returns false and leaves the output string as it was.
    EXPECT_FALSE(CGlobal::readFromFile(back, at("missing")));
    EXPECT_EQ(back, QStringLiteral("untouched"));

    QString any = QStringLiteral("data");
    EXPECT_FALSE(CGlobal::writeToFile(any, at("no/such/folder/f")));
    // A write that does not reach the disk is a failure.
    if (QFileInfo::exists(QStringLiteral("/dev/full"))) {
        EXPECT_FALSE(CGlobal::writeToFile(any, QStringLiteral("/dev/full")));
    }
}

TEST_F(FilesTest, ReadLinuxFileSimplifiesAndDropsEmptyLines)
{
    make("lines", "  first   line  \n\n \t \nsecond\tline\n");
    QStringList lines = {QStringLiteral("kept")};
    // Lines are appended after "kept", with runs of white space collapsed and blank lines dropped.
    // The return is false on success and true on an empty or missing file, each logged at INFO.
    EXPECT_FALSE(CGlobal::readLinuxFile(at("lines"), lines));
    EXPECT_EQ(lines, QStringList({"kept", "first line", "second line"}));

    make("empty", "");
    EXPECT_TRUE(CGlobal::readLinuxFile(at("empty"), lines));
    EXPECT_EQ(log.levelOf(QStringLiteral("Failed to read file [%1] or file is empty").arg(at("empty"))),
              QStringLiteral("[INFO]"));
    EXPECT_TRUE(CGlobal::readLinuxFile(at("missing"), lines));
    EXPECT_EQ(log.levelOf(QStringLiteral("Failed to open file [%1] in read only mode").arg(at("missing"))),
              QStringLiteral("[INFO]"));
    // The failed reads added nothing to the list.
    EXPECT_EQ(lines.size(), 3);
}

TEST_F(FilesTest, MarkersAndUuids)
{
    const QString start = QStringLiteral("[<"), end = QStringLiteral(">]");
    EXPECT_EQ(CGlobal::extractStringWithinSubstrings(QStringLiteral("[< Mode >]"), start, end), QStringLiteral("Mode"));
    // Surrounding blanks are trimmed, and the end marker is the last one, so "[<a>]b>]" yields
    // "a>]b".
    EXPECT_EQ(CGlobal::extractStringWithinSubstrings(QStringLiteral("[<a>]b>]"), start, end), QStringLiteral("a>]b"));
    EXPECT_TRUE(CGlobal::checkStringWithinSubstrings(QStringLiteral("[<x>]"), start, end));
    // Content of only white space counts as no content.
    EXPECT_FALSE(CGlobal::checkStringWithinSubstrings(QStringLiteral("[<   >]"), start, end));

    const QRegularExpression form(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    QSet<QString> seen;
    for (int i = 0; i < 50; ++i) {
        const QString uuid = CGlobal::generateUUID();
        EXPECT_TRUE(form.match(uuid).hasMatch()) << uuid.toStdString();
        seen.insert(uuid);
    }
    // All 50 UUIDs are lowercase 8-4-4-4-12 hex and no two are equal.
    EXPECT_EQ(seen.size(), 50);
}

TEST_F(FilesTest, CopyFolderFiltersExcludesAndRecurses)
{
    make("src/a.txt");
    make("src/notes.log");
    make("src/skip.txt");
    make("src/.hidden.txt");
    make("src/sub/skip.txt");
    make("src/sub/deeper/c.txt");
    ASSERT_TRUE(
        CGlobal::copyFolder(at("src"), at("dst"), {"*.TXT"}, FolderCopy::tree().executable().excluding({"SKIP.TXT"})));
    EXPECT_TRUE(exists("dst/a.txt"));
    EXPECT_FALSE(exists("dst/notes.log"));
    EXPECT_FALSE(exists("dst/skip.txt"));        // excluded at the top, ignoring case
    EXPECT_TRUE(exists("dst/sub/skip.txt"));     // but not below it
    EXPECT_TRUE(exists("dst/sub/deeper/c.txt"));
    EXPECT_FALSE(exists("dst/.hidden.txt"));
    EXPECT_TRUE(QFileInfo(at("dst/sub/deeper/c.txt")).permission(QFileDevice::ExeOwner));
    EXPECT_TRUE(exists("src/a.txt"));
    // Log lines are matched verbatim, trailing blank and newline included.
    EXPECT_TRUE(log.contains(QStringLiteral("File skip.txt present in exclusion List. Not copying it \n")));
    EXPECT_TRUE(log.contains(QStringLiteral("copying file: %1 \n").arg(at("src") + "/a.txt")));
    EXPECT_TRUE(log.contains(QStringLiteral("file succesfully copied \n")));

    // Moving: only files go, folders stay.
    ASSERT_TRUE(CGlobal::copyFolder(at("src"), at("moved"), {"*"}, FolderCopy::tree().moving()));
    EXPECT_FALSE(exists("src/a.txt"));
    EXPECT_FALSE(exists("src/sub/deeper/c.txt"));
    EXPECT_TRUE(exists("src/sub/deeper"));
    EXPECT_TRUE(exists("moved/sub/deeper/c.txt"));
    EXPECT_FALSE(QFileInfo(at("moved/a.txt")).permission(QFileDevice::ExeOwner));

    EXPECT_FALSE(CGlobal::copyFolder(at("missing"), at("x"), {"*"}, FolderCopy::tree()));
    // A target whose parent folder is missing fails; parents are not created.
    EXPECT_FALSE(CGlobal::copyFolder(at("moved"), at("no/parent"), {"*"}, FolderCopy::tree()));
}

TEST_F(FilesTest, CopyFolderStopsAtTheFirstFailure)
{
    make("src/a");
    make("src/b");
    make("src/c");
    make("src/sub/d");
    make("dst/b", "already there");
    // The test relies on "a" being handled before "b", and on "c" and "sub" after it. "b" already
    // exists and is not overwritten, so the copy stops there.
    EXPECT_FALSE(CGlobal::copyFolder(at("src"), at("dst"), {"*"}, FolderCopy::tree()));
    EXPECT_TRUE(exists("dst/a"));
    EXPECT_EQ(orvtest::readBytes(at("dst/b")), QByteArray("already there"));
    EXPECT_FALSE(exists("dst/c"));
    EXPECT_FALSE(exists("dst/sub"));
}

// Copies into a folder a setting names never read or write through a link: a link in the
// source is left (logged), a link in the target's place makes that copy fail, a linked folder on
// either side is not entered.
TEST_F(FilesTest, CopiesNeverFollowLinks)
{
    make("outside/secret", "SECRET");
    make("src/a", "a");
    make("src/sub/b", "b");
    ASSERT_TRUE(QFile::link(at("outside/secret"), at("src/linked-file")));
    ASSERT_TRUE(QFile::link(at("outside"), at("src/linked-folder")));
    // An empty filter list copies every non-link entry.
    ASSERT_TRUE(CGlobal::copyFolder(at("src"), at("dst"), {}, FolderCopy::tree()));
    EXPECT_EQ(orvtest::readBytes(at("dst/a")), QByteArray("a"));
    EXPECT_EQ(orvtest::readBytes(at("dst/sub/b")), QByteArray("b"));
    // Neither a file nor a dangling link appears in the target for a linked source.
    EXPECT_FALSE(QFileInfo(at("dst/linked-file")).exists() || QFileInfo(at("dst/linked-file")).isSymLink());
    EXPECT_FALSE(QFileInfo(at("dst/linked-folder")).exists() || QFileInfo(at("dst/linked-folder")).isSymLink());
    EXPECT_EQ(log.levelOf(QStringLiteral("File %1 is a symbolic link. Not copying it \n").arg(at("src/linked-file"))),
              QStringLiteral("[WARN]"));

    // A link planted in the target, as a file or as a folder: nothing is written through it.
    make("again/a", "new");
    make("again/sub/b", "new");
    QDir().mkpath(at("planted"));
    ASSERT_TRUE(QFile::link(at("outside/secret"), at("planted/a")));
    EXPECT_FALSE(CGlobal::copyFolder(at("again"), at("planted"), {}, FolderCopy::tree()));
    QDir().mkpath(at("planted2"));
    ASSERT_TRUE(QFile::link(at("outside"), at("planted2/sub")));
    EXPECT_FALSE(CGlobal::copyFolder(at("again"), at("planted2"), {}, FolderCopy::tree()));
    // Both planted links make their copy fail before anything is written outside the tree.
    EXPECT_FALSE(exists("outside/b"));

    // Single files: a linked source is not copied, a linked target not written through.
    EXPECT_FALSE(CGlobal::copyFile(at("src/linked-file"), at("copy"), false));
    EXPECT_FALSE(exists("copy"));
    EXPECT_FALSE(CGlobal::copyFile(at("src/a"), at("planted/a"), false));
    EXPECT_EQ(orvtest::readBytes(at("outside/secret")), QByteArray("SECRET"));
}

TEST_F(FilesTest, RemoveAndClearFoldersStayInsideTheirTree)
{
    make("outside/keep", "precious");
    make("tree/a");
    make("tree/sub/b");
    ASSERT_TRUE(QFile::link(at("outside"), at("tree/sub/linked-folder")));
    ASSERT_TRUE(QFile::link(at("outside/keep"), at("tree/linked-file")));
    QFile::setPermissions(at("outside/keep"), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // Removing the tree deletes the links themselves, and the file they point to keeps its content
    // and permissions.
    EXPECT_TRUE(CGlobal::removeFolder(at("tree")));
    EXPECT_FALSE(exists("tree"));
    EXPECT_EQ(orvtest::readBytes(at("outside/keep")), QByteArray("precious"));
    // The expected set includes the User flags because Qt reports them for the current user, who
    // owns the file.
    EXPECT_EQ(QFile::permissions(at("outside/keep")), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
    // Removing a folder that no longer exists fails.
    EXPECT_FALSE(CGlobal::removeFolder(at("tree")));

    // Hidden entries stop the removal but not the clearing.
    make("hidden/.secret");
    make("hidden/visible");
    // removeFolder deletes the visible entry but keeps the top-level hidden one, so the folder
    // stays and the call returns false.
    EXPECT_FALSE(CGlobal::removeFolder(at("hidden")));
    EXPECT_FALSE(exists("hidden/visible"));
    EXPECT_TRUE(exists("hidden/.secret"));

    // Below the top, hidden entries go like any other: a folder is never kept by one.
    make("clear/a");
    make("clear/sub/b");
    make("clear/sub/.cache/c");
    make("clear/.keep");
    // Clearing removes every non-hidden top entry, with everything below it, hidden or not. A
    // top-level hidden entry stays and the call still succeeds, also on an already cleared folder.
    EXPECT_TRUE(CGlobal::clearFolder(at("clear")));
    EXPECT_TRUE(exists("clear"));
    EXPECT_FALSE(exists("clear/a"));
    EXPECT_FALSE(exists("clear/sub"));
    EXPECT_TRUE(exists("clear/.keep"));
    EXPECT_TRUE(CGlobal::clearFolder(at("clear")));
    EXPECT_FALSE(CGlobal::clearFolder(at("missing")));
}

TEST_F(FilesTest, EngineFilesSizeAddsMatchingEntriesOfTheWholeTree)
{
    make("e/a.bin", QByteArray(100, 'a'));
    make("e/b.txt", QByteArray(7, 'b'));
    make("e/x64/c.bin", QByteArray(1000, 'c'));
    make("e/x64/deep/d.BIN", QByteArray(10, 'd'));
    make("e/.hidden.bin", QByteArray(5000, 'h'));
    // The total starts at 1 to show the helper adds to it instead of resetting it.
    qulonglong total = 1;   // not reset
    // Matching ignores case ("d.BIN" counts) and reaches every depth, but skips hidden files: 1 +
    // 100 + 1000 + 10 = 1111.
    CGlobal::getORVMAVOFilesSize(at("e"), {"*.bin"}, total);
    EXPECT_EQ(total, 1u + 100 + 1000 + 10);
    // A missing folder adds nothing.
    CGlobal::getORVMAVOFilesSize(at("missing"), {"*.bin"}, total);
    EXPECT_EQ(total, 1111u);
}

}  // namespace
