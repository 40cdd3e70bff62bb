#include "stagingfolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "global.h"
#include "orvtoolsconstants.h"
#include "outsidevalues.h"
#include "stagedfilerecord.h"

static const char kOrvLogSource[] = "src/stagingfolder";

const QString CStagingFolder::MARKER_NAME = QStringLiteral(".orvzelt-staging");
const QString CStagingFolder::FORM_RULE =
    QStringLiteral("one absolute path without \".\" or \"..\" parts and without repeated or trailing \"/\"");

namespace {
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
    m_record = std::make_shared<CStagingRecord>(path, path == defaultPath());
    // The path as it was checked, and as every use takes it. A folder about to be made is on the
    // record before it exists.
    CSafeFolder::Walk walk;
    m_folder = CSafeFolder::privateFolder(path, CSafeFolder::MAKE_NOTHING, walk);
    if (walk.outcome == CSafeFolder::Walk::MISSING && make != CSafeFolder::MAKE_NOTHING
        && m_record->willMake(QString(), CSafeFolder::FOLDER))
        m_folder = CSafeFolder::privateFolder(path, make, walk);
    m_status = walk.outcome;
    if (m_status == CSafeFolder::Walk::REFUSED || m_status == CSafeFolder::Walk::NOT_MADE) {
        logRefusal(path, walk.reason);
        m_refusal = walk.reason;
    }
    if (walk.made) {
        CSafeFolder::Entry made;
        made.kind = CSafeFolder::FOLDER;
        made.owner = ::geteuid();
        if (m_folder.identity(made.identity))
            m_record->made(QString(), made);
    }
    if (isReady())
        m_folder.keepRecord(m_record);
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

bool CStagingFolder::isEmpty() const
{
    return isReady() && m_folder.entries().isEmpty();
}

bool CStagingFolder::holdsOthersFiles() const
{
    if (!isReady() || isDefault())
        return false;
    // A folder an earlier version took on (its mark, no record) is used as it was; what goes from
    // it is still decided by the records alone.
    if (!m_record->exists() && m_folder.isOwnFile(MARKER_NAME))
        return false;
    QStringList recorded;
    for (const CStagingRecord::Entry& entry : m_record->entries()) {
        if (entry.made && !entry.path.contains(QLatin1Char('/')))
            recorded << entry.path;
    }
    for (const QString& name : m_folder.entries()) {
        if (!recorded.contains(name))
            return true;
    }
    return false;
}

QString CStagingFolder::advice() const
{
    const QString outside = pathValueFault(m_path);
    if (!outside.isEmpty())
        return QStringLiteral("Staging directory %1 %2: %3")
            .arg(shownValue(m_path), outside, unprintablePathAdvice(m_path, QStringLiteral("folder")));
    if (m_badForm)
        return QStringLiteral("Staging directory %1 must be named as %2").arg(shownValue(m_path), FORM_RULE);
    if (holdsOthersFiles())
        return QStringLiteral("Staging directory %1 holds files that ORV ZELT did not put there: empty it or name "
                              "another folder")
            .arg(shownValue(m_path));
    return QString();
}

QString CStagingFolder::keptText(const QString& path, const QStringList& kept)
{
    return QStringLiteral("Staging directory %1 keeps what ORV ZELT did not put there: %2")
        .arg(shownValue(path), kept.join(QStringLiteral(", ")));
}

QStringList CStagingFolder::leftAtTop() const
{
    return m_folder.allEntries();
}

bool CStagingFolder::removeStagedOfEarlierVersion(QStringList& kept) const
{
    bool removed = true;
    for (const QString& file : CStagedFileRecord::matchingFiles(m_folder)) {
        QStringList parts = file.split(QLatin1Char('/'));
        const QString name = parts.takeLast();
        CSafeFolder parent = m_folder.withoutRecord();
        for (const QString& part : parts)
            parent = CSafeFolder(parent, part);
        removed = parent.remove(name) && removed;
    }
    // The mark is the earlier version's own file.
    if (m_folder.isOwnFile(MARKER_NAME))
        removed = m_folder.withoutRecord().remove(MARKER_NAME) && removed;
    ORVLOG(LOGTYPE_WARN, QStringLiteral("Staging directory %1 has no record of what ORV ZELT put there: only the "
                                        "staged files that match the record of the staged files were removed")
                             .arg(shownValue(m_path)));
    kept = leftAtTop();
    return removed;
}

bool CStagingFolder::removeRecorded(QStringList& kept) const
{
    if (!m_record->exists() && m_folder.isOwnFile(MARKER_NAME))
        return removeStagedOfEarlierVersion(kept);
    QStringList why;
    const bool removed = m_record->removeRecorded(m_folder, why);
    for (const QString& entry : why)
        ORVLOG(LOGTYPE_WARN, QStringLiteral("Staging directory %1: %2 stays").arg(shownValue(m_path), entry));
    kept = leftAtTop();
    return removed;
}

CStagingFolder::Outcome CStagingFolder::clear(QStringList* kept) const
{
    if (!isReady())
        return FAILED;
    QStringList left;
    bool removed = true;
    if (isDefault()) {
        // The agent's whole: everything visible goes, and the record with it, but for the folder.
        const CSafeFolder whole = m_folder.withoutRecord();
        removed = whole.removeContents();
        // The mark an earlier version put there is the agent's own file as well.
        if (whole.isOwnFile(MARKER_NAME))
            removed = whole.remove(MARKER_NAME) && removed;
        CStagingRecord::Entry folder;
        m_record->rewrite(m_record->find(QString(), folder) ? QList<CStagingRecord::Entry>{folder}
                                                            : QList<CStagingRecord::Entry>{});
    } else {
        removed = removeRecorded(left);
    }
    if (!left.isEmpty())
        ORVLOG(LOGTYPE_WARN, keptText(m_path, left));
    if (kept)
        *kept = left;
    return removed ? DONE : FAILED;
}

CStagingFolder::Outcome CStagingFolder::remove(QStringList* kept) const
{
    QStringList left;
    if (clear(&left) != DONE)
        return FAILED;
    if (kept)
        *kept = left;
    // The very folder that was checked goes, never another one put under its name meanwhile, and
    // only when the agent made it and nothing at all is left in it.
    CStagingRecord::Entry recorded;
    CSafeFolder::Entry found;
    found.kind = CSafeFolder::FOLDER;
    found.owner = ::geteuid();
    const bool made = isDefault()
                      || (m_record->find(QString(), recorded) && m_folder.identity(found.identity)
                          && CStagingRecord::removalVerdict(&recorded, found, false, ::geteuid())
                                 == CStagingRecord::REMOVE);
    if (!made || !m_folder.allEntries().isEmpty())
        return EMPTIED;
    const QFileInfo place(m_path);
    if (!CSafeFolder(place.absolutePath()).removeEmptySubFolder(place.fileName(), m_folder))
        return FAILED;
    m_record->rewrite({});
    return DONE;
}
