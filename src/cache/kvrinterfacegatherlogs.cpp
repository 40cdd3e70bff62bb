// Offline log upload: the update engine's logs and the agent's own log are collected into a folder
// of the staging directory, packed into one gzip-compressed tar archive and written into the
// controller's blob store in numbered chunks, beside a key that announces the number of chunks.

#include "kvrinterface.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <fcntl.h>
#include <unistd.h>

#include "global.h"
#include "kvradapter.h"
#include "orvtoolsconstants.h"
#include "safefiles.h"
#include "stagingfolder.h"
#include "staginglayout.h"

static const char kOrvLogSource[] = "src/kvrinterface";

namespace {
const QString GATHERLOGS_ARCHIVE = QStringLiteral("ORVZELT_Offline_gatherlogs.tar.gz");
const QString CHUNK_COUNT_FILE = QStringLiteral("number.txt");
const QString CHUNK_FILE = QStringLiteral("temp.txt");
const QString BLOB_NAMESPACE = QStringLiteral("tmp");
const QString CHUNK_COUNT_KEY = QStringLiteral("FWU_ORVMAVODETAILLOG_NCHUNKS");
const QString CHUNK_KEY = QStringLiteral("FWU_ORVMAVODETAILLOG_CHUNK");
const QString DISCOVERY_FILTER = QStringLiteral("*_disc.xml");
const qint64 CHUNK_SIZE = 15360;
// The most of one collected file that is copied: its last 64 MiB.
const qint64 COLLECTED_FILE_LIMIT = 64 * 1024 * 1024;

// What a failed copy of a collected log leaves in the log.
enum OnFailure { LOG_SUCCESS_ANYWAY, LOG_WARN, LOG_ERROR };

struct CollectedLog {
    const char* name;       // the file name in the source folder and in the collection folder
    const QString* folder;  // the fixed source folder
    bool overwrite;
    OnFailure onFailure;
};

// In the order of copying. The engine's logs that are not overwritten keep the first upload's copy.
const CollectedLog COLLECTED_LOGS[] = {
    {"node.log", &ORVMAVO_TEMP_OFFLINE_LOCATION_LINUX, false, LOG_SUCCESS_ANYWAY},
    {"deploy.log", &ORVMAVO_TEMP_OFFLINE_LOCATION_LINUX, false, LOG_SUCCESS_ANYWAY},
    {"Baseline.log", &ORVMAVO_TEMP_OFFLINE_BASELINE_LOCATION_LINUX, true, LOG_WARN},
    {"inventory.log", &ORVMAVO_TEMP_OFFLINE_LOCATION_LINUX, false, LOG_SUCCESS_ANYWAY},
    {"orvmavo_detail_log.txt", &ORVMAVO_TEMP_OFFLINE_LOCATION_LINUX, false, LOG_SUCCESS_ANYWAY},
    {"orvmavo_log.txt", &ORVMAVO_TEMP_OFFLINE_LOCATION_LINUX, false, LOG_SUCCESS_ANYWAY},
    {"orvzelt.log", &ORVZELT_LOG_FILE_LOCATION_LINUX, true, LOG_ERROR},
    {"engine.log", &ORVMAVO_TEMP_OFFLINE_ENGINE_LINUX, true, LOG_WARN},
    {"root.log", &ORVMAVO_TEMP_OFFLINE_BINARY_LOCATION_LINUX, true, LOG_WARN},
};

QString collectionFolder(const QString& stagingDir)
{
    return stagingDir + QLatin1Char('/') + CStagingLayout::OFFLINE_LOGS_FOLDER + QLatin1Char('/');
}

// A source folder of collected files: anyone may make the engine's folders below "/tmp" first, so
// only a folder of root's (the agent's user's) that nobody else may write is read.
bool isCollectable(const CSafeFolder& source)
{
    if (source.isOpen() && !source.isPrivate()) {
        ORVLOG(LOGTYPE_WARN,
               QStringLiteral("The folder %1 is not root's alone: nothing is collected from it").arg(source.path()));
        return false;
    }
    return source.isOpen();
}

// Copies the collected file `name` of `source` to `destination` (CSafeFolder::copyOwnedTail: a
// regular file of root's, never through a link, at most its last COLLECTED_FILE_LIMIT bytes).
CSafeFolder::Outcome collectFile(const CSafeFolder& source, const QString& name, const QString& destination,
                                 bool overwrite, bool makeExecutable, bool& cut)
{
    const CSafeFolder::Outcome copied =
        source.copyOwnedTail(name, destination, overwrite, makeExecutable, COLLECTED_FILE_LIMIT, cut);
    if (copied == CSafeFolder::COPIED && cut)
        ORVLOG(LOGTYPE_WARN, QStringLiteral("The file %1 is larger than %2 bytes: only its last %2 bytes are collected")
                                 .arg(QDir(source.path()).filePath(name))
                                 .arg(COLLECTED_FILE_LIMIT));
    return copied;
}

// Moves the engine's discovery files into the collection folder, as CGlobal::copyFolder does with
// a name filter, not recursive, making each copy executable by its owner and deleting each source
// once copied whole: false when the folder is missing or a copy fails (the files after it stay).
// Links are left where they are and make the result false, without stopping the others.
bool moveDiscoveryFiles(const CSafeFolder& source, const QString& destination)
{
    if (!isCollectable(source))
        return false;
    bool result = true;
    for (const QString& name : source.entries(DISCOVERY_FILTER)) {
        const CSafeFolder::Kind kind = source.kind(name);
        if (kind == CSafeFolder::SYMBOLIC_LINK) {
            result = false;
            continue;
        }
        if (kind != CSafeFolder::REGULAR_FILE)
            continue;
        ORVLOG(LOGTYPE_INFO, QStringLiteral("copying file: %1 \n").arg(source.path() + QLatin1Char('/') + name));
        bool cut = false;
        const CSafeFolder::Outcome copied =
            collectFile(source, name, destination + QLatin1Char('/') + name, false, true, cut);
        if (copied == CSafeFolder::LINK) {
            result = false;
            continue;
        }
        if (copied != CSafeFolder::COPIED)
            return false;
        ORVLOG(LOGTYPE_INFO, QStringLiteral("file succesfully copied \n"));
        if (!cut)
            source.remove(name);
    }
    return result;
}

// Copies the collected logs into the collection folder; no failure stops the others.
void collectLogs(const QString& folder)
{
    for (const CollectedLog& row : COLLECTED_LOGS) {
        const QString name = QLatin1String(row.name);
        const CSafeFolder source = CSafeFolder::fixedSystemFolder(*row.folder);
        bool cut = false;
        const bool copied =
            isCollectable(source)
            && collectFile(source, name, folder + name, row.overwrite, false, cut) == CSafeFolder::COPIED;
        if (copied || row.onFailure == LOG_SUCCESS_ANYWAY)
            ORVLOG(LOGTYPE_INFO, QStringLiteral("Copying of %1 file successfully done to %2").arg(name, folder));
        else if (row.onFailure == LOG_WARN)
            ORVLOG(LOGTYPE_WARN, QStringLiteral("Copying of %1 file failed to %2").arg(name, folder));
        else
            ORVLOG(LOGTYPE_ERROR, QStringLiteral("Copying of %1 file failed to %2").arg(name, folder));
    }

    const CSafeFolder engine = CSafeFolder::fixedSystemFolder(ORVMAVO_TEMP_OFFLINE_LOCATION_LINUX);
    if (moveDiscoveryFiles(engine, folder))
        ORVLOG(LOGTYPE_INFO, QStringLiteral("Copying of self discovery xml file(s) successfully done to %1").arg(folder));
    else
        ORVLOG(LOGTYPE_WARN, QStringLiteral("Copying of self discovery xml file(s) failed for gatherlogs"));
}

// Writes the content of `file` under `key` of the blob namespace. The tool's blob command takes
// its options as blank-separated words, so a path holding a blank would reach the tool as several
// arguments: such a write is refused and not issued.
RetCode writeBlob(CKVRAdapter& adapter, const QString& key, const QString& file)
{
    if (file.contains(QLatin1Char(' '))) {
        ORVLOG(LOGTYPE_ERROR,
               QStringLiteral("The blob %1 cannot be written: the path %2 holds a blank").arg(key, file));
        return GENERAL_FAILURE;
    }
    QByteArray output;
    return adapter.runORVREST(
        REST_ORVGOOEY, QStringLiteral("--write --key %1 --namespace %2 -f %3").arg(key, BLOB_NAMESPACE, file), output);
}

// Writes `text` into the file `name` of `folder`, made afresh (a previous file or link of that name
// goes first, nothing is followed) and readable by its owner only; false when it cannot be made or
// written.
bool writeWorkFile(const CSafeFolder& folder, const QString& name, const QByteArray& text)
{
    QFile file;
    const int fd = folder.createFile(name, 0600);
    if (fd < 0 || !file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    bool ok = file.write(text) == text.size();
    ok = file.flush() && ok;
    file.close();
    return ok && file.error() == QFileDevice::NoError;
}

// Puts chunk n of the archive into the chunk file; false when either file fails.
bool writeChunkFile(QFile& archive, int n, const CSafeFolder& folder)
{
    QByteArray buffer(static_cast<int>(CHUNK_SIZE), Qt::Uninitialized);
    const qint64 got = archive.seek(n * CHUNK_SIZE) ? archive.read(buffer.data(), CHUNK_SIZE) : -1;
    if (got < 0)
        return false;
    if (got == 0)
        ORVLOG(LOGTYPE_INFO, QStringLiteral("Reading from original file failed"));
    else
        ORVLOG(LOGTYPE_INFO, QStringLiteral("Read %1 bytes from original file").arg(got));
    return writeWorkFile(folder, CHUNK_FILE, buffer.left(static_cast<int>(got)));
}

// Packs the collection folder into its archive, made afresh by the agent (0600, never through a
// link) and handed to tar as an open descriptor, so that tar never opens a name in the folder.
// tar's exit status 1 (a log changed while it was read) only warns; 2 and more, or a tar that
// could not run, fail the packing. tar runs for at most the log gathering's ceiling, so that the
// staging folder it works in is held no longer than its users wait for it.
bool packCollection(const CSafeFolder& folder)
{
    const int fd = folder.createFile(GATHERLOGS_ARCHIVE, 0600);
    if (fd < 0) {
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("Unable to create %1 in %2").arg(GATHERLOGS_ARCHIVE, folder.path()));
        return false;
    }
    // Inherited by tar (the descriptor is not closed on exec), closed here once tar has run.
    const int inherited = ::fcntl(fd, F_DUPFD, 3);
    ::close(fd);
    ChildResult run;  // a descriptor that could not be handed over: tar never starts
    run.program = QStringLiteral("tar");
    if (inherited >= 0) {
        run = CGlobal::runChild(
            folder.path(), QStringLiteral("tar"),
            QStringList{QStringLiteral("-zcf"), QStringLiteral("/dev/fd/%1").arg(inherited), folder.path()},
            LOG_GATHERING_TIMEOUT_MS);
        ::close(inherited);
    }
    if (!run.exited() || run.exitCode >= 2) {
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("tar failed to pack %1: %2").arg(folder.path(), run.describe()));
        folder.remove(GATHERLOGS_ARCHIVE);
        return false;
    }
    if (run.exitCode == 1)
        ORVLOG(LOGTYPE_WARN,
               QStringLiteral("tar warned while packing %1: %2").arg(folder.path(), CGlobal::fromCString(run.err)));
    return true;
}

}  // namespace

