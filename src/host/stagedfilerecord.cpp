#include "stagedfilerecord.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>

#include <unistd.h>

#include "global.h"
#include "safefiles.h"

static const char kOrvLogSource[] = "src/stagedfilerecord";

const QString CStagedFileRecord::NAME = QStringLiteral("staged_files.sha512");
const QString CStagedFileRecord::REQUEST_NAME = QStringLiteral("staged_request.json");

namespace {
const QByteArray SEPARATOR = QByteArrayLiteral("  ");
// Far beyond any identity record: a larger file is not the agent's.
const qint64 REQUEST_LIMIT = 64 * 1024;

// The regular file at `relative` below the folder, opened without following a link.
bool openIn(const CSafeFolder& folder, const QString& relative, QFile& file)
{
    const int fd = folder.openFile(relative);
    if (fd >= 0 && file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        return true;
    if (fd >= 0)
        ::close(fd);
    return false;
}

// The hex SHA-512 of the file at `relative` below the folder, or empty when it cannot be read.
QByteArray digestOf(const CSafeFolder& folder, const QString& relative)
{
    QFile file;
    QCryptographicHash hash(QCryptographicHash::Sha512);
    return openIn(folder, relative, file) && hash.addData(&file) ? hash.result().toHex() : QByteArray();
}

// Replaces the file `name` of the folder with `content`, mode 0600 (logged at ERROR when it cannot).
bool replaceIn(const CSafeFolder& folder, const QString& name, const QByteArray& content)
{
    CFileReplacement replacement(folder, name);
    if (replacement.write(content.constData(), content.size()) && replacement.commit(0600))
        return true;
    ORVLOG(LOGTYPE_ERROR,
           QStringLiteral("The record %1/%2 of the staged set cannot be written").arg(folder.path(), name));
    return false;
}
}  // namespace

bool CStagedFileRecord::write(const CSafeFolder& folder, const QStringList& files, const RequestIdentity& madeFor)
{
    QByteArray record;
    for (const QString& file : files) {
        const QByteArray digest = digestOf(folder, file);
        if (digest.isEmpty() || file.contains(QLatin1Char('\n'))) {
            ORVLOG(LOGTYPE_ERROR,
                   QStringLiteral("The staged file %1 of %2 cannot be recorded").arg(file, folder.path()));
            return false;
        }
        record += digest + SEPARATOR + QFile::encodeName(file) + '\n';
    }
    return replaceIn(folder, REQUEST_NAME, QJsonDocument(identityRecord(madeFor)).toJson(QJsonDocument::Compact))
           && replaceIn(folder, NAME, record);
}

bool CStagedFileRecord::madeFor(const CSafeFolder& folder, const RequestIdentity& request)
{
    QByteArray content;
    return folder.isOpen() && folder.readFile(REQUEST_NAME, content, REQUEST_LIMIT)
           && recordNames(QJsonDocument::fromJson(content).object(), request);
}

bool CStagedFileRecord::matches(const CSafeFolder& folder, const RequestIdentity& request)
{
    if (!madeFor(folder, request)) {
        ORVLOG(LOGTYPE_ERROR,
               QStringLiteral("The staged set in %1 was made for another request than this one").arg(folder.path()));
        return false;
    }
    QFile record;
    if (!openIn(folder, NAME, record)) {
        ORVLOG(LOGTYPE_ERROR,
               QStringLiteral("The record %1/%2 of the staged files cannot be read").arg(folder.path(), NAME));
        return false;
    }
    bool same = true;
    int named = 0;
    while (!record.atEnd()) {
        QByteArray line = record.readLine();
        if (line.endsWith('\n'))
            line.chop(1);
        if (line.isEmpty())
            continue;
        ++named;
        const int at = line.indexOf(SEPARATOR);
        const QString name = QFile::decodeName(line.mid(at + SEPARATOR.size()));
        if (at <= 0 || digestOf(folder, name) != line.left(at)) {
            ORVLOG(LOGTYPE_ERROR,
                   QStringLiteral("The staged file %1 of %2 is not the one staged").arg(name, folder.path()));
            same = false;
        }
    }
    // Every staging stages the engine at least: a record of no file proves nothing.
    if (named == 0)
        ORVLOG(LOGTYPE_ERROR,
               QStringLiteral("The record %1/%2 of the staged files names no file").arg(folder.path(), NAME));
    return same && named > 0;
}

bool CStagedFileRecord::exists(const CSafeFolder& folder)
{
    // Anything at all, a link that leads nowhere included: only nothing there is no record.
    return folder.isOpen() && folder.kind(NAME) != CSafeFolder::MISSING;
}
