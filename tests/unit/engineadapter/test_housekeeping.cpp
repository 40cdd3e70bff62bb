// Gathering the engine's logs through its log script, and clearing its database journals.

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <sys/stat.h>

#include "casename.h"
#include "engineadaptertest.h"
#include "global.h"
#include "stagingfolder.h"

namespace {

// ---- log gathering ----------------------------------------------------------------------------

enum class Ran { Staging, Program, None };

struct GatherCase {
    const char* name;
    bool stagingScript;
    bool programScript;
    bool verified;
    const char* prefix;
    QJsonValue archives;      // the script's "gatherlogs.archives"; undefined: its default
    QStringList before;       // archives in "logs" (first) and in the script folder before the run: "logs/..." or "..."
    Ran ran;
    QStringList inLogs;       // patterns of the files in "logs" afterwards
    QStringList leftBehind;   // the archives left in the script folder
    const char* line;         // a log line: "@LOGS" the "logs" folder, "@FOLDER" the script folder
    const char* level;
};

ORVTEST_PRINT_BY_NAME(GatherCase)

class LogGatheringTest : public EngineAdapterTest
{
protected:
    LogGatheringTest() : engine(root, staging()) {}

    QString logs() const { return CGlobal::g_engineTmpDir.absolutePath() + QStringLiteral("/logs"); }
    static QStringList archivesIn(const QString& folder)
    {
        return QDir(folder).entryList({QStringLiteral("*.tar.gz")}, QDir::Files, QDir::Name);
    }

    orvtest::FakeEngine engine;
};

class LogGathering : public LogGatheringTest, public ::testing::WithParamInterface<GatherCase>
{
};

TEST_P(LogGathering, RunsTheChosenScriptAndMovesItsArchive)
{
    const GatherCase& c = GetParam();
    if (c.stagingScript)
        orvtest::FakeEngine::placeGatherLogs(staging());
    if (c.programScript)
        orvtest::FakeEngine::placeGatherLogs(appDir());
    if (!c.archives.isUndefined())
        engine.set("gatherlogs", "archives", c.archives);
    const QString folder = c.ran == Ran::Program ? appDir() : staging();
    ASSERT_FALSE(QFile::exists(logs()));
    for (const QString& name : c.before) {
        const QString path =
            (name.startsWith(QLatin1String("logs/")) ? CGlobal::g_engineTmpDir.absolutePath() : folder) + QLatin1Char('/') + name;
        QDir().mkpath(QFileInfo(path).absolutePath());
        orvtest::writeBytes(path, "earlier");
    }
    auto adapter = c.verified ? verifiedAdapter() : makeAdapter();

    adapter->gatherLogs(QString::fromLatin1(c.prefix));

    const QList<QJsonObject> calls = engine.calls("gatherlogs");
    ASSERT_EQ(calls.size(), c.ran == Ran::None ? 0 : 1);
    if (!calls.isEmpty()) {
        EXPECT_EQ(calls[0]["cwd"].toString(), folder);
        EXPECT_EQ(calls[0]["argv"].toArray(), QJsonArray{"-silent"});
    }
    EXPECT_TRUE(engine.unexpectedCalls().isEmpty());
    const QStringList moved = archivesIn(logs());
    ASSERT_EQ(moved.size(), c.inLogs.size()) << moved.join(QLatin1Char(' ')).toStdString();
    for (int i = 0; i < moved.size(); ++i)
        EXPECT_TRUE(QRegularExpression(c.inLogs.at(i)).match(moved.at(i)).hasMatch()) << moved.at(i).toStdString();
    EXPECT_EQ(archivesIn(folder), c.leftBehind);
    QString line = QString::fromLatin1(c.line);
    line.replace(QStringLiteral("@LOGS"), logs()).replace(QStringLiteral("@FOLDER"), folder);
    EXPECT_EQ(log.levelOf(line), QLatin1String(c.level)) << line.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("file exists %1\n").arg(c.stagingScript ? 1 : 0)));
    EXPECT_TRUE(log.contains(QStringLiteral("app file exists %1").arg(c.programScript ? 1 : 0)));
}

const char kCopied[] = "Gatherlogs copied to @LOGS directory successfully\n";
const char kNoScript[] = "Unable to collect logs ; gatherlogs file doesn't exist \n";
const char kPassedOver[] =
    "The staging directory's gatherlogs.sh is not run: the engine files of that folder were not verified\n";
const QJsonValue kDefault(QJsonValue::Undefined);

