/*
 * Tests importPublicKeys, which brings public keys into the RPM database. For the work folder
 * (userDir false), it copies the embedded key archive there, unpacks it and imports the keys. For
 * a user's folder, it unpacks archives found there, whose names end in .gz in any letter case but
 * not in .tgz, and imports the .pub files. The KeyImport fixture fills a folder for each Content
 * value. Each ImportCase then checks the result, the logged messages and the first message's
 * level, the count of installed keys, and the .pub files left behind. Two more tests cover a
 * folder owned by another user and laid out to steer extraction, and a .pub file that holds no
 * key.
 */
#include <QRegularExpression>

#include <sys/stat.h>
#include <unistd.h>

#include "casename.h"
#include "global.h"

#include "securitytest.h"

using namespace sectest;
using orvtest::readBytes;
using orvtest::writeBytes;

namespace {
// Name of the embedded key archive in TRUST. In the work folder it must not already exist, or the
// copy fails.
const QString ARCHIVE = QStringLiteral("ORVANE-GPG-Public-Keys.tar.gz");
const QString NO_ARCHIVE = QStringLiteral("No collection of public keys found. Trying to update all individual keys "
                                          "available in the location.");
const QString IMPORTED = QStringLiteral("Import of public keys has succeeded. Can proceed onto RPM verification using "
                                        "updated public keys.");
const QString NOT_IMPORTED = QStringLiteral("Failed to import the public keys using command=[rpm --import *.pub > "
                                            "outfile.txt]. Verification of components might have a problem.");
const QString NOT_EXTRACTED = QStringLiteral("Failed to open the TAR file to access the public keys. Verification of "
                                             "components might fail.");

// What a folder holds before the import.
enum class Content { Nothing, EmbeddedArchive, ForeignPub, BrokenGzAndForeignPub, UpperCaseGzAndTgz };

struct ImportCase {
    const char* name;
    bool userDir;
    Content content;
    int result;
    QStringList messages;  // "%1" is the folder
    // The log level the first message is expected at, such as "[ERROR]" for the archive that
    // cannot be opened.
    QString level;         // of the first message
    int keysAfter;
    int pubFilesAfter;  // in the folder afterwards: its own only, nothing is ever extracted there
    QString folderName = QStringLiteral("keys");
};
// Test names come from the case name; print nothing else.
ORVTEST_PRINT_BY_NAME(ImportCase)

class KeyImport : public SecurityTest, public ::testing::WithParamInterface<ImportCase>
{
protected:
    // The foreign signer's key is the first .pub in its folder. Archives come either from the
    // embedded one under a new name or are packed here with tar.
    void fill(const QString& dir, Content content)
    {
        const QDir foreign(MATERIAL + QStringLiteral("/gpg/foreign"));
        const QString foreignPub = foreign.entryList({QStringLiteral("*.pub")}).value(0);
        switch (content) {
        case Content::Nothing:
            break;
        case Content::EmbeddedArchive:
            QFile::copy(TRUST + QLatin1Char('/') + ARCHIVE, dir + QLatin1Char('/') + ARCHIVE);
            break;
        case Content::BrokenGzAndForeignPub:
            writeBytes(dir + QStringLiteral("/broken.gz"), "no archive at all\n");
            // A broken .gz is written, then the case falls through to copy the foreign key as
            // well. Extraction fails but the import still finds the key, giving one key.
            [[fallthrough]];
        case Content::ForeignPub:
            QFile::copy(foreign.absoluteFilePath(foreignPub), dir + QLatin1Char('/') + foreignPub);
            break;
        case Content::UpperCaseGzAndTgz:
            // The embedded archive under an upper-case .GZ name gives the two embedded keys. The
            // .tgz that holds the foreign key is not unpacked, so keysAfter stays at 2.
            QFile::copy(TRUST + QLatin1Char('/') + ARCHIVE, dir + QStringLiteral("/KEYS.GZ"));
            ASSERT_EQ(run(QStringLiteral("tar"), {QStringLiteral("-czf"), dir + QStringLiteral("/keys.tgz"),
                                                  QStringLiteral("-C"), foreign.absolutePath(), foreignPub}),
                      0);
            break;
        }
    }
};

TEST_P(KeyImport, Import)
{
    const ImportCase& c = GetParam();
    const QString dir = folder(c.folderName);
    fill(dir, c.content);

    EXPECT_EQ(security.importPublicKeys(dir, c.userDir), c.result);
    for (const QString& message : c.messages)
        EXPECT_TRUE(logged(inFolder(message, dir))) << inFolder(message, dir).toStdString() << "\n" << log.text().toStdString();
    if (!c.messages.isEmpty()) {
        // The level is compared for the first message only; the rest just have to be logged.
        EXPECT_EQ(log.levelOf(inFolder(c.messages.first(), dir)), c.level);
    }
    EXPECT_EQ(installedKeys().size(), c.keysAfter);
    EXPECT_EQ(QDir(dir).entryList({QStringLiteral("*.pub")}, QDir::Files).size(), c.pubFilesAfter);
    // The embedded archive stays in the work folder; the output of the last run beside it.
    if (!c.userDir && c.result == 0) {
        EXPECT_EQ(readBytes(dir + QLatin1Char('/') + ARCHIVE), readBytes(TRUST + QLatin1Char('/') + ARCHIVE));
        EXPECT_TRUE(QFile::exists(dir + QStringLiteral("/outfile.txt")));
    }
}

// EmbeddedArchiveAlreadyThere fails at the copy and imports nothing. UserFolderWithNothing logs
// the import failure with 0 keys, yet its first message is at INFO.
const ImportCase IMPORT_CASES[] = {
    {"EmbeddedIntoEmptyFolder", false, Content::Nothing, 0,
     {"Successfully unzipped the ORVANE-GPG-Public-Keys.tar.gz file", IMPORTED}, "[INFO]", 2, 0},
    {"EmbeddedArchiveAlreadyThere", false, Content::EmbeddedArchive, 1,
     {"The TAR file=[:/ORVANE-GPG-Public-Keys.tar.gz] could not be copied to the stagingDirectory=[%1]. "
      "Verification will fail."},
     "[ERROR]", 0, 0},
    {"UserFolderWithKeysOnly", true, Content::ForeignPub, 0, {NO_ARCHIVE, IMPORTED}, "[INFO]", 1, 1},
    {"UserFolderWithNothing", true, Content::Nothing, 1, {NO_ARCHIVE, NOT_IMPORTED}, "[INFO]", 0, 0},
    {"UserFolderWithBrokenArchive", true, Content::BrokenGzAndForeignPub, 0, {NOT_EXTRACTED, IMPORTED}, "[ERROR]", 1, 1},
    {"UpperCaseGzExtractedTgzNot", true, Content::UpperCaseGzAndTgz, 0,
     {"Successfully unzipped the KEYS.GZ file", IMPORTED}, "[INFO]", 2, 0},
    {"UserFolderNamedAsAShellWouldSplit", true, Content::UpperCaseGzAndTgz, 0, {IMPORTED}, "[INFO]", 2, 0, AWKWARD},
};
INSTANTIATE_TEST_SUITE_P(Keys, KeyImport, ::testing::ValuesIn(IMPORT_CASES), orvtest::CaseName());

// Another user's folder: an archive whose entries claim root as their owner, a set-uid bit and a
// path through a link the folder holds to a folder of root's, and the tools' output file as a link
// there. The archive is unpacked where the
// user has no hand; owners, set-uid bits and the link do not come along; the key is imported.
TEST_F(SecurityTest, AUsersFolderCannotSteerTheExtraction)
{
    // The test needs a second user account to own the folder. Without one it is skipped, and the
    // reason is printed.
    if (const QString why = orvtest::whyNoOtherUser(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    const QString users = orvtest::nobodysFolder(root, QStringLiteral("/users/nobody"));
    const QString rootsFolder = root.file(QStringLiteral("/etc/cron.d"));
    QDir().mkpath(rootsFolder);
    const QDir foreign(MATERIAL + QStringLiteral("/gpg/foreign"));
    const QString key = foreign.entryList({QStringLiteral("*.pub")}).value(0);
    ASSERT_TRUE(QFile::copy(foreign.absoluteFilePath(key), users + QStringLiteral("/key")));
    // The key is handed to nobody so that nobody's shell can move it into the archive's source
    // tree.
    ASSERT_EQ(
        ::chown(QFile::encodeName(users + QStringLiteral("/key")).constData(), orvtest::kNobody, orvtest::kNobody), 0);
    QByteArray errors;
    // As nobody, it packs the key, a set-uid file and cron/evil with root named as owner, then
    // removes the source. It leaves a link cron pointing at root's folder, and outfile.txt as a
    // link through it, for the tools' output to follow.
    ASSERT_EQ(
        orvtest::runAsNobody(QStringLiteral("cd %1 && mkdir -p src/cron && mv key src/%2 && printf x > src/suid && "
                                            "chmod 4755 src/suid && echo evil > src/cron/evil && "
                                            "tar --owner=0 --group=0 -czf keys.gz -C src %2 suid cron/evil && "
                                            "rm -r src && ln -s %3 cron && ln -s cron/planted outfile.txt")
                                 .arg(orvtest::shellQuote(users), key, orvtest::shellQuote(rootsFolder)),
                             &errors),
        0)
        << errors.constData();

    // Success with one key: the archive was unpacked and its key imported.
    EXPECT_EQ(security.importPublicKeys(users, true), 0);
    EXPECT_EQ(installedKeys().size(), 1);
    EXPECT_TRUE(QDir(rootsFolder).isEmpty()) << "nothing written through the folder's link";
    // Only nobody's three entries remain. outfile.txt is checked next, because it must now be a
    // plain file rather than the planted link.
    EXPECT_EQ(QDir(users).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{"cron", "keys.gz", "outfile.txt"}))
        << "nothing extracted into the folder";
    EXPECT_FALSE(QFileInfo(users + QStringLiteral("/outfile.txt")).isSymLink()) << "the tool's output made afresh";
    // Every file in the whole test root is checked with lstat, so links are not followed, and none
    // may carry the set-uid bit.
    QDirIterator anywhere(root.path(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (anywhere.hasNext()) {
        const QString path = anywhere.next();
        struct stat info;
        ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0);
        EXPECT_FALSE(info.st_mode & S_ISUID) << "a set-uid file: " << path.toStdString();
    }
    // Any temporary folder named orvzelt-keys-* under the root's /tmp has been removed.
    EXPECT_TRUE(QDir(root.file(QStringLiteral("/tmp")))
                    .entryList({QStringLiteral("orvzelt-keys-*")}, QDir::AllEntries)
                    .isEmpty())
        << "the agent's own folder is gone";
}

// A .pub file whose content is no key makes the import fail with result 1. This is logged as a
// warning, not an error, and the database stays empty.
TEST_F(SecurityTest, FailedImportIsAWarning)
{
    const QString dir = folder(QStringLiteral("keys"));
    writeBytes(dir + QStringLiteral("/A1B2C3D4.pub"), "not a key\n");
    EXPECT_EQ(security.importPublicKeys(dir, true), 1);
    EXPECT_EQ(log.levelOf(NOT_IMPORTED), "[WARN]");
    EXPECT_TRUE(installedKeys().isEmpty());
}
}  // namespace
