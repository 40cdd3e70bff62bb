// Offline log upload: collecting the logs, packing them with tar and writing the archive into the
// fake controller's blob store in chunks, the count first; failures, reverts and the working
// directory; links planted in the source folders.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>
#include <QStandardPaths>

#include <functional>
#include <random>
#include <sys/stat.h>
#include <sys/types.h>

#include "../kvradapter/controllertest.h"
#include "kvradapter.h"
#include "kvrinterface.h"
#include "ownfolder.h"

using orvtest::argvOf;
using orvtest::ScopedEnv;

namespace {

// Blob namespace the fake controller stores the upload under; blob() and blobKeys() read from it.
const QString kNs = QStringLiteral("tmp");
const QString kCount = QStringLiteral("FWU_ORVMAVODETAILLOG_NCHUNKS");
// Key prefix of the chunks: chunk n is stored under this prefix followed by n in decimal, e.g.
// FWU_ORVMAVODETAILLOG_CHUNK0.
const QString kChunk = QStringLiteral("FWU_ORVMAVODETAILLOG_CHUNK");
const QString kLocalhost = QStringLiteral("/tmp/ORVMAVO/localhost/");
const QString kEngine = QStringLiteral("/tmp/ORVMAVO/");

// Bytes that gzip cannot shrink, the same for every run.
QByteArray noise(int size)
{
    // Seeding with the size gives the same bytes for the same size on every run.
    std::mt19937 generator(static_cast<unsigned>(size));
    QByteArray bytes(size, Qt::Uninitialized);
    // Uniform random bytes stay about the same size after gzip, so a 40000-byte log still yields
    // an archive of more than two 15360-byte chunks.
    for (char& byte : bytes)
        byte = static_cast<char>(generator() & 0xff);
    return bytes;
}

// Fixture over the fake controller with the "empty" setup. It moves the working directory into a
// caller folder under the test root, so tests can check that each run puts it back and where files
// with relative names are made.
class GatherlogsTest : public ControllerTest
{
protected:
    GatherlogsTest() : ControllerTest(QStringLiteral("empty")), previous(QDir::currentPath())
    {
        QDir().mkpath(caller());
        // The destructor restores the previous directory so later tests start where they expect.
        QDir::setCurrent(caller());
    }
    ~GatherlogsTest() override { QDir::setCurrent(previous); }

    QString caller() const { return root.file(QStringLiteral("/caller")); }
    // The staging directory, and the agent's own folder in it (made when missing), which holds the
    // collection.
    QString named() const { return root.file(QStringLiteral("/staging")); }
    QString staging() const { return orvtest::ownStagingFolder(named()); }
    QString collection() const { return staging() + QStringLiteral("/offline_gatherlogs/"); }
    QString archive() const { return collection() + QStringLiteral("ORVZELT_Offline_gatherlogs.tar.gz"); }
    // The process working directory holds no symbolic links, so caller() is canonicalized before
    // the two are compared.
    bool inCallersDirectory() const { return QDir::currentPath() == QDir(caller()).canonicalPath(); }

    // The engine's and the agent's logs where the engine leaves them.
    void writeSources() const
    {
        // Each file holds "first " plus its name, so a later run can tell an old copy from a new
        // one. a_disc.xml and B_DISC.XML are the discovery files; other.xml is expected to stay
        // behind in the source folder.
        for (const char* name : {"node.log", "deploy.log", "inventory.log", "orvmavo_detail_log.txt",
                                 "orvmavo_log.txt", "a_disc.xml", "B_DISC.XML", "other.xml"})
            root.write(kLocalhost + QLatin1String(name), QByteArray("first ") + name);
        root.write(QStringLiteral("/tmp/ORVMAVO/baseline/Baseline.log"), "first Baseline.log");
        root.write(kEngine + QStringLiteral("engine.log"), "first engine.log");
        root.write(QStringLiteral("/tmp/ORVMAVO/binarylog/root.log"), "first root.log");
    }

