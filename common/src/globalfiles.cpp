#include "global.h"
#include "safefiles.h"

#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <curl/curl.h>
#include <uuid/uuid.h>

static const char kOrvLogSource[] = "../common/src/global";

namespace {
const QDir::SortFlags NAME_ORDER = QDir::Name | QDir::IgnoreCase;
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
    // The source's folder is the caller's; the file itself is read and the copy made without
    // following a link (CSafeFolder).
    const QFileInfo from(source);
    const CSafeFolder folder(from.absolutePath());
    const CSafeFolder::Outcome copied = folder.copy(from.fileName(), destination, overwrite, false);
    if (copied == CSafeFolder::LINK)
        ORVLOG(LOGTYPE_WARN, QStringLiteral("File %1 is a symbolic link. Not copying it \n").arg(source));
    return copied == CSafeFolder::COPIED;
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

bool CGlobal::replaceFile(const QString& path, const QByteArray& content, int mode)
{
    CFileReplacement replacement(path);
    return replacement.write(content.constData(), content.size()) && replacement.commit(static_cast<mode_t>(mode));
}

namespace {
size_t writeDownloaded(char* data, size_t size, size_t count, void* target)
{
    const qint64 bytes = static_cast<qint64>(size * count);
    return static_cast<CFileReplacement*>(target)->write(data, bytes) ? size * count : 0;
}
}  // namespace

bool CGlobal::download_file(QString url, QString path)
{
    CFileReplacement target(path);
    if (!target.isOpen())
        return false;
    CURL* curl = curl_easy_init();
    if (!curl)
        return false;
    const QByteArray urlBytes = url.toUtf8();
    // Only web URLs, also after a redirection: never a local file or another protocol.
    bool ok = curl_easy_setopt(curl, CURLOPT_URL, urlBytes.constData()) == CURLE_OK
#if LIBCURL_VERSION_NUM >= 0x075500
              && curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK
              && curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK
#else
              && curl_easy_setopt(curl, CURLOPT_PROTOCOLS, CURLPROTO_HTTP | CURLPROTO_HTTPS) == CURLE_OK
              && curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS, CURLPROTO_HTTP | CURLPROTO_HTTPS) == CURLE_OK
#endif
              && curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeDownloaded) == CURLE_OK
              && curl_easy_setopt(curl, CURLOPT_WRITEDATA, &target) == CURLE_OK
              && curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK
              && curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK
              && curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L) == CURLE_OK
              && curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L) == CURLE_OK
              && curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, DOWNLOAD_CONNECT_SECONDS) == CURLE_OK
              && curl_easy_setopt(curl, CURLOPT_TIMEOUT, DOWNLOAD_TOTAL_SECONDS) == CURLE_OK;
    if (ok)
        ok = curl_easy_perform(curl) == CURLE_OK;
    curl_easy_cleanup(curl);
    return ok && target.commit(0644);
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

namespace {
// One folder level of CGlobal::copyFolder, from one open folder into another: regular files only
// (a link is logged and left), never through a link, and sub-folders that are no links.
bool copyFolderLevel(const CSafeFolder& from, const CSafeFolder& to, const QStringList& nameFilters,
                     const FolderCopy& how)
{
    const QStringList& exclusions = how.exclusions;
    for (const QString& name : from.entries(nameFilters)) {
        const CSafeFolder::Kind kind = from.kind(name);
        if (kind != CSafeFolder::REGULAR_FILE && kind != CSafeFolder::SYMBOLIC_LINK)
            continue;
        if (!exclusions.isEmpty() && exclusions.contains(name, Qt::CaseInsensitive)) {
            ORVLOG(LOGTYPE_INFO, QStringLiteral("File %1 present in exclusion List. Not copying it \n").arg(name));
            continue;
        }
        const QString path = from.path() + QLatin1Char('/') + name;
        if (kind == CSafeFolder::SYMBOLIC_LINK) {
            ORVLOG(LOGTYPE_WARN, QStringLiteral("File %1 is a symbolic link. Not copying it \n").arg(path));
            continue;
        }
        ORVLOG(LOGTYPE_INFO, QStringLiteral("copying file: %1 \n").arg(path));
        const CSafeFolder::Outcome copied = from.copyInto(name, to, false, how.makeExecutable, how.ownerOnly);
        if (copied == CSafeFolder::LINK) {  // swapped for a link meanwhile
            ORVLOG(LOGTYPE_WARN, QStringLiteral("File %1 is a symbolic link. Not copying it \n").arg(path));
            continue;
        }
        if (copied != CSafeFolder::COPIED)
            return false;
        ORVLOG(LOGTYPE_INFO, QStringLiteral("file succesfully copied \n"));
        if (how.removeSource)
            from.remove(name);
    }
    if (!how.recursive)
        return true;
    // Exclusions apply to the top folder only.
    FolderCopy below = how;
    below.exclusions.clear();
    // Linked folders are not followed, so a link cannot lead the copy in circles or out of the tree.
    for (const QString& name : from.entries()) {
        if (from.kind(name) != CSafeFolder::FOLDER)
            continue;
        const CSafeFolder subFrom(from, name);
        const CSafeFolder subTo = CSafeFolder::madeSubFolder(to, name);
        if (!subFrom.isOpen() || !subTo.isOpen() || !copyFolderLevel(subFrom, subTo, nameFilters, below))
            return false;
    }
    return true;
}
}  // namespace

namespace {
// The destination of a copy as the caller names it (it may be reached through a link): a missing
// one is made, one level only, mode 0755.
CSafeFolder destinationFolder(const QString& destination)
{
    const QFileInfo target(QDir::cleanPath(destination));
    return QDir(destination).exists()
               ? CSafeFolder(destination)
               : CSafeFolder::madeSubFolder(CSafeFolder(target.absolutePath()), target.fileName());
}
}  // namespace

bool CGlobal::copyFolder(const QString& source, const QString& destination, const QStringList& nameFilters,
                         const FolderCopy& how)
{
    // Both folders are the caller's and may be reached through links; below them nothing is.
    const CSafeFolder from(source);
    return from.isOpen() && copyFolder(from, destination, nameFilters, how);
}

bool CGlobal::copyFolder(const QString& source, const CSafeFolder& destination, const QStringList& nameFilters,
                         const FolderCopy& how)
{
    return copyFolder(CSafeFolder(source), destination, nameFilters, how);
}

bool CGlobal::copyFolder(const CSafeFolder& source, const QString& destination, const QStringList& nameFilters,
                         const FolderCopy& how)
{
    return copyFolder(source, destinationFolder(destination), nameFilters, how);
}

bool CGlobal::copyFolder(const CSafeFolder& source, const CSafeFolder& destination, const QStringList& nameFilters,
                         const FolderCopy& how)
{
    return source.isOpen() && destination.isOpen() && copyFolderLevel(source, destination, nameFilters, how);
}

bool CGlobal::removeFolder(QString path)
{
    // A link goes as a link. The folder's content is removed through the open folder without
    // following links (CSafeFolder), and no permission is changed on the way.
    const QFileInfo info(path);
    if (info.isSymLink())
        return QFile::remove(path);
    if (!info.exists() || !info.isDir())
        return false;
    const CSafeFolder folder(path, false);
    if (!folder.removeContents())
        return false;
    return QDir().rmdir(path);
}

bool CGlobal::clearFolder(QString path)
{
    // The folder itself may be a link (a staging folder on another disk); what lies in it is
    // removed without following further links.
    const CSafeFolder folder(path);
    return folder.isOpen() && folder.removeContents();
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
