// Offline log upload: the update engine's logs and the agent's own log are collected into a folder
// of the staging directory, packed into one gzip-compressed tar archive and written into the
// controller's blob store in numbered chunks, beside a key that announces the number of chunks.

#include "kvrinterface.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "global.h"
#include "kvradapter.h"
#include "orvtoolsconstants.h"

static const char kOrvLogSource[] = "src/kvrinterface";

namespace {
const QString GATHERLOGS_FOLDER = QStringLiteral("offline_gatherlogs");
const QString GATHERLOGS_ARCHIVE = QStringLiteral("ORVZELT_Offline_gatherlogs.tar.gz");
const QString CHUNK_COUNT_FILE = QStringLiteral("number.txt");
const QString CHUNK_FILE = QStringLiteral("temp.txt");
const QString BLOB_NAMESPACE = QStringLiteral("tmp");
const QString CHUNK_COUNT_KEY = QStringLiteral("FWU_ORVMAVODETAILLOG_NCHUNKS");
const QString CHUNK_KEY = QStringLiteral("FWU_ORVMAVODETAILLOG_CHUNK");
const QString DISCOVERY_FILTER = QStringLiteral("*_disc.xml");
const qint64 CHUNK_SIZE = 15360;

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
    return stagingDir + QLatin1Char('/') + GATHERLOGS_FOLDER + QLatin1Char('/');
}

// A folder the logs are collected from. "/tmp" is writable by everyone, so a symbolic link planted
// below it must not make the agent read, upload or delete another file: the folder is opened
// without following a link below its top-level system folder, and its entries are opened
// without following links either. Everything is done through the open folder, so swapping a
// folder for a link meanwhile changes nothing.
class LogSource
{
public:
    enum Outcome { COPIED, FAILED, LINK };
    enum Kind { REGULAR_FILE, SYMBOLIC_LINK, OTHER };