    // The blob keys the tool was asked to write, in order, a retried write once.
    QStringList writtenKeys() const
    {
        QStringList keys;
        // Only repeats next to each other are collapsed. For example, count, chunk 0, chunk 1,
        // count keeps both count writes.
        for (const QJsonObject& call : fake.calls(QStringLiteral("orvgooey"))) {
            const QString key = call.value(QStringLiteral("key")).toString();
            if (keys.isEmpty() || keys.last() != key)
                keys << key;
        }
        return keys;
    }
    QByteArray chunks(int count) const
    {
        QByteArray joined;
        // Chunks are joined in key order 0 to count-1; a chunk that was never written adds
        // nothing.
        for (int n = 0; n < count; ++n)
            joined += fake.blob(kNs, kChunk + QString::number(n));
        return joined;
    }

    ScopedEnv scale{"ORVZELT_TEST_TIME_SCALE", "0.01"};
    QString previous;
};

TEST_F(GatherlogsTest, ArchiveIsCutIntoNumberedChunks)
{
    CKVRAdapter adapter(appDir());
    CKVRInterface kvr(adapter);
    struct Case {
        int size;
        QList<int> chunkSizes;
    };
    // Chunk size is 15360. 1000 bytes gives 1000/15360+1 = 1 chunk. 15360 bytes gives 2 chunks,
    // the second empty. 40000 bytes gives 3 chunks, the last 40000-30720 = 9280 bytes.
    const Case cases[] = {
        {1000, {1000}},
        {15360, {15360, 0}},
        {40000, {15360, 15360, 9280}},
    };
    QDir().mkpath(collection());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        // Blobs of the previous case are removed so blobKeys() lists only this case's keys.
        QDir(fake.stateDir() + QStringLiteral("/blobs")).removeRecursively();
        fake.clearCalls();
        // The log is shared by all cases, so only the growth of this message during the case is
        // compared.
        const int emptyBefore = count(QStringLiteral("Reading from original file failed"));
        const QByteArray data = noise(c.size);
        orvtest::writeBytes(archive(), data);

        // The chunk count is computed the way callers compute it: size/15360+1.
        ASSERT_EQ(kvr.writeGatherlogsToBlob(c.size / 15360 + 1, staging()), OK);

        QStringList keys;
        for (int n = 0; n < c.chunkSizes.size(); ++n) {
            keys << kChunk + QString::number(n);
            EXPECT_EQ(fake.blob(kNs, keys.last()).size(), c.chunkSizes.at(n)) << n;
        }
        // Only chunk keys are expected here; writeGatherlogsToBlob itself writes no count.
        EXPECT_EQ(fake.blobKeys(kNs), keys);
        EXPECT_EQ(writtenKeys(), keys);
        EXPECT_EQ(chunks(keys.size()), data);
        // One chunk is the archive itself; more go through the chunk file, which is gone afterwards.
        const QString sent = argvOf(fake.calls(QStringLiteral("orvgooey")).first()).last();
        EXPECT_EQ(sent, keys.size() == 1 ? archive() : collection() + QStringLiteral("temp.txt"));
        EXPECT_FALSE(QFile::exists(collection() + QStringLiteral("temp.txt")));
        // Only the 15360-byte case reaches an empty trailing chunk, and it logs the read failure
        // exactly once.
        EXPECT_EQ(count(QStringLiteral("Reading from original file failed")) - emptyBefore,
                  c.chunkSizes.last() == 0 ? 1 : 0);
    }
    EXPECT_TRUE(fake.unexpectedCalls().isEmpty());
}

