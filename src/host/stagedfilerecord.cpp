#include "stagedfilerecord.h"

#include <QCryptographicHash>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

#include "global.h"
#include "safefiles.h"

static const char kOrvLogSource[] = "src/stagedfilerecord";

namespace {
const QString RECORD_NAME = QStringLiteral("staged_files.sha512");
const QByteArray SEPARATOR = QByteArrayLiteral("  ");

// The hex SHA-512 of the file at `relative` below the folder, or empty when it cannot be read.
QByteArray digestOf(const CSafeFolder& staging, const QString& relative)
{
    const int fd = staging.openFile(relative);
    QFile file;
    if (fd < 0 || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        if (fd >= 0)
            ::close(fd);
        return QByteArray();
    }
    QCryptographicHash hash(QCryptographicHash::Sha512);
    return hash.addData(&file) ? hash.result().toHex() : QByteArray();
}
}  // namespace

QString CStagedFileRecord::path()
{
    return CGlobal::g_engineTmpDir.absoluteFilePath(RECORD_NAME);
}

bool CStagedFileRecord::write(const CSafeFolder& staging, const QStringList& files)
{
    QByteArray record;
    for (const QString& file : files) {
        const QByteArray digest = digestOf(staging, file);
        if (digest.isEmpty() || file.contains(QLatin1Char('\n'))) {
            ORVLOG(LOGTYPE_ERROR,
                   QStringLiteral("The staged file %1 of %2 cannot be recorded").arg(file, staging.path()));
            return false;
        }
        record += digest + SEPARATOR + QFile::encodeName(file) + '\n';
    }
    if (!CGlobal::replaceFile(path(), record, 0600)) {
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("The record of the staged files %1 cannot be written").arg(path()));
        return false;
    }
    return true;
}

namespace {
// The record's lines, read as the regular file STAGE wrote, never through a link in its place;
// false when it cannot be opened.
bool readLines(QList<QByteArray>& lines)
{
    const int fd = CSafeFolder(CGlobal::g_engineTmpDir.absolutePath()).openFile(RECORD_NAME);
    QFile file;
    if (fd < 0 || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    lines = file.readAll().split('\n');
    return true;
}
}  // namespace

QStringList CStagedFileRecord::files()
{
    QList<QByteArray> lines;
    QStringList files;
    if (!readLines(lines))
        return files;
    for (const QByteArray& line : lines) {
        const int at = line.indexOf(SEPARATOR);
        if (at > 0)
            files << QFile::decodeName(line.mid(at + SEPARATOR.size()));
    }
    return files;
}

QStringList CStagedFileRecord::matchingFiles(const CSafeFolder& staging)
{
    QList<QByteArray> lines;
    QStringList files;
    if (!readLines(lines))
        return files;
    for (const QByteArray& line : lines) {
        const int at = line.indexOf(SEPARATOR);
        const QString name = QFile::decodeName(line.mid(at + SEPARATOR.size()));
        if (at > 0 && digestOf(staging, name) == line.left(at))
            files << name;
    }
    return files;
}

bool CStagedFileRecord::matches(const CSafeFolder& staging)
{
    QList<QByteArray> lines;
    if (!readLines(lines)) {
        ORVLOG(LOGTYPE_ERROR, exists() ? QStringLiteral("The record %1 of the staged files cannot be read").arg(path())
                                       : QStringLiteral("There is no record %1 of the staged files").arg(path()));
        return false;
    }
    bool same = true;
    int named = 0;
    for (const QByteArray& line : lines) {
        if (line.isEmpty())
            continue;
        ++named;
        const int at = line.indexOf(SEPARATOR);
        const QString name = QFile::decodeName(line.mid(at + SEPARATOR.size()));
        if (at <= 0 || digestOf(staging, name) != line.left(at)) {
            ORVLOG(LOGTYPE_ERROR,
                   QStringLiteral("The staged file %1 of %2 is not the one staged").arg(name, staging.path()));
            same = false;
        }
    }
    // Every staging stages the engine at least: a record of no file proves nothing.
    if (named == 0)
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("The record %1 of the staged files names no file").arg(path()));
    return same && named > 0;
}

bool CStagedFileRecord::exists()
{
    // Anything at all, a link that leads nowhere included: only nothing there is no record.
    struct stat info;
    return ::lstat(QFile::encodeName(path()).constData(), &info) == 0;
}

void CStagedFileRecord::remove()
{
    QFile::remove(path());
}