    explicit LogSource(const QString& fixedFolder) : m_path(CGlobal::systemPath(fixedFolder))
    {
        const QStringList parts = fixedFolder.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        if (parts.isEmpty())
            return;
        int fd = ::open(QFile::encodeName(CGlobal::systemPath(QLatin1Char('/') + parts.first())).constData(),
                        O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (int i = 1; i < parts.size() && fd >= 0; ++i) {
            const int next =
                ::openat(fd, QFile::encodeName(parts.at(i)).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            ::close(fd);
            fd = next;
        }
        m_fd = fd;
    }
    ~LogSource()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    LogSource(const LogSource&) = delete;
    LogSource& operator=(const LogSource&) = delete;

    bool isOpen() const { return m_fd >= 0; }
    QString path() const { return m_path; }

    // What the entry is, without following it (OTHER also when it is gone).
    Kind kind(const QString& name) const
    {
        struct stat info;
        if (m_fd < 0 || ::fstatat(m_fd, QFile::encodeName(name).constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            return OTHER;
        if (S_ISLNK(info.st_mode))
            return SYMBOLIC_LINK;
        return S_ISREG(info.st_mode) ? REGULAR_FILE : OTHER;
    }

    // Copies the regular file `name` to `destination` the way CGlobal::copyFile does: without
    // `overwrite` an existing destination makes the copy fail, and the copy gets the file's
    // permission bits (with `makeExecutable` also owner-execute). Links and anything that is not
    // a regular file are not copied.
    Outcome copy(const QString& name, const QString& destination, bool overwrite, bool makeExecutable) const
    {
        if (m_fd < 0)
            return FAILED;
        // Non-blocking: a fifo under the name must not stall the agent (it is refused below).
        const int fd = ::openat(m_fd, QFile::encodeName(name).constData(),
                                O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            return errno == ELOOP ? LINK : FAILED;
        struct stat info;
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            ::close(fd);
            return FAILED;
        }
        if (overwrite)
            QFile::remove(destination);
        QFile target(destination);
        bool ok = target.open(QIODevice::WriteOnly | QIODevice::NewOnly);
        if (ok) {
            QByteArray buffer(64 * 1024, Qt::Uninitialized);
            for (;;) {
                const ssize_t got = ::read(fd, buffer.data(), static_cast<size_t>(buffer.size()));
                if (got < 0 && errno == EINTR)
                    continue;
                if (got <= 0) {
                    ok = got == 0;
                    break;
                }
                if (target.write(buffer.constData(), got) != got) {
                    ok = false;
                    break;
                }
            }
            ok = target.flush() && ok;
            const mode_t mode = (info.st_mode & 0777) | (makeExecutable ? S_IXUSR : 0);
            ok = ::fchmod(target.handle(), mode) == 0 && ok;
            target.close();
            ok = ok && target.error() == QFileDevice::NoError;
            if (!ok)
                QFile::remove(destination);
        }
        ::close(fd);
        return ok ? COPIED : FAILED;
    }

    // The visible entries whose names match the wildcard `filter` ignoring case, in name order
    // ignoring case.
    QStringList entries(const QString& filter) const
    {
        QStringList names;
        const int fd = m_fd >= 0 ? ::dup(m_fd) : -1;
        DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
        if (!dir) {
            if (fd >= 0)
                ::close(fd);
            return names;
        }
        ::rewinddir(dir);
        const QRegularExpression pattern(QRegularExpression::wildcardToRegularExpression(filter),
                                         QRegularExpression::CaseInsensitiveOption);
        while (const dirent* entry = ::readdir(dir)) {
            const QString name = QFile::decodeName(entry->d_name);
            if (!name.startsWith(QLatin1Char('.')) && pattern.match(name).hasMatch())
                names << name;
        }
        ::closedir(dir);
        std::sort(names.begin(), names.end(),
                  [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
        return names;
    }

    void remove(const QString& name) const
    {
        if (m_fd >= 0)
            ::unlinkat(m_fd, QFile::encodeName(name).constData(), 0);
    }

private:
    QString m_path;
    int m_fd = -1;
};

// Moves the engine's discovery files into the collection folder, as CGlobal::copyFolder does with
// a name filter, not recursive, making each copy executable by its owner and deleting each source
// once copied: false when the folder is missing or a copy fails (the files after it stay). Links
// are left where they are and make the result false, without stopping the others.
bool moveDiscoveryFiles(const LogSource& source, const QString& destination)
{
    if (!source.isOpen())
        return false;
    bool result = true;
    for (const QString& name : source.entries(DISCOVERY_FILTER)) {
        const LogSource::Kind kind = source.kind(name);
        if (kind == LogSource::SYMBOLIC_LINK) {
            result = false;
            continue;
        }
        if (kind != LogSource::REGULAR_FILE)
            continue;
        ORVLOG(LOGTYPE_INFO, QStringLiteral("copying file: %1 \n").arg(source.path() + QLatin1Char('/') + name));
        const LogSource::Outcome copied = source.copy(name, destination + QLatin1Char('/') + name, false, true);
        if (copied == LogSource::LINK) {
            result = false;
            continue;
        }
        if (copied != LogSource::COPIED)
            return false;
        ORVLOG(LOGTYPE_INFO, QStringLiteral("file succesfully copied \n"));
        source.remove(name);
    }
    return result;
}

// Copies the collected logs into the collection folder; no failure stops the others.
void collectLogs(const QString& folder)
{
    for (const CollectedLog& row : COLLECTED_LOGS) {
        const QString name = QLatin1String(row.name);
        const LogSource source(*row.folder);
        const bool copied = source.copy(name, folder + name, row.overwrite, false) == LogSource::COPIED;
        if (copied || row.onFailure == LOG_SUCCESS_ANYWAY)
            ORVLOG(LOGTYPE_INFO, QStringLiteral("Copying of %1 file successfully done to %2").arg(name, folder));
        else if (row.onFailure == LOG_WARN)
            ORVLOG(LOGTYPE_WARN, QStringLiteral("Copying of %1 file failed to %2").arg(name, folder));
        else
            ORVLOG(LOGTYPE_ERROR, QStringLiteral("Copying of %1 file failed to %2").arg(name, folder));
    }

    const LogSource engine(ORVMAVO_TEMP_OFFLINE_LOCATION_LINUX);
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

// Writes `text` into the file, created or truncated; false when it cannot be opened or written.
bool writeWorkFile(QFile& file, const QByteArray& text)
{
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    bool ok = file.write(text) == text.size();
    ok = file.flush() && ok;
    file.close();
    return ok && file.error() == QFileDevice::NoError;
}

// Puts chunk n of the archive into the chunk file; false when either file fails.
bool writeChunkFile(QFile& archive, int n, const QString& chunkPath)
{
    QFile chunk(chunkPath);
    if (!chunk.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray buffer(static_cast<int>(CHUNK_SIZE), Qt::Uninitialized);
    const qint64 got = archive.seek(n * CHUNK_SIZE) ? archive.read(buffer.data(), CHUNK_SIZE) : -1;
    bool ok = got >= 0;
    if (got == 0) {
        ORVLOG(LOGTYPE_INFO, QStringLiteral("Reading from original file failed"));
    } else if (got > 0) {
        ORVLOG(LOGTYPE_INFO, QStringLiteral("Read %1 bytes from original file").arg(got));
        ok = chunk.write(buffer.constData(), got) == got;
    }
    ok = chunk.flush() && ok;
    chunk.close();
    return ok && chunk.error() == QFileDevice::NoError;
}

// The caller's working directory, made current again when the guard goes.
class WorkingDirectoryGuard
{
public:
    WorkingDirectoryGuard() : m_fd(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)), m_path(QDir::currentPath()) {}
    ~WorkingDirectoryGuard()
    {
        if (m_fd >= 0) {
            if (::fchdir(m_fd) != 0)
                QDir::setCurrent(m_path);
            ::close(m_fd);
        } else {
            QDir::setCurrent(m_path);
        }
    }
    WorkingDirectoryGuard(const WorkingDirectoryGuard&) = delete;
    WorkingDirectoryGuard& operator=(const WorkingDirectoryGuard&) = delete;

private:
    int m_fd;
    QString m_path;
};
}  // namespace

RetCode CKVRInterface::gatherOfflineLogs(QString stagingDir)
{
    const WorkingDirectoryGuard callersDirectory;
    ORVLOG(LOGTYPE_INFO, QStringLiteral("Started Generation of Gatherlogs for Offline : gatherOfflineLogs()\n"));

    // The staging directory is a setting: a relative one is taken from the caller's working
    // directory, so that it stays the same folder after the change of directory below and never
    // reaches tar looking like an option.
    if (QDir::isRelativePath(stagingDir))
        stagingDir = QDir::currentPath() + QLatin1Char('/') + stagingDir;
    const QString folder = collectionFolder(stagingDir);
    if (!QDir().mkpath(folder)) {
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
    // tar runs without a shell, its output discarded; the archive lands in the collection folder.
    // Its exit status is not looked at (the logs change while they are read, which tar reports),
    // but an archive of an earlier run, or one left by a tar that could not start or crashed,
    // is never uploaded as this run's.
    const QString archivePath = folder + GATHERLOGS_ARCHIVE;
    CGlobal::deleteFile(archivePath);
    QByteArray out;
    QByteArray err;
    if (!CGlobal::runProcess(folder, QStringLiteral("tar"),
                             QStringList{QStringLiteral("-zcvf"), GATHERLOGS_ARCHIVE, folder}, out, err, -1))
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

    QFile countFile(CHUNK_COUNT_FILE);
    if (!writeWorkFile(countFile, QByteArray::number(chunkCount))) {
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("Unable to write the number of chunks to %1. Gatherlogs will fail.")
                                  .arg(QFileInfo(countFile).absoluteFilePath()));
        return GATHERLOGS_CHUNK_COUNT_FAILED;
    }
    if (writeBlob(m_adapter, CHUNK_COUNT_KEY, QFileInfo(countFile).absoluteFilePath()) != OK) {
        revertBlobWrite();
        return GENERAL_FAILURE;
    }
    ORVLOG(LOGTYPE_INFO, QStringLiteral("Written the number of chunks %1 to %2").arg(chunkCount).arg(CHUNK_COUNT_KEY));

    RetCode result = OK;
    if (writeGatherlogsToBlob(chunkCount, stagingDir) == OK) {
        ORVLOG(LOGTYPE_INFO,
               QStringLiteral("The Logs have been correctly written onto the blob. Gatherlogs successful."));
    } else {
        ORVLOG(LOGTYPE_ERROR,
               QStringLiteral("Writing of gatherlogs to Blob failed. Gatherlogs will not have correct details."));
        result = GATHERLOGS_BLOB_WRITE_FAILED;
    }
    CGlobal::deleteFile(CHUNK_COUNT_FILE);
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

    QFile archive(archivePath);
    if (!archive.open(QIODevice::ReadOnly))
        return GENERAL_FAILURE;
    const QString chunkPath = folder + CHUNK_FILE;
    for (int n = 0; n < chunkCount; ++n) {
        // A chunk counts as written only when the tool reports success: a chunk missing in the
        // middle would make the whole upload unreadable.
        if (!writeChunkFile(archive, n, chunkPath)
            || writeBlob(m_adapter, CHUNK_KEY + QString::number(n), chunkPath) != OK) {
            ORVLOG(LOGTYPE_ERROR, QStringLiteral("The write operation numbered %1 has failed. Reverting changes, "
                                                 "Gatherlogs operation failed")
                                      .arg(n));
            revertBlobWrite();
            return GENERAL_FAILURE;
        }
        ORVLOG(LOGTYPE_INFO, QStringLiteral("The Write operation numbered %1 is successful to blob").arg(n));
        CGlobal::deleteFile(chunkPath);
    }
    return OK;
}

void CKVRInterface::revertBlobWrite()
{
    QFile countFile(CHUNK_COUNT_FILE);
    if (!writeWorkFile(countFile, QByteArrayLiteral("0"))) {
        ORVLOG(LOGTYPE_ERROR,
               QStringLiteral("Blob Write Error : Unable to revert changes back. Blob has stale/incorrect data"));
        return;
    }
    const QString path = QFileInfo(countFile).absoluteFilePath();
    ORVLOG(LOGTYPE_INFO, QStringLiteral("The absolute file path for the chunk size file is %1").arg(path));
    if (writeBlob(m_adapter, CHUNK_COUNT_KEY, path) != OK)
        ORVLOG(LOGTYPE_ERROR,
               QStringLiteral("Blob Write Error : Unable to revert changes back. Blob has stale/incorrect data"));
    else
        ORVLOG(LOGTYPE_INFO, QStringLiteral("Successfully reverted the content from Blob data."));
}
