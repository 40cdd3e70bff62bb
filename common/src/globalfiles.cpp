#include "global.h"

#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <cstdio>
#include <curl/curl.h>
#include <uuid/uuid.h>

static const char kOrvLogSource[] = "../common/src/global";

namespace {
const QDir::SortFlags NAME_ORDER = QDir::Name | QDir::IgnoreCase;

// Removes one entry that is not a real directory: a file, or a link, which goes without its target.
bool removeEntry(const QFileInfo& entry)
{
    if (!entry.isSymLink())
        QFile::setPermissions(entry.filePath(), QFileDevice::WriteOther);
    return QFile::remove(entry.filePath());
}

// Steps shared by removeFolder and clearFolder: the visible files first, then the visible
// sub-folders. Links to folders are removed as links: nothing outside the tree is touched.
bool removeContents(const QString& path)
{
    QDir dir(path);
    const QFileInfoList files = dir.entryInfoList(QDir::Files | QDir::System, NAME_ORDER);
    for (const QFileInfo& file : files) {
        if (!removeEntry(file))
            return false;
    }
    const QFileInfoList folders = dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, NAME_ORDER);
    for (const QFileInfo& folder : folders) {
        if (folder.isSymLink()) {
            if (!QFile::remove(folder.filePath()))
                return false;
        } else if (!CGlobal::removeFolder(path + QLatin1Char('/') + folder.fileName())) {
            return false;
        }
    }
    return true;
}
}

bool CGlobal::deleteFile(QString path)
{
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return true;
    return QFile::remove(path);
}

bool CGlobal::copyFile(QString source, QString destination, bool overwrite)
{
    if (!QFile::exists(source))
        return false;
    if (overwrite)
        QFile::remove(destination);
    return QFile::copy(source, destination);
}

bool CGlobal::writeToFile(QString& text, QString path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        return false;
    const int nul = text.indexOf(QChar(0));
    const QByteArray data = (nul >= 0 ? text.left(nul) : text).toUtf8();
    // A short or failed write leaves a damaged file behind: that is a failure.
    bool ok = file.write(data) == data.size();
    ok = file.flush() && ok;
    file.close();
    return ok && file.error() == QFileDevice::NoError;
}

bool CGlobal::readFromFile(QString& text, QString path)
{
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    // The files are written as UTF-8, whatever locale the process runs under.
    QTextStream stream(&file);
    stream.setCodec("UTF-8");
    text = stream.readAll();
    return true;
}

bool CGlobal::readLinuxFile(QString path, QStringList& lines)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        ORVLOG(LOGTYPE_INFO, QStringLiteral("Failed to open file [%1] in read only mode").arg(path));
        return true;
    }
    int taken = 0;
    while (!file.atEnd()) {
        const QString line = fromCString(file.readLine()).simplified();
        if (line.isEmpty())
            continue;
        lines << line;
        ++taken;
    }
    file.close();
    if (taken == 0) {
        ORVLOG(LOGTYPE_INFO, QStringLiteral("Failed to read file [%1] or file is empty").arg(path));
        return true;
    }
    return false;
}

bool CGlobal::download_file(QString url, QString path)
{
    FILE* target = std::fopen(QFile::encodeName(path).constData(), "wb");
    if (!target)
        return false;
    CURL* curl = curl_easy_init();
    if (!curl) {
        std::fclose(target);
        return false;
    }
    const QByteArray urlBytes = url.toUtf8();
    bool ok = curl_easy_setopt(curl, CURLOPT_URL, urlBytes.constData()) == CURLE_OK
              && curl_easy_setopt(curl, CURLOPT_WRITEDATA, target) == CURLE_OK
              && curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK
              && curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK
              && curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L) == CURLE_OK;
    if (ok)
        ok = curl_easy_perform(curl) == CURLE_OK;
    curl_easy_cleanup(curl);
    ok = (std::fclose(target) == 0) && ok;
    return ok;
}