TEST_F(GatherlogsTest, DirectChunkFailuresRevertTheCount)
{
    struct Case {
        const char* name;
        int size;
        int chunkCount;
        const char* failingKey;
        RetCode result;
        QStringList keys;
        QByteArray countAfter;
        bool chunkFileLeft;
    };
    // The count blob starts as "7". A revert sets it to "0". With zero chunks, nothing is written
    // and the count stays "7".
    const Case cases[] = {
        // The tool's failure answer (31 after three attempts) fails the chunk: a hole in the middle
        // would make the upload unreadable.
        {"chunk 1 of 3", 40000, 3, "FWU_ORVMAVODETAILLOG_CHUNK1", GENERAL_FAILURE,
         {kChunk + "0", kChunk + "1", kCount}, "0", true},
        {"the only chunk", 1000, 1, "FWU_ORVMAVODETAILLOG_CHUNK0", REST_UNKNOWN_RESULT, {kChunk + "0", kCount}, "0",
         false},
        {"no chunks", 1000, 0, nullptr, GENERAL_FAILURE, {}, "7", false},
    };
    QDir().mkpath(collection());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CKVRAdapter adapter(appDir());
        CKVRInterface kvr(adapter);
        QFile::remove(collection() + QStringLiteral("temp.txt"));
        QFile::remove(caller() + QStringLiteral("/number.txt"));
        fake.clearCalls();
        // The config is reset before this case's fault is added, so one case's fault does not
        // carry over to the next.
        fake.setConfig(QJsonObject());
        fake.setBlob(kNs, kCount, "7");
        if (c.failingKey)
            fake.addFault(QJsonObject{{"cmd", "orvgooey"}, {"key", c.failingKey}, {"return_code", 1}});
        orvtest::writeBytes(archive(), noise(c.size));

        EXPECT_EQ(kvr.writeGatherlogsToBlob(c.chunkCount, staging()), c.result);

        EXPECT_EQ(writtenKeys(), c.keys);
        EXPECT_EQ(fake.blob(kNs, kCount), c.countAfter);
        EXPECT_EQ(QFile::exists(collection() + QStringLiteral("temp.txt")), c.chunkFileLeft);
        // The revert's count file is made in the working directory.
        EXPECT_EQ(orvtest::readBytes(caller() + QStringLiteral("/number.txt")), c.countAfter == "0" ? "0" : "");
    }
    // Only the first case fails at chunk 1, so this message appears once across all cases.
    EXPECT_EQ(count(QStringLiteral("The write operation numbered 1 has failed. Reverting changes, Gatherlogs "
                                   "operation failed")),
              1);
    // The two cases that wrote a chunk each revert once; the zero-chunk case has nothing to
    // revert.
    EXPECT_EQ(count(QStringLiteral("Successfully reverted the content from Blob data.")), 2);
    EXPECT_TRUE(log.contains(QStringLiteral("Number of chunks is Zero. Gatherlogs will not be written onto the blob")));
}

