#include "stagingfolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "global.h"
#include "orvtoolsconstants.h"
#include "outsidevalues.h"
#include "stagedfilerecord.h"
#include "staginglayout.h"

static const char kOrvLogSource[] = "src/stagingfolder";

const QString CStagingFolder::MARKER_NAME = QStringLiteral(".orvzelt-staging");
const QString CStagingFolder::MADE_RECORD = QStringLiteral("staging_folders_made.json");
const QString CStagingFolder::FORM_RULE =
    QStringLiteral("one absolute path without \".\" or \"..\" parts and without repeated or trailing \"/\"");

namespace {
const QByteArray MARKER_TEXT =
    QByteArrayLiteral("This folder is orvzelt's staging directory: orvzelt empties it before it stages a baseline.\n");

// A folder as the agent compares it: clean, absolute.
QString cleanFolder(const QString& path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// The folder of a QDir, or empty when the QDir names none (not set yet).
QString folderOf(const QDir& dir)
{
    return dir.path().isEmpty() || dir.path() == QLatin1String(".") ? QString() : cleanFolder(dir.absolutePath());
}

bool isAtOrBelow(const QString& path, const QString& base)
{
    return !base.isEmpty() && (path == base || path.startsWith(base + QLatin1Char('/')));
}

// The agent's own tree: the work directory, the executable's folder and, when that folder is a
// "bin", the install prefix above it; each also in its canonical form.
QStringList agentTree()
{
    QStringList roots;
    const QString binFolder = folderOf(CGlobal::g_zeltBinDir);
    for (const QString& root : {folderOf(CGlobal::g_engineTmpDir), binFolder})
        roots << root;
    if (QFileInfo(binFolder).fileName() == QLatin1String("bin"))
        roots << QFileInfo(binFolder).absolutePath();
    QStringList forms;
    for (const QString& root : roots) {
        if (root.isEmpty())
            continue;
        forms << root;
        const QString canonical = QFileInfo(root).canonicalFilePath();
        if (!canonical.isEmpty() && canonical != root)
            forms << canonical;
    }
    return forms;
}

// ---- the record of the folders the agent made --------------------------------------------------
const QString RECORD_FOLDERS = QStringLiteral("Folders");
const QString RECORD_PATH = QStringLiteral("Path");
const QString RECORD_DEVICE = QStringLiteral("Device");
const QString RECORD_INODE = QStringLiteral("Inode");
const QString RECORD_BORN = QStringLiteral("Born");
const qint64 RECORD_LIMIT = 1024 * 1024;
const int RECORD_MODE = 0600;

// One folder the agent made: its path and what names that very folder (a folder made again at the
// path by anyone else is another one).
struct MadeFolder {
    QString path;
    CSafeFolder::Identity identity;
};

QList<MadeFolder> readMadeFolders()
{
    QList<MadeFolder> folders;
    const QString work = folderOf(CGlobal::g_engineTmpDir);
    if (work.isEmpty())
        return folders;
    // The agent's own file, never read through a link.
    const CSafeFolder workFolder(work);
    QByteArray text;
    if (!workFolder.isOwnFile(CStagingFolder::MADE_RECORD)
        || !workFolder.readFile(CStagingFolder::MADE_RECORD, text, RECORD_LIMIT))
        return folders;
    for (const QJsonValue& value : QJsonDocument::fromJson(text).object().value(RECORD_FOLDERS).toArray()) {
        const QJsonObject entry = value.toObject();
        bool deviceRead = false;
        bool inodeRead = false;
        bool secondsRead = false;
        bool nanosecondsRead = false;
        MadeFolder folder;
        folder.path = entry.value(RECORD_PATH).toString();
        folder.identity.device = entry.value(RECORD_DEVICE).toString().toULongLong(&deviceRead);
        folder.identity.inode = entry.value(RECORD_INODE).toString().toULongLong(&inodeRead);
        const QStringList born = entry.value(RECORD_BORN).toString().split(QLatin1Char('.'));
        folder.identity.bornSeconds = born.value(0).toLongLong(&secondsRead);
        folder.identity.bornNanoseconds = born.value(1).toUInt(&nanosecondsRead);
        if (deviceRead && inodeRead && secondsRead && nanosecondsRead && !folder.path.isEmpty())
            folders << folder;
    }
    return folders;
}

bool writeMadeFolders(const QList<MadeFolder>& folders)
{
    const QString work = folderOf(CGlobal::g_engineTmpDir);
    if (work.isEmpty())
        return false;
    QJsonArray entries;
    for (const MadeFolder& folder : folders)
        entries.append(QJsonObject{
            {RECORD_PATH, folder.path},
            {RECORD_DEVICE, QString::number(folder.identity.device)},
            {RECORD_INODE, QString::number(folder.identity.inode)},
            {RECORD_BORN,
             QStringLiteral("%1.%2").arg(folder.identity.bornSeconds).arg(folder.identity.bornNanoseconds)}});
    const QByteArray text = QJsonDocument(QJsonObject{{RECORD_FOLDERS, entries}}).toJson();
    return CGlobal::replaceFile(work + QLatin1Char('/') + CStagingFolder::MADE_RECORD, text, RECORD_MODE);
}

// The record without the entry of `path`.
QList<MadeFolder> madeFoldersBut(const QString& path)
{
    QList<MadeFolder> folders = readMadeFolders();
    folders.erase(std::remove_if(folders.begin(), folders.end(), [&](const MadeFolder& f) { return f.path == path; }),
                  folders.end());
    return folders;
}

// What the agent put into `folder` (at `prefix` below the staging directory) goes, and what others
// put there stays, its visible entries named in `kept`: at the top the agent's whole folders and
// its files by name (CStagingLayout), below it the engine's files that the copy of the image's
// tree brought, at any depth the files the record of the staged files names, and a folder of that
// tree once nothing is left in it (the copy makes every folder of the image's tree, empty ones
// too). False when a removal failed.
bool removeAgentsEntries(const CSafeFolder& folder, const QString& prefix, const QStringList& recorded,
                         QStringList& kept)
{
    const bool top = prefix.isEmpty();
    const QStringList agentsFiles = folder.entries(
        top ? CStagingLayout::agentsTopFiles() : CStagingLayout::engineFiles() + CStagingLayout::engineDataFiles());
    bool removed = true;
    for (const QString& name : folder.entries()) {
        const QString relative = prefix + name;
        if (folder.kind(name) != CSafeFolder::FOLDER) {
            if (agentsFiles.contains(name) || recorded.contains(relative))
                removed = folder.remove(name) && removed;
            else
                kept << relative;
        } else if (top && CStagingLayout::agentsFolders().contains(name)) {
            removed = folder.removeSubFolder(name) && removed;
        } else {
            const CSafeFolder below(folder, name);
            QStringList keptBelow;
            removed = below.isOpen() && removeAgentsEntries(below, relative + QLatin1Char('/'), recorded, keptBelow)
                      && removed;
            if (below.isOpen() && below.allEntries().isEmpty())
                removed = folder.removeEmptySubFolder(name, below) && removed;
            else
                kept << relative;
        }
    }
    return removed;
}

void logRefusal(const QString& path, const QString& why)
{
    ORVLOG(LOGTYPE_ERROR, QStringLiteral("The staging directory [%1] is refused: %2").arg(shownValue(path), why));
}

const QString NOT_CANONICAL = QStringLiteral("it is not written as ") + CStagingFolder::FORM_RULE;

// Why `path` cannot name a staging directory whatever lies there; empty when it can. The rule of
// outside paths comes first: the guards below compare text, while the folder is opened part by
// part as C strings, cut at a NUL.
QString pathFault(const QString& path)
{
    const QString outside = pathValueFault(path);
    if (!outside.isEmpty())
        return QStringLiteral("it ") + outside;
    if (!CGlobal::isClearableFolder(path))
        return QStringLiteral("it is a system folder or no absolute path");
    if (!CStagingFolder::isCanonicalPath(path))
        return NOT_CANONICAL;
    if (path == CStagingFolder::defaultPath())
        return QString();
    for (const QString& root : agentTree()) {
        if (isAtOrBelow(path, root))
            return QStringLiteral("it lies in the agent's own folder %1").arg(root);
    }
    return QString();
}
}  // namespace

CStagingFolder::CStagingFolder(const QString& path, CSafeFolder::MakeMissing make)
    : m_path(path), m_folder(QString(), false)
{
    const QString fault = pathFault(path);
    if (!fault.isEmpty()) {
        logRefusal(path, fault);
        m_badForm = fault == NOT_CANONICAL;
        m_refusal = fault;
        return;
    }
    // The path as it was checked, and as every use takes it.
    CSafeFolder::Walk walk;
    m_folder = CSafeFolder::privateFolder(path, make, walk);
    m_status = walk.outcome;
    if (m_status == CSafeFolder::Walk::REFUSED || m_status == CSafeFolder::Walk::NOT_MADE) {
        logRefusal(path, walk.reason);
        m_refusal = walk.reason;
    }
    if (!walk.made)
        return;
    if (!mark())
        ORVLOG(LOGTYPE_ERROR,
               QStringLiteral("The staging directory [%1] was made but cannot be marked").arg(shownValue(path)));
    recordAsMade();
}

bool CStagingFolder::recordAsMade() const
{
    MadeFolder made;
    made.path = m_path;
    bool recorded = m_folder.identity(made.identity);
    if (recorded) {
        QList<MadeFolder> folders = madeFoldersBut(m_path);
        folders.append(made);
        recorded = writeMadeFolders(folders);
    }
    if (!recorded)
        ORVLOG(LOGTYPE_ERROR,
               QStringLiteral("The staging directory [%1] was made but cannot be recorded in %2: it will "
                              "be emptied, never removed")
                   .arg(shownValue(m_path), MADE_RECORD));
    return recorded;
}

bool CStagingFolder::isMadeByTheAgent() const
{
    CSafeFolder::Identity identity;
    if (!isReady() || !m_folder.identity(identity))
        return false;
    for (const MadeFolder& made : readMadeFolders()) {
        if (made.path == m_path && made.identity == identity)
            return true;
    }
    return false;
}

QString CStagingFolder::defaultPath()
{
    const QString work = folderOf(CGlobal::g_engineTmpDir);
    return work.isEmpty() ? QString() : work + QLatin1Char('/') + STAGING_DIRECTORY_NAME;
}

QString CStagingFolder::pathRefusal(const QString& path)
{
    return pathFault(path);
}

bool CStagingFolder::isAcceptablePath(const QString& path)
{
    const QString why = pathFault(path);
    if (!why.isEmpty())
        logRefusal(path, why);
    return why.isEmpty();
}

bool CStagingFolder::isCanonicalPath(const QString& path)
{
    if (!path.startsWith(QLatin1Char('/')) || path == QLatin1String("/"))
        return false;
    const QStringList parts = path.mid(1).split(QLatin1Char('/'));
    for (const QString& part : parts) {
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
    }
    return true;
}

bool CStagingFolder::isDefault() const
{
    return !m_path.isEmpty() && m_path == defaultPath();
}

bool CStagingFolder::isMarked() const
{
    return isReady() && m_folder.isOwnFile(MARKER_NAME);
}

bool CStagingFolder::isEmpty() const
{
    return isReady() && m_folder.entries().isEmpty();
}

bool CStagingFolder::holdsUnmarkedFiles() const
{
    return isReady() && !isDefault() && !isMarked() && !isEmpty();
}

QString CStagingFolder::advice() const
{
    const QString outside = pathValueFault(m_path);
    if (!outside.isEmpty())
        return QStringLiteral("Staging directory %1 %2: %3")
            .arg(shownValue(m_path), outside, unprintablePathAdvice(m_path, QStringLiteral("folder")));
    if (m_badForm)
        return QStringLiteral("Staging directory %1 must be named as %2").arg(shownValue(m_path), FORM_RULE);
    if (holdsUnmarkedFiles())
        return QStringLiteral("Staging directory %1 holds files and not the agent's mark %2: empty it or name another "
                              "folder")
            .arg(shownValue(m_path), MARKER_NAME);
    return QString();
}

bool CStagingFolder::mark() const
{
    if (!isReady())
        return false;
    if (isMarked())
        return true;
    const int fd = ::openat(m_folder.descriptor(), QFile::encodeName(MARKER_NAME).constData(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool written = ::write(fd, MARKER_TEXT.constData(), static_cast<size_t>(MARKER_TEXT.size())) == MARKER_TEXT.size();
    written = ::fchmod(fd, 0644) == 0 && written;
    return ::close(fd) == 0 && written;
}

bool CStagingFolder::isTheAgents() const
{
    if (isDefault() || isMarked() || (isEmpty() && mark()))
        return true;
    ORVLOG(LOGTYPE_ERROR, QStringLiteral("The staging directory [%1] holds files and does not carry the agent's mark "
                                         "%2: it is neither cleared nor removed")
                              .arg(shownValue(m_path), MARKER_NAME));
    return false;
}

CStagingFolder::Outcome CStagingFolder::clear() const
{
    if (!isReady())
        return FAILED;
    if (!isTheAgents())
        return NOT_THE_AGENTS;
    return m_folder.removeContents() ? DONE : FAILED;
}

CStagingFolder::Outcome CStagingFolder::remove(QStringList* othersLeft) const
{
    if (!isReady())
        return FAILED;
    if (!isTheAgents())
        return NOT_THE_AGENTS;
    // A folder the agent took on stood there before it, named by a setting: it is left standing,
    // as the agent found it, with whatever others put there. The default folder is always the
    // agent's own.
    if (!isDefault() && !isMadeByTheAgent())
        return emptyOfTheAgents(othersLeft);
    if (!m_folder.removeContents())
        return FAILED;
    // Hidden entries at the top other than the mark keep the folder, with its mark.
    QStringList left = m_folder.allEntries();
    left.removeAll(MARKER_NAME);
    if (!left.isEmpty() || (isMarked() && !m_folder.remove(MARKER_NAME)))
        return FAILED;
    // The very folder that was checked goes, never another one put under its name meanwhile.
    const QFileInfo place(m_path);
    if (!CSafeFolder(place.absolutePath()).removeEmptySubFolder(place.fileName(), m_folder))
        return FAILED;
    writeMadeFolders(madeFoldersBut(m_path));
    return DONE;
}

CStagingFolder::Outcome CStagingFolder::emptyOfTheAgents(QStringList* othersLeft) const
{
    QStringList kept;
    if (!removeAgentsEntries(m_folder, QString(), CStagedFileRecord::files(), kept) || !m_folder.remove(MARKER_NAME))
        return FAILED;
    if (othersLeft)
        *othersLeft = kept;
    return EMPTIED;
}