INSTANTIATE_TEST_SUITE_P(
    Cases, LogGathering,
    ::testing::Values(
        GatherCase{"StagingVerified", true, true, true, "Stage", kDefault, {}, Ran::Staging,
                   {"^Stage_ORVMAVO_Logs_\\d{14}\\.tar\\.gz$"}, {}, kCopied, "[INFO]"},
        GatherCase{"StagingNotVerified", true, true, false, "Deploy", QJsonArray{"ORVMAVO_Logs_1.tar.gz"}, {},
                   Ran::Program, {"^Deploy_ORVMAVO_Logs_1\\.tar\\.gz$"}, {}, kPassedOver, "[INFO]"},
        GatherCase{"ProgramOnly", false, true, true, "Deploy", QJsonArray{"ORVMAVO_Logs_1.tar.gz"}, {}, Ran::Program,
                   {"^Deploy_ORVMAVO_Logs_1\\.tar\\.gz$"}, {}, kCopied, "[INFO]"},
        GatherCase{"StagingNotVerifiedNoProgram", true, false, false, "Stage", kDefault, {}, Ran::None, {}, {},
                   kNoScript, "[WARN]"},
        GatherCase{"NoScript", false, false, true, "Stage", kDefault, {}, Ran::None, {}, {}, kNoScript, "[WARN]"},
        GatherCase{"TwoArchives", true, false, true, "Stage",
                   QJsonArray{"ORVMAVO_Logs_b.tar.gz", "ORVMAVO_Logs_A.tar.gz"}, {}, Ran::Staging,
                   {"^Stage_ORVMAVO_Logs_A\\.tar\\.gz$"}, {"ORVMAVO_Logs_b.tar.gz"}, kCopied, "[INFO]"},
        GatherCase{"EarlierPrefixedArchiveMovesToo", true, false, true, "Stage", QJsonArray{"ORVMAVO_Logs_1.tar.gz"},
                   {"Stage_ORVMAVO_Logs_0.tar.gz"}, Ran::Staging,
                   {"^Stage_ORVMAVO_Logs_0\\.tar\\.gz$", "^Stage_ORVMAVO_Logs_1\\.tar\\.gz$"}, {}, kCopied, "[INFO]"},
        GatherCase{"NoArchive", true, false, true, "Stage", QJsonArray{}, {}, Ran::Staging, {}, {},
                   "No engine log archive ORVMAVO_Logs_*.tar.gz found in @FOLDER\n", "[WARN]"},
        GatherCase{"SameNameInLogs", true, false, true, "Stage", QJsonArray{"ORVMAVO_Logs_1.tar.gz"},
                   {"logs/Stage_ORVMAVO_Logs_1.tar.gz"}, Ran::Staging, {"^Stage_ORVMAVO_Logs_1\\.tar\\.gz$"},
                   {"Stage_ORVMAVO_Logs_1.tar.gz"}, "Gatherlogs copy failed\n", "[ERROR]"}),
    orvtest::CaseName());

// The staging directory's script runs only from the very folder whose engine files were verified,
// by its path, while that path leads to the folder the verification held open: once another folder
// stands under the name, nothing of either runs or moves.
TEST_F(LogGatheringTest, OnlyTheVerifiedFolderItselfRunsItsScript)
{
    orvtest::FakeEngine::placeGatherLogs(staging());
    orvtest::FakeEngine::placeGatherLogs(appDir());
    engine.set("gatherlogs", "archives", QJsonArray{"ORVMAVO_Logs_1.tar.gz"});
    auto adapter = verifiedAdapter();
    const QString verified = staging() + QStringLiteral(".verified");
    ASSERT_TRUE(QDir().rename(staging(), verified));
    ASSERT_TRUE(QDir().mkdir(staging()));
    orvtest::FakeEngine::placeGatherLogs(staging());
    orvtest::writeBytes(staging() + QStringLiteral("/ORVMAVO_Logs_0.tar.gz"), "not the verified folder's");

    adapter->gatherLogs(QStringLiteral("Deploy"));

    EXPECT_TRUE(engine.calls("gatherlogs").isEmpty());
    EXPECT_EQ(
        log.levelOf(QStringLiteral("Nothing is run from %1: it is not the folder that was checked\n").arg(staging())),
        QStringLiteral("[ERROR]"));
    EXPECT_EQ(archivesIn(logs()), QStringList());
    EXPECT_EQ(archivesIn(staging()), QStringList{QStringLiteral("ORVMAVO_Logs_0.tar.gz")});
}