TEST_F(GatherlogsTest, CompleteRunUploadsTheCollectedLogs)
{
    writeSources();
    CKVRAdapter adapter(appDir());
    CKVRInterface kvr(adapter);

    ASSERT_EQ(kvr.gatherOfflineLogs(named()), OK);

    EXPECT_TRUE(inCallersDirectory());
    const QStringList collected = QDir(collection()).entryList(QDir::Files, QDir::Name);
    // QDir::Name sorts case-sensitively, so the upper-case names come first. other.xml is absent,
    // and orvzelt.log is added from the agent's own log.
    EXPECT_EQ(collected, (QStringList{"B_DISC.XML", "Baseline.log", "ORVZELT_Offline_gatherlogs.tar.gz", "a_disc.xml",
                                      "deploy.log", "engine.log", "inventory.log", "node.log",
                                      "orvmavo_detail_log.txt", "orvmavo_log.txt", "orvzelt.log", "root.log"}));
    EXPECT_EQ(orvtest::readBytes(collection() + QStringLiteral("node.log")), "first node.log");
    EXPECT_TRUE(log.contains(QStringLiteral("Copying of orvzelt.log file successfully done to ") + collection()));
    // The discovery files are moved, and their copies made executable by their owner.
    EXPECT_EQ(QDir(root.file(kLocalhost)).entryList({"*.xml"}, QDir::Files), QStringList{"other.xml"});
    EXPECT_TRUE(QFileInfo(collection() + QStringLiteral("a_disc.xml")).permissions() & QFileDevice::ExeOwner);

    QProcess tar;
    tar.start(QStringLiteral("tar"), {QStringLiteral("-tzf"), archive()});
    ASSERT_TRUE(tar.waitForFinished(orvtest::kCeilingMs));
    EXPECT_EQ(tar.exitCode(), 0);
    EXPECT_TRUE(tar.readAllStandardOutput().contains("offline_gatherlogs/node.log"));

    // The count goes first, then the chunks in order; together they are the archive.
    const QByteArray archived = orvtest::readBytes(archive());
    // Same formula as the tool: a 2000-byte archive gives 1 chunk, a 40000-byte one gives 3.
    const int chunkCount = archived.size() / 15360 + 1;
    // The count goes first, then the chunks.
    QStringList keys{kCount};
    for (int n = 0; n < chunkCount; ++n)
        keys << kChunk + QString::number(n);
    EXPECT_EQ(writtenKeys(), keys);
    EXPECT_EQ(fake.blob(kNs, kCount), QByteArray::number(chunkCount));
    EXPECT_EQ(chunks(chunkCount), archived);
    // The count file and the chunk file are both gone after a successful run.
    EXPECT_FALSE(QFile::exists(collection() + QStringLiteral("number.txt")));
    EXPECT_FALSE(QFile::exists(collection() + QStringLiteral("temp.txt")));
    EXPECT_TRUE(fake.unexpectedCalls().isEmpty());
}

TEST_F(GatherlogsTest, SecondRunReplacesOnlyTheOverwrittenCopies)
{
    writeSources();
    CKVRAdapter adapter(appDir());
    CKVRInterface kvr(adapter);
    ASSERT_EQ(kvr.gatherOfflineLogs(named()), OK);
    root.write(kLocalhost + QStringLiteral("node.log"), "second node.log");
    root.write(kEngine + QStringLiteral("engine.log"), "second engine.log");

    ASSERT_EQ(kvr.gatherOfflineLogs(named()), OK);

    // The copy of node.log from the first run is kept although its source changed, while
    // engine.log is taken afresh.
    EXPECT_EQ(orvtest::readBytes(collection() + QStringLiteral("node.log")), "first node.log");
    EXPECT_EQ(orvtest::readBytes(collection() + QStringLiteral("engine.log")), "second engine.log");
}

TEST_F(GatherlogsTest, LinksInTheSourceFoldersAreNotFollowed)
{
    writeSources();
    root.write(QStringLiteral("/etc/secret"), "SECRET");
    root.write(QStringLiteral("/elsewhere/root.log"), "SECRET");
    const QString secret = root.file(QStringLiteral("/etc/secret"));
    // Two log files and one discovery file are replaced by links to a file outside the engine's
    // folders.
    for (const QString& planted : {kLocalhost + "node.log", kEngine + "engine.log", kLocalhost + "x_disc.xml"}) {
        QFile::remove(root.file(planted));
        ASSERT_TRUE(QFile::link(secret, root.file(planted)));
    }
    QDir(root.file(QStringLiteral("/tmp/ORVMAVO/binarylog"))).removeRecursively();
    // The binarylog folder itself becomes a link, so root.log can be reached only through it.
    ASSERT_TRUE(QFile::link(root.file(QStringLiteral("/elsewhere")), root.file(QStringLiteral("/tmp/ORVMAVO/binarylog"))));
    // A fifo must not stall the run.
    QFile::remove(root.file(kLocalhost + "deploy.log"));
    // Opening a fifo for reading blocks until a writer appears, so a run that opened it would
    // hang.
    ASSERT_EQ(::mkfifo(QFile::encodeName(root.file(kLocalhost + "deploy.log")).constData(), 0600), 0);
    CKVRAdapter adapter(appDir());
    CKVRInterface kvr(adapter);

    ASSERT_EQ(kvr.gatherOfflineLogs(named()), OK);

    // Nothing reached through a link, and not the fifo, lands in the collection.
    for (const char* name : {"node.log", "deploy.log", "engine.log", "root.log", "x_disc.xml"})
        EXPECT_FALSE(QFileInfo::exists(collection() + QLatin1String(name))) << name;
    EXPECT_TRUE(QFileInfo::exists(collection() + QStringLiteral("a_disc.xml")));
    // The planted discovery link is neither moved nor followed.
    EXPECT_TRUE(QFileInfo(root.file(kLocalhost + "x_disc.xml")).isSymLink());
    EXPECT_EQ(orvtest::readBytes(secret), "SECRET");
    // Each failed copy is logged as a warning, and the run still ends OK.
    for (const char* name : {"engine.log", "root.log"})
        EXPECT_EQ(log.levelOf(QStringLiteral("Copying of %1 file failed to %2").arg(QLatin1String(name), collection())),
                  QStringLiteral("[WARN]"))
            << name;
    EXPECT_EQ(log.levelOf(QStringLiteral("Copying of self discovery xml file(s) failed for gatherlogs")),
              QStringLiteral("[WARN]"));
}