QString CGlobal::extractStringWithinSubstrings(QString text, QString start, QString end)
{
    const int endAt = text.lastIndexOf(end);
    if (endAt >= 0)
        text.remove(endAt, end.size());
    const int startAt = text.indexOf(start);
    if (startAt >= 0)
        text.remove(startAt, start.size());
    return text.trimmed();
}

bool CGlobal::checkStringWithinSubstrings(QString text, QString start, QString end)
{
    return !extractStringWithinSubstrings(text, start, end).isEmpty();
}

QString CGlobal::generateUUID()
{
    uuid_t uuid;
    uuid_generate(uuid);
    char text[37];
    uuid_unparse_lower(uuid, text);
    return QString::fromLatin1(text);
}

bool CGlobal::copyFolder(QString source, QString destination, QStringList nameFilters, bool recursive,
                         bool makeExecutable, bool removeSource, QStringList exclusions)
{
    QDir sourceDir(source);
    if (!sourceDir.exists())
        return false;
    if (!QDir(destination).exists() && !QDir().mkdir(destination))
        return false;

    const QFileInfoList files = sourceDir.entryInfoList(nameFilters, QDir::Files, NAME_ORDER);
    for (const QFileInfo& file : files) {
        const QString name = file.fileName();
        if (!exclusions.isEmpty() && exclusions.contains(name, Qt::CaseInsensitive)) {
            ORVLOG(LOGTYPE_INFO, QStringLiteral("File %1 present in exclusion List. Not copying it \n").arg(name));
            continue;
        }
        const QString from = source + QLatin1Char('/') + name;
        const QString to = destination + QLatin1Char('/') + name;
        ORVLOG(LOGTYPE_INFO, QStringLiteral("copying file: %1 \n").arg(from));
        if (!QFile::copy(from, to))
            return false;
        ORVLOG(LOGTYPE_INFO, QStringLiteral("file succesfully copied \n"));
        if (removeSource)
            QFile::remove(from);
        if (makeExecutable)
            QFile::setPermissions(to, QFile::permissions(to) | QFileDevice::ExeOwner);
    }

    if (recursive) {
        // Linked folders are not followed, so a link cannot lead the copy in circles.
        const QFileInfoList folders =
            sourceDir.entryInfoList(QStringList(), QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, NAME_ORDER);
        for (const QFileInfo& folder : folders) {
            const QString name = folder.fileName();
            if (!copyFolder(source + QLatin1Char('/') + name, destination + QLatin1Char('/') + name, nameFilters,
                            true, makeExecutable, removeSource, QStringList()))
                return false;
        }
    }
    return true;
}

bool CGlobal::removeFolder(QString path)
{
    const QFileInfo info(path);
    if (info.isSymLink())
        return QFile::remove(path);
    if (!info.exists() || !info.isDir())
        return false;
    if (!removeContents(path))
        return false;
    if (!QDir(path).entryInfoList(QDir::Files | QDir::System).isEmpty())
        return false;   // files appeared meanwhile: the folder is still there
    return QDir().rmdir(path);
}

bool CGlobal::clearFolder(QString path)
{
    // The folder itself may be a link (a staging folder on another disk); what lies in it is
    // removed without following further links.
    const QFileInfo info(path);
    if (!info.exists() || !info.isDir())
        return false;
    return removeContents(path);
}

void CGlobal::getORVMAVOFilesSize(QString path, QStringList nameFilters, qulonglong& total)
{
    QDir dir(path);
    if (!dir.exists())
        return;
    const QFileInfoList entries = dir.entryInfoList(nameFilters, QDir::AllEntries | QDir::System, NAME_ORDER);
    for (const QFileInfo& entry : entries)
        total += static_cast<qulonglong>(entry.size());
    const QFileInfoList folders =
        dir.entryInfoList(QStringList(), QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, NAME_ORDER);
    for (const QFileInfo& folder : folders)
        getORVMAVOFilesSize(path + QLatin1Char('/') + folder.fileName(), nameFilters, total);
}