// ---- journal clean-up -------------------------------------------------------------------------

class JournalCleanUp : public EngineAdapterTest
{
};

TEST_F(JournalCleanUp, RemovesJournalsAndAnswersTheLastStep)
{
    // Entries: "name" a file, "name/" a folder, "name->target" a link ("@OUT" the outside folder).
    struct Row {
        const char* name;
        QStringList entries;
        bool result;
        QStringList gone;
        QStringList kept;
    };
    const Row rows[] = {
        {"journals beside a subfolder without journals", {"a.pdb-wal", "b.pdb-shm", "sub/", "sub/keep.txt"}, false,
         {"a.pdb-wal", "b.pdb-shm"}, {"sub/keep.txt"}},
        {"journals only", {"a.pdb-wal", "b.pdb-shm"}, true, {"a.pdb-wal", "b.pdb-shm"}, {}},
        {"no journal", {"BaselineDB.pdb", "db.pdb-walx"}, false, {}, {"BaselineDB.pdb", "db.pdb-walx"}},
        {"missing folder", {}, false, {}, {}},
        {"journals in subfolders, the last one with", {"a/", "a/y.pdb-shm", "b/", "b/x.pdb-wal"}, true,
         {"a/y.pdb-shm", "b/x.pdb-wal"}, {}},
        {"a link to the parent folder", {"x.pdb-wal", "loop->."}, true, {"x.pdb-wal"}, {"loop"}},
        // Only regular files go: a link stays as it is, and so does its target.
        {"a journal-named link to an outside file", {"evil.pdb-wal->@OUT/secret"}, false, {}, {"evil.pdb-wal"}},
        {"a linked folder", {"linked->@OUT"}, false, {}, {"linked/secret", "linked/z.pdb-wal"}},
    };
    const QString outside = root.file(QStringLiteral("/etc/outside"));
    QDir().mkpath(outside);
    orvtest::writeBytes(outside + QStringLiteral("/secret"), "secret");
    orvtest::writeBytes(outside + QStringLiteral("/z.pdb-wal"), "journal outside");
    ASSERT_TRUE(QFile::setPermissions(outside + QStringLiteral("/secret"), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    const QFileDevice::Permissions secretPermissions = QFile::permissions(outside + QStringLiteral("/secret"));
    auto adapter = makeAdapter();
    int index = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString dir = root.file(QStringLiteral("/tmp/ORVMAVO%1").arg(index++));
        for (QString entry : row.entries) {
            entry.replace(QStringLiteral("@OUT"), outside);
            const int arrow = entry.indexOf(QStringLiteral("->"));
            if (arrow >= 0) {
                QDir().mkpath(dir);
                ASSERT_TRUE(QFile::link(entry.mid(arrow + 2), dir + QLatin1Char('/') + entry.left(arrow)));
            } else if (entry.endsWith(QLatin1Char('/'))) {
                QDir().mkpath(dir + QLatin1Char('/') + entry);
            } else {
                QDir().mkpath(QFileInfo(dir + QLatin1Char('/') + entry).absolutePath());
                orvtest::writeBytes(dir + QLatin1Char('/') + entry, "x");
            }
        }

        EXPECT_EQ(adapter->removeDbCacheFiles(dir), row.result);
        for (const QString& name : row.gone)
            EXPECT_FALSE(QFileInfo(dir + QLatin1Char('/') + name).isSymLink() || QFile::exists(dir + QLatin1Char('/') + name))
                << name.toStdString();
        for (const QString& name : row.kept) {
            const QFileInfo kept(dir + QLatin1Char('/') + name);
            EXPECT_TRUE(kept.exists() || kept.isSymLink()) << name.toStdString();
        }
    }
    EXPECT_EQ(orvtest::readBytes(outside + QStringLiteral("/secret")), QByteArray("secret"));
    EXPECT_EQ(QFile::permissions(outside + QStringLiteral("/secret")), secretPermissions);
    EXPECT_TRUE(QFile::exists(outside + QStringLiteral("/z.pdb-wal")));
}

// The folder's name is fixed in "/tmp": another user may have made it first, linked it to a folder
// of root's, or left files and folders of its own in it. None of that is entered, removed or changed.
TEST_F(JournalCleanUp, EntersOnlyFoldersOfRootsThatNoOneElseMayWrite)
{
    if (const QString why = orvtest::whyNoOtherUser(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    orvtest::openToLocalUsers(root);
    // Root's own folder elsewhere, with journals of its own and a sub-folder.
    const QString rootsFolder = root.file(QStringLiteral("/var/lib/engine"));
    for (const char* name : {"db.pdb-wal", "db.pdb-shm", "sub/db.pdb-wal"})
        root.write(QStringLiteral("/var/lib/engine/") + QLatin1String(name), "root's journal");

    struct Row {
        const char* name;
        QString asNobody;      // what the user does first ("$D": the journal folder)
        QStringList asRoot;    // then root's entries: "name" a file, "name/" a folder, "... 0777" its mode
        QStringList usersOwn;  // entries given to the user
        bool result;
        QStringList gone;
        QStringList kept;
        const char* reason;  // part of the WARN line
    };
    const Row rows[] = {
        {"the user's link to a folder of root's", "ln -s " + orvtest::shellQuote(rootsFolder) + " \"$D\"", {}, {},
         false, {}, {}, "is a symbolic link"},
        {"a folder the user made first", "mkdir \"$D\" && echo x > \"$D/a.pdb-wal\"", {}, {}, false, {},
         {"a.pdb-wal"}, "belongs to user 65534"},
        {"root's folder that everyone may write", "", {"/ 0777", "a.pdb-wal"}, {}, false, {}, {"a.pdb-wal"},
         "others may write into it"},
        {"the user's entries in root's folder",
         "",
         {"/", "own.pdb-wal", "users.pdb-shm", "usersub/", "usersub/x.pdb-wal", "open/ 0777", "open/y.pdb-wal"},
         {"users.pdb-shm", "usersub"},
         true,
         {"own.pdb-wal"},
         {"users.pdb-shm", "usersub/x.pdb-wal", "open/y.pdb-wal"},
         "only root may write"},
    };
    auto adapter = makeAdapter();
    int index = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString dir = root.file(QStringLiteral("/tmp/ORVMAVO-user%1").arg(index++));
        if (!row.asNobody.isEmpty()) {
            ASSERT_EQ(orvtest::runAsNobody("D=" + orvtest::shellQuote(dir) + "; " + row.asNobody), 0);
        }
        for (const QString& entry : row.asRoot) {
            const QString name = entry.section(QLatin1Char(' '), 0, 0);
            const QString path = dir + QLatin1Char('/') + name;
            if (name.endsWith(QLatin1Char('/'))) {
                ASSERT_TRUE(QDir().mkpath(path));
            } else {
                orvtest::writeBytes(path, "x");
            }
            if (entry.endsWith(QLatin1String(" 0777"))) {
                ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0777), 0);
            }
        }
        for (const QString& entry : row.usersOwn)
            ASSERT_TRUE(orvtest::giveToLocalUser(dir + QLatin1Char('/') + entry));
        QList<QFileDevice::Permissions> modes;
        for (const QString& name : row.kept)
            modes << QFile::permissions(dir + QLatin1Char('/') + name);
        const int before = log.messages().size();

        EXPECT_EQ(adapter->removeDbCacheFiles(dir), row.result);
        for (const QString& name : row.gone)
            EXPECT_FALSE(QFile::exists(dir + QLatin1Char('/') + name)) << name.toStdString();
        for (int i = 0; i < row.kept.size(); ++i) {
            const QString path = dir + QLatin1Char('/') + row.kept.at(i);
            EXPECT_TRUE(QFile::exists(path)) << row.kept.at(i).toStdString();
            EXPECT_EQ(QFile::permissions(path), modes.at(i)) << "no mode changes: " << row.kept.at(i).toStdString();
        }
        // The log cuts long lines: compared without white space.
        const QStringList lines = log.messages().mid(before);
        const QString reason = QString::fromLatin1(row.reason).remove(QLatin1Char(' '));
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                                [&](const QString& line) { return line.simplified().remove(' ').contains(reason); }))
            << lines.join('\n').toStdString();
    }
    // Root's folder behind the link was never entered.
    for (const char* name : {"db.pdb-wal", "db.pdb-shm", "sub/db.pdb-wal"})
        EXPECT_TRUE(QFile::exists(rootsFolder + QLatin1Char('/') + QLatin1String(name))) << name;
}

}  // namespace