RetCode CKVRInterface::gatherOfflineLogs(QString stagingDir)
{
    const CWorkingDirectoryGuard callersDirectory;
    ORVLOG(LOGTYPE_INFO, QStringLiteral("Started Generation of Gatherlogs for Offline : gatherOfflineLogs()\n"));

    // The staging directory is a setting: the collection is made (mode 0755) in the agent's own
    // folder of it (CStagingFolder, both made when missing), at the path that was checked.
    CStagingFolder staging(stagingDir, CSafeFolder::MAKE_FOLDER_AND_PARENTS);
    const bool own = staging.isReady() && staging.makeOwn();
    const QString folder = collectionFolder(staging.ownPath());
    if (!own || !CSafeFolder::madeSubFolder(staging.own(), CStagingLayout::OFFLINE_LOGS_FOLDER).isOpen()) {
        ORVLOG(LOGTYPE_ERROR,
               QStringLiteral("Creation of destination directory failed for gatherlogs. Gatherlogs will fail."));
        return GENERAL_FAILURE;
    }
    ORVLOG(LOGTYPE_INFO, QStringLiteral("The Destination directory successfully created for gatherlogs"));

    collectLogs(folder);

    if (!QDir::setCurrent(folder)) {
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("Unable to enter %1 for gatherlogs. Gatherlogs will fail.").arg(folder));
        return GENERAL_FAILURE;
    }
    const QString archivePath = folder + GATHERLOGS_ARCHIVE;
    const CSafeFolder collection(folder);
    if (!collection.isOpen() || !packCollection(collection))
        CGlobal::deleteFile(archivePath);

    const QFileInfo archive(archivePath);
    if (!archive.exists()) {
        ORVLOG(LOGTYPE_ERROR,
               QStringLiteral("Zipping up of gatherlogs failed. There will not be any logs in the blob."));
        return GATHERLOGS_ZIP_FAILED;
    }
    ORVLOG(LOGTYPE_INFO,
           QStringLiteral("The gatherlogs archive %1 is ready. Writing it onto the blob.").arg(archive.filePath()));
    if (archive.size() == 0) {
        ORVLOG(LOGTYPE_ERROR,
               QStringLiteral("The gatherlogs were not correctly zipped. There will not be any logs in the blob."));
        return GATHERLOGS_ZIP_FAILED;
    }

    const int chunkCount = static_cast<int>(archive.size() / CHUNK_SIZE + 1);
    ORVLOG(LOGTYPE_INFO, QStringLiteral("The Number of chunks to be written is %1").arg(chunkCount));

    const QString countFile = folder + CHUNK_COUNT_FILE;
    if (!writeWorkFile(collection, CHUNK_COUNT_FILE, QByteArray::number(chunkCount))) {
        ORVLOG(LOGTYPE_ERROR,
               QStringLiteral("Unable to write the number of chunks to %1. Gatherlogs will fail.").arg(countFile));
        return GATHERLOGS_CHUNK_COUNT_FAILED;
    }
    if (writeBlob(m_adapter, CHUNK_COUNT_KEY, countFile) != OK) {
        revertBlobWrite();
        return GENERAL_FAILURE;
    }
    ORVLOG(LOGTYPE_INFO, QStringLiteral("Written the number of chunks %1 to %2").arg(chunkCount).arg(CHUNK_COUNT_KEY));

    RetCode result = OK;
    if (writeGatherlogsToBlob(chunkCount, staging.ownPath()) == OK) {
        ORVLOG(LOGTYPE_INFO,
               QStringLiteral("The Logs have been correctly written onto the blob. Gatherlogs successful."));
    } else {
        ORVLOG(LOGTYPE_ERROR,
               QStringLiteral("Writing of gatherlogs to Blob failed. Gatherlogs will not have correct details."));
        result = GATHERLOGS_BLOB_WRITE_FAILED;
    }
    collection.remove(CHUNK_COUNT_FILE);
    return result;
}