TEST_F(GatherlogsTest, FailedRunsGiveTheirResultAndRestoreTheWorkingDirectory)
{
    struct Case {
        const char* name;
        QString staging;           // below the test root
        const char* failingKey;    // answered with the tool's failure
        bool bigLog;               // an engine log that makes three chunks
        bool noTool;               // the REST tool cannot be run
        RetCode result;
        QStringList keys;
        QByteArray countAfter;
        bool countFileLeft;        // after a failed count write, holding the revert's "0"
        const char* logged;
    };
    const QString writeFailed =
        QStringLiteral("Writing of gatherlogs to Blob failed. Gatherlogs will not have correct details.");
    // The count starts as "9". A chunk failure writes the count again ("0") after the chunks. A
    // failing count write, a tool that cannot run, or a blank in the path leaves the count at "9"
    // and leaves number.txt holding "0". A staging path below a regular file fails before any call
    // is made.
    const Case cases[] = {
        {"chunk 1 of 3", "/staging", "FWU_ORVMAVODETAILLOG_CHUNK1", true, false, GATHERLOGS_BLOB_WRITE_FAILED,
         {kCount, kChunk + "0", kChunk + "1", kCount}, "0", false, "Successfully reverted the content from Blob data."},
        {"single chunk", "/staging", "FWU_ORVMAVODETAILLOG_CHUNK0", false, false, GATHERLOGS_BLOB_WRITE_FAILED,
         {kCount, kChunk + "0", kCount}, "0", false, "Successfully reverted the content from Blob data."},
        {"count", "/staging", "FWU_ORVMAVODETAILLOG_NCHUNKS", false, false, GENERAL_FAILURE, {kCount}, "9", true,
         "Blob Write Error : Unable to revert changes back. Blob has stale/incorrect data"},
        {"REST tool cannot run", "/staging", nullptr, false, true, GENERAL_FAILURE, {}, "9", true,
         "Failed to execute orvrest command"},
        // The tool takes its options as blank-separated words: such a path is never handed over.
        {"blank in the path", "/stag ing", nullptr, false, false, GENERAL_FAILURE, {}, "9", true,
         "Blob Write Error : Unable to revert changes back. Blob has stale/incorrect data"},
        {"folder cannot be made", "/file/staging", nullptr, false, false, GENERAL_FAILURE, {}, "9", false,
         "Creation of destination directory failed for gatherlogs. Gatherlogs will fail."},
    };
    // /file is a regular file, so /file/staging can never be created.
    root.write(QStringLiteral("/file"), "not a folder");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeSources();
        // 40000 incompressible bytes make the archive larger than 30720 bytes, which gives three
        // chunks.
        if (c.bigLog)
            root.write(kEngine + QStringLiteral("engine.log"), noise(40000));
        if (c.noTool) {
            // The tool is moved aside so it cannot be run; it is moved back at the end of the
            // case.
            ASSERT_TRUE(QFile::rename(fake.toolPath(), fake.toolPath() + QStringLiteral(".aside")));
        }
        fake.clearCalls();
        fake.setConfig(QJsonObject());
        fake.setBlob(kNs, kCount, "9");
        if (c.failingKey)
            fake.addFault(QJsonObject{{"cmd", "orvgooey"}, {"key", c.failingKey}, {"return_code", 1}});
        // The messages are counted before the run, because the log accumulates over all cases.
        const int loggedBefore = count(QLatin1String(c.logged));
        const int writeFailedBefore = count(writeFailed);
        CKVRAdapter adapter(appDir());
        CKVRInterface kvr(adapter);

        EXPECT_EQ(kvr.gatherOfflineLogs(root.file(c.staging)), c.result);

        EXPECT_TRUE(inCallersDirectory());
        EXPECT_EQ(writtenKeys(), c.keys);
        EXPECT_EQ(fake.blob(kNs, kCount), c.countAfter);
        EXPECT_GT(count(QLatin1String(c.logged)), loggedBefore);
        // The blob-write failure message belongs to the two cases that end in
        // GATHERLOGS_BLOB_WRITE_FAILED only.
        EXPECT_EQ(count(writeFailed) - writeFailedBefore, c.result == GATHERLOGS_BLOB_WRITE_FAILED ? 1 : 0);
        // The count file is looked for in the agent's own folder recorded for this case's staging
        // path.
        const QString countFile =
            orvtest::recordedOwnFolder(root.file(c.staging)) + QStringLiteral("/offline_gatherlogs/number.txt");
        EXPECT_EQ(QFile::exists(countFile), c.countFileLeft);
        EXPECT_EQ(orvtest::readBytes(countFile), c.countFileLeft ? "0" : "");
        // The staging tree is removed so the next case starts with no collection.
        QDir(root.file(c.staging)).removeRecursively();
        if (c.noTool)
            QFile::rename(fake.toolPath() + QStringLiteral(".aside"), fake.toolPath());
    }
    // No case may log success.
    EXPECT_FALSE(log.contains(QStringLiteral("Gatherlogs successful")));
    EXPECT_TRUE(fake.unexpectedCalls().isEmpty());
}