namespace {

// ---- the engine's work folder -----------------------------------------------------------------

struct WorkFolderCase {
    const char* name;
    // Prepares what stands at the work folder's place ("%1"), and around it.
    std::function<void(const QString&)> arrange;
    // What stood there is kept beside it, named so: "ORVMAVO.<whose>.<8 letters or digits>"; ""
    // when nothing was moved aside.
    const char* keptAs;
    // Why it was moved aside, as the WARN line says (owner and reason, "%1" the folder).
    const char* why;
    // The refusal, "%1" the folder, "%2" its folder; "" when it is taken.
    const char* refusal;
};

ORVTEST_PRINT_BY_NAME(WorkFolderCase)

class EngineWorkFolder : public EngineAdapterTest, public ::testing::WithParamInterface<WorkFolderCase>
{
};

// The folder is made when missing and taken when it is root's alone. Anything else at its place is
// moved aside, kept under a name that says whose it was and named at WARN, and the agent makes its
// own; only a way that is not root's or sticky refuses it, saying what to do.
TEST_P(EngineWorkFolder, IsRootsAloneAndWhatStoodThereIsKeptAside)
{
    ORVTEST_SKIP_UNLESS_ROOT();
    const WorkFolderCase& c = GetParam();
    const QString place = root.file(QStringLiteral("/tmp/ORVMAVO"));
    const QString tmp = root.file(QStringLiteral("/tmp"));
    QDir().mkpath(tmp);
    ASSERT_EQ(::chmod(QFile::encodeName(tmp).constData(), 01777), 0);
    if (c.arrange)
        c.arrange(place);
    QString refusal;
    const std::optional<CEngineWorkFolder> folder = CEngineWorkFolder::take(refusal);

    ASSERT_EQ(folder.has_value(), !*c.refusal) << refusal.toStdString();
    EXPECT_EQ(refusal, QString::fromUtf8(c.refusal).arg(place, tmp));
    const QStringList aside = QDir(tmp).entryList({"ORVMAVO.*"}, QDir::AllEntries | QDir::System | QDir::Hidden);
    if (*c.keptAs) {
        ASSERT_EQ(aside.size(), 1) << aside.join(' ').toStdString();
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^%1\\.[0-9a-f]{8}$").arg(QRegularExpression::escape(c.keptAs)))
                        .match(aside.first())
                        .hasMatch())
            << aside.first().toStdString();
        EXPECT_EQ(orvtest::readBytes(tmp + "/" + aside.first() + "/note"), "kept") << "moved aside as it was";
        const QString warned = "The engine's work folder " + place + " (owner: " + QString(c.why).arg(place)
                               + "): it is kept as " + tmp + "/" + aside.first() + ", and ORV ZELT makes its own";
        EXPECT_EQ(log.levelOf(warned), "[WARN]") << warned.toStdString();
    } else {
        EXPECT_TRUE(aside.isEmpty()) << aside.join(' ').toStdString();
    }
    struct stat info;
    ASSERT_EQ(::lstat(QFile::encodeName(place).constData(), &info), 0) << "made, or left where it was";
    if (folder) {
        EXPECT_EQ(folder->path(), place);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(info.st_uid, 0u);
        EXPECT_EQ(info.st_mode & 07777, 0755u);
        EXPECT_EQ(QDir(place).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    }
}

// A folder at the place with a note in it.
void folderWithANote(const QString& place)
{
    ASSERT_TRUE(QDir().mkpath(place));
    orvtest::writeBytes(place + "/note", "kept");
}

INSTANTIATE_TEST_SUITE_P(
    Engine, EngineWorkFolder,
    ::testing::Values(
        WorkFolderCase{"Missing", {}, "", "", ""},
        WorkFolderCase{"RootsFolder", [](const QString& place) { ASSERT_TRUE(QDir().mkpath(place)); }, "", "", ""},
        WorkFolderCase{"AnotherUsersFolder",
                       [](const QString& place) {
                           folderWithANote(place);
                           ASSERT_EQ(::chown(QFile::encodeName(place).constData(), orvtest::kNobody, 0), 0);
                       },
                       "ORVMAVO.user-65534-nobody",
                       "user 65534 (nobody)) was not root's alone (it belongs to user 65534", ""},
        WorkFolderCase{"WritableByEveryone",
                       [](const QString& place) {
                           folderWithANote(place);
                           ASSERT_EQ(::chmod(QFile::encodeName(place).constData(), 01777), 0);
                       },
                       "ORVMAVO.user-0-root", "user 0 (root)) was not root's alone (others may write into it", ""},
        WorkFolderCase{"ALinkToRootsFolder",
                       [](const QString& place) {
                           folderWithANote(place + "-real");
                           ASSERT_TRUE(QFile::link(place + "-real", place));
                       },
                       "ORVMAVO.user-0-root", "user 0 (root)) was not root's alone (%1 is a symbolic link", ""},
        WorkFolderCase{"OnAWayOthersMayWrite",
                       [](const QString& place) {
                           folderWithANote(place);
                           ASSERT_EQ(::chmod(QFile::encodeName(QFileInfo(place).absolutePath()).constData(), 0777), 0);
                       },
                       "", "",
                       "ORV MAVO is not run: its work folder %1 (owner: user 0 (root)) is refused: others may write "
                       "into the folder %2 on its way. Make every folder on its way root's and writable by nobody "
                       "else unless it is sticky (as \"/tmp\"), then run the command again."}),
    orvtest::CaseName());

class EngineWorkFolderBesideAUser : public EngineAdapterTest
{
protected:
    ~EngineWorkFolderBesideAUser() override { CEngineWorkFolder::setAroundPlacingForTests({}); }
};

// A local user who makes the folder again right before and right after the agent's step (a loop of
// "mkdir" at its worst moments) wins nothing: the agent's folder takes the place in one step, which
// never leaves it vacant, and the user's folder is kept aside, named.
TEST_F(EngineWorkFolderBesideAUser, AUserMakingItAroundTheAgentsStepWinsNothing)
{
    ORVTEST_SKIP_UNLESS_ROOT();
    if (const QString why = orvtest::whyNoOtherUser(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    orvtest::openToLocalUsers(root);
    const QString place = root.file(QStringLiteral("/tmp/ORVMAVO"));
    const QString tmp = root.file(QStringLiteral("/tmp"));
    CEngineWorkFolder::setAroundPlacingForTests([place] {
        orvtest::runAsNobody("P=" + orvtest::shellQuote(place)
                             + "; mkdir \"$P\" 2>/dev/null && echo again > \"$P/note\"; true");
    });
    struct Row {
        const char* name;
        bool usersFolderFirst;
        QByteArray keptNote;  // the note in the folder kept aside
    };
    const Row rows[] = {
        // Exchanged with the agent's: the user's "mkdir" finds the place taken before and after.
        {"the user's folder stood there", true, "first"},
        // The user's "mkdir" right before the agent's rename, which does not replace it: then
        // exchanged as above.
        {"nothing stood there", false, "again"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (const QString& entry : QDir(tmp).entryList({"ORVMAVO*"}, QDir::AllEntries | QDir::NoDotAndDotDot))
            ASSERT_TRUE(QDir(tmp + "/" + entry).removeRecursively());
        if (row.usersFolderFirst) {
            ASSERT_EQ(orvtest::runAsNobody("mkdir " + orvtest::shellQuote(place) + " && echo first > "
                                           + orvtest::shellQuote(place + "/note")),
                      0);
        }

        QString refusal;
        const std::optional<CEngineWorkFolder> folder = CEngineWorkFolder::take(refusal);

        ASSERT_TRUE(folder.has_value()) << refusal.toStdString();
        CSafeFolder::Identity taken, standing;
        ASSERT_TRUE(folder->folder().identity(taken));
        ASSERT_TRUE(CSafeFolder(place, false).identity(standing));
        EXPECT_TRUE(taken == standing) << "the folder taken is the one at its place";
        struct stat info;
        ASSERT_EQ(::lstat(QFile::encodeName(place).constData(), &info), 0);
        EXPECT_EQ(info.st_uid, 0u);
        EXPECT_EQ(info.st_mode & 07777, 0755u);
        EXPECT_EQ(QDir(place).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
        const QStringList aside = QDir(tmp).entryList({"ORVMAVO.*"}, QDir::AllEntries | QDir::System | QDir::Hidden);
        ASSERT_EQ(aside.size(), 1) << aside.join(' ').toStdString();
        EXPECT_TRUE(QRegularExpression("^ORVMAVO\\.user-65534-nobody\\.[0-9a-f]{8}$").match(aside.first()).hasMatch())
            << aside.first().toStdString();
        EXPECT_EQ(orvtest::readBytes(tmp + "/" + aside.first() + "/note").trimmed(), row.keptNote);
        const QString warned = "The engine's work folder " + place
                               + " (owner: user 65534 (nobody)) was not root's alone (it belongs to user 65534): it "
                                 "is kept as "
                               + tmp + "/" + aside.first() + ", and ORV ZELT makes its own";
        EXPECT_EQ(log.levelOf(warned), "[WARN]") << warned.toStdString();
    }
}

}  // namespace