RetCode CKVRInterface::writeGatherlogsToBlob(int chunkCount, QString stagingDir)
{
    const QString folder = collectionFolder(stagingDir);
    const QString archivePath = folder + GATHERLOGS_ARCHIVE;

    // A single chunk is the archive itself.
    if (chunkCount == 1) {
        const RetCode result = writeBlob(m_adapter, CHUNK_KEY + QLatin1Char('0'), archivePath);
        if (result != OK)
            revertBlobWrite();
        return result;
    }
    if (chunkCount <= 0) {
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("Number of chunks is Zero. Gatherlogs will not be written onto the blob"));
        return GENERAL_FAILURE;
    }

    // Read through the collection folder without following a link planted under its name.
    const CSafeFolder collection(folder);
    const int archiveFd = collection.isOpen() ? ::openat(collection.descriptor(), QFile::encodeName(GATHERLOGS_ARCHIVE).constData(),
                                                         O_RDONLY | O_NOFOLLOW | O_CLOEXEC)
                                              : -1;
    QFile archive;
    if (archiveFd < 0 || !archive.open(archiveFd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        if (archiveFd >= 0)
            ::close(archiveFd);
        return GENERAL_FAILURE;
    }
    const QString chunkPath = folder + CHUNK_FILE;
    for (int n = 0; n < chunkCount; ++n) {
        // A chunk counts as written only when the tool reports success: a chunk missing in the
        // middle would make the whole upload unreadable.
        if (!writeChunkFile(archive, n, collection)
            || writeBlob(m_adapter, CHUNK_KEY + QString::number(n), chunkPath) != OK) {
            ORVLOG(LOGTYPE_ERROR, QStringLiteral("The write operation numbered %1 has failed. Reverting changes, "
                                                 "Gatherlogs operation failed")
                                      .arg(n));
            revertBlobWrite();
            return GENERAL_FAILURE;
        }
        ORVLOG(LOGTYPE_INFO, QStringLiteral("The Write operation numbered %1 is successful to blob").arg(n));
        collection.remove(CHUNK_FILE);
    }
    return OK;
}

void CKVRInterface::revertBlobWrite()
{
    const CSafeFolder current(QDir::currentPath());
    if (!writeWorkFile(current, CHUNK_COUNT_FILE, QByteArrayLiteral("0"))) {
        ORVLOG(LOGTYPE_ERROR,
               QStringLiteral("Blob Write Error : Unable to revert changes back. Blob has stale/incorrect data"));
        return;
    }
    const QString path = QDir::current().absoluteFilePath(CHUNK_COUNT_FILE);
    ORVLOG(LOGTYPE_INFO, QStringLiteral("The absolute file path for the chunk size file is %1").arg(path));
    if (writeBlob(m_adapter, CHUNK_COUNT_KEY, path) != OK)
        ORVLOG(LOGTYPE_ERROR,
               QStringLiteral("Blob Write Error : Unable to revert changes back. Blob has stale/incorrect data"));
    else
        ORVLOG(LOGTYPE_INFO, QStringLiteral("Successfully reverted the content from Blob data."));
}