TEST_F(GatherlogsTest, MissingOrEmptyArchiveIsAZipFailure)
{
    struct Case {
        const char* name;
        const char* tarScript;   // the tar found in PATH, none when null
        const char* logged;
    };
    const Case cases[] = {
        {"no tar", nullptr, "Zipping up of gatherlogs failed. There will not be any logs in the blob."},
        {"empty archive", "#!/bin/sh\n: > \"$2\"\n",
         "The gatherlogs were not correctly zipped. There will not be any logs in the blob."},
    };
    writeSources();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own PATH folder, named after the case.
        const QString bin = root.file(QStringLiteral("/path-") + QLatin1String(c.name));
        QDir().mkpath(bin);
        if (c.tarScript) {
            // This tar exits 0 after truncating its second argument to zero length.
            orvtest::writeBytes(bin + QStringLiteral("/tar"), c.tarScript);
            QFile::setPermissions(bin + QStringLiteral("/tar"), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        }
        // An archive of an earlier run is not taken for this run's.
        QDir().mkpath(collection());
        orvtest::writeBytes(archive(), "an earlier archive");
        // PATH holds only this folder, so in the "no tar" case no tar can be found at all.
        orvtest::ScopedToolPath path{QFile::encodeName(bin)};
        CKVRAdapter adapter(appDir());
        CKVRInterface kvr(adapter);

        EXPECT_EQ(kvr.gatherOfflineLogs(named()), GATHERLOGS_ZIP_FAILED);

        EXPECT_TRUE(inCallersDirectory());
        EXPECT_TRUE(log.contains(QLatin1String(c.logged)));
        // When packing fails, the REST tool is never called.
        EXPECT_TRUE(fake.calls().isEmpty());
    }
}

// Anyone may make the engine's folders below "/tmp" before the engine does, and a file there (a
// sparse one takes no room until it is copied) would fill the staging directory's file system:
// only root's own regular files, from a folder of root's that no one else may write, and at most
// their last 64 MiB, are collected.
TEST_F(GatherlogsTest, OnlyRootsOwnLogsAreCollectedAndAtMost64MiBOfEach)
{
    ORVTEST_SKIP_UNLESS_ROOT();
    // Opens the test root so another local user can create the engine's folders before the run.
    orvtest::openToLocalUsers(root);
    // 64 MiB is 67108864 bytes.
    const qint64 limit = 64 * 1024 * 1024;
    const QString nodeLog = root.file(kLocalhost + QStringLiteral("node.log"));
    const struct {
        const char* name;
        std::function<void()> arrange;
        qint64 collected;  // the size of the collected node.log; -1: not collected
        QString warning;
    } rows[] = {
        {"a user's sparse log in a user's folder",
         [&] {
             // The folder is the user's, so nothing in it is collected, not even the 400 MB sparse
             // file.
             ASSERT_EQ(orvtest::runAsLocalUser("mkdir", {"-p", root.file(kLocalhost)}), 0);
             ASSERT_EQ(orvtest::runAsLocalUser("truncate", {"-s", "400M", nodeLog}), 0);
         },
         -1,
         QStringLiteral("The folder %1 is not root's alone: nothing is collected from it").arg(root.file(kLocalhost))},
        {"a user's log in root's folder",
         [&] {
             writeSources();
             // The folder is root's but node.log belongs to the user, so node.log alone is left
             // out; no warning is checked for this row.
             ASSERT_TRUE(orvtest::giveToLocalUser(nodeLog));
         },
         -1, QString()},
        {"root's sparse log beyond the limit",
         [&] {
             writeSources();
             // A sparse file 4096 bytes over the limit: exactly 67108864 bytes of it must be
             // collected.
             ASSERT_TRUE(QFile::resize(nodeLog, limit + 4096));
         },
         limit,
         QStringLiteral("The file %1 is larger than %2 bytes: only its last %2 bytes are collected")
             .arg(nodeLog)
             .arg(limit)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The engine folders and the collection are wiped so each row starts from nothing.
        QDir(root.file(kEngine)).removeRecursively();
        QDir(staging()).removeRecursively();
        row.arrange();
        CKVRAdapter adapter(appDir());
        CKVRInterface kvr(adapter);

        EXPECT_EQ(kvr.gatherOfflineLogs(named()), OK);

        const QFileInfo collected(collection() + QStringLiteral("node.log"));
        // -1 stands for a node.log that was not collected.
        EXPECT_EQ(collected.exists() ? collected.size() : -1, row.collected);
        if (!row.warning.isEmpty()) {
            EXPECT_EQ(log.levelOf(row.warning), QStringLiteral("[WARN]"));
        }
    }
}

// A staging directory is an absolute path: a relative one names no folder of the agent's.
TEST_F(GatherlogsTest, RelativeStagingDirectoryIsRefused)
{
    writeSources();
    CKVRAdapter adapter(appDir());
    CKVRInterface kvr(adapter);

    // A name that tar would take for an option if it reached it as it is.
    EXPECT_EQ(kvr.gatherOfflineLogs(QStringLiteral("--checkpoint=1")), GENERAL_FAILURE);

    EXPECT_TRUE(inCallersDirectory());
    // A refused name leaves nothing, not even a partial file or folder, in the working directory.
    EXPECT_TRUE(QDir(caller()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
    EXPECT_TRUE(
        log.contains(QStringLiteral("Creation of destination directory failed for gatherlogs. Gatherlogs will fail.")));
    // No REST call is made for a refused staging directory.
    EXPECT_TRUE(fake.calls().isEmpty());
}

}  // namespace

// The agent's work files in the collection folder, each with a link planted under its name.
TEST_F(GatherlogsTest, WorkFilesAreMadeAfreshNeverThroughALink)
{
    writeSources();
    root.write(kEngine + QStringLiteral("engine.log"), noise(40000));   // three chunks: temp.txt is used
    QDir().mkpath(collection());
    const QStringList workFiles{"number.txt", "temp.txt", "ORVZELT_Offline_gatherlogs.tar.gz"};
    // Each work file name is taken in advance by a link to a secret file under /etc.
    for (const QString& name : workFiles) {
        root.write(QStringLiteral("/etc/") + name, "SECRET");
        ASSERT_TRUE(QFile::link(root.file(QStringLiteral("/etc/") + name), collection() + name));
    }
    CKVRAdapter adapter(appDir());
    CKVRInterface kvr(adapter);

    ASSERT_EQ(kvr.gatherOfflineLogs(named()), OK);

    for (const QString& name : workFiles)
        EXPECT_EQ(orvtest::readBytes(root.file(QStringLiteral("/etc/") + name)), "SECRET") << name.toStdString();
    // The archive holds the logs, some readable by their owner only: so is the archive.
    const QFileInfo archived(archive());
    EXPECT_FALSE(archived.isSymLink());
    // The User flags describe the current user, who owns the archive, so the expected mask is
    // owner read and write only.
    EXPECT_EQ(archived.permissions(),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
    // The three chunks rebuild the archive, and the count says 3.
    EXPECT_EQ(chunks(3), orvtest::readBytes(archive()));
    EXPECT_EQ(fake.blob(kNs, kCount), "3");
}

// tar's exit status: 1 says a file changed while it was read (the archive is whole), 2 and more
// say the archive is not to be trusted (a full disk cuts it short).
TEST_F(GatherlogsTest, TarExitStatusTwoOrMoreIsAZipFailure)
{
    struct Case {
        int status;
        RetCode result;
        const char* logged;
    };
    const Case cases[] = {
        {1, OK, "tar warned while packing"},
        {2, GATHERLOGS_ZIP_FAILED, "Zipping up of gatherlogs failed. There will not be any logs in the blob."},
        {3, GATHERLOGS_ZIP_FAILED, "Zipping up of gatherlogs failed. There will not be any logs in the blob."},
    };
    // The real tar is needed because the wrapper delegates the packing to it.
    const QString realTar = QStandardPaths::findExecutable(QStringLiteral("tar"));
    ASSERT_FALSE(realTar.isEmpty());
    writeSources();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        const QString bin = root.file(QStringLiteral("/path-%1").arg(c.status));
        QDir().mkpath(bin);
        // The wrapper packs with the real tar, prints a warning to stderr, then exits with the
        // case's status.
        orvtest::writeBytes(bin + QStringLiteral("/tar"),
                            QStringLiteral("#!/bin/sh\n'%1' \"$@\"\necho 'tar: a log changed' >&2\nexit %2\n")
                                .arg(realTar)
                                .arg(c.status)
                                .toUtf8());
        QFile::setPermissions(bin + QStringLiteral("/tar"), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        fake.clearCalls();
        // The wrapper's folder is put ahead of the rest of PATH, so the other tools are still
        // found.
        orvtest::ScopedToolPath path{QFile::encodeName(bin) + ":" + qgetenv("PATH")};
        CKVRAdapter adapter(appDir());
        CKVRInterface kvr(adapter);

        EXPECT_EQ(kvr.gatherOfflineLogs(named()), c.result);

        EXPECT_TRUE(inCallersDirectory());
        EXPECT_TRUE(log.text().contains(QLatin1String(c.logged)));
        // The blob is written only after a run whose tar status was 1.
        EXPECT_EQ(fake.calls().isEmpty(), c.result != OK);
        // After a failed pack, no archive is left behind.
        EXPECT_EQ(QFile::exists(archive()), c.result == OK);
    }
}
