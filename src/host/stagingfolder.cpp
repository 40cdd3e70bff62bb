#include "stagingfolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "global.h"
#include "orvtoolsconstants.h"
#include "outsidevalues.h"
#include "stagedfilerecord.h"
#include "staginglayout.h"

static const char kOrvLogSource[] = "src/stagingfolder";

const QString CStagingFolder::FORM_RULE =
    QStringLiteral("one absolute path without \".\" or \"..\" parts and without repeated or trailing \"/\"");

namespace {
// The work directory's record of the folder of its own.
const QString RECORD_NAME = QStringLiteral("staging_folder.json");
const char KEY_STAGING[] = "StagingDirectory";
const char KEY_FOLDER[] = "Folder";
const char KEY_DEVICE[] = "Device";
const char KEY_INODE[] = "Inode";
const char KEY_BORN[] = "Born";
const char KEY_PARTIAL[] = "Partial";
const QString OWN_PREFIX = QStringLiteral("orvzelt-staging.");
const QRegularExpression OWN_NAME(QStringLiteral("^orvzelt-staging\\.[a-z0-9]{8}$"));
const int OWN_NAME_TRIES = 10;
const qint64 RECORD_LIMIT = 64 * 1024;
// What earlier versions kept in the work directory: the record of the files they staged at the
// named folder's top, and the records of what they made there.
const QString EARLIER_STAGED_FILES = QStringLiteral("staged_files.sha512");
const QString EARLIER_RECORDS_FOLDER = QStringLiteral("staging_records");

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

// ---- the record of the folder of its own ------------------------------------------------------------

struct OwnRecord {
    QString staging;  // the named folder
    QString name;     // the folder of its own in it
    CSafeFolder::Identity identity;
    // Not whole: a copy not finished yet or a removal begun. Never taken as the named folder's
    // own; removed whole by the next settle.
    bool partial = false;
};

CSafeFolder workFolder()
{
    const QString work = folderOf(CGlobal::g_engineTmpDir);
    return work.isEmpty() ? CSafeFolder(QString(), false) : CSafeFolder(work);
}

// The record's read, change and write in one flock of the work directory: another process's entry
// is never lost, and two processes never make two folders of their own for one named folder. One
// hold at a time in a process (a second flock of its own would wait for the first).
class CRecordHold
{
public:
    CRecordHold() : m_work(workFolder())
    {
        m_held = m_work.isOpen() && flockRetried(m_work.descriptor(), LOCK_EX) == 0;
    }
    ~CRecordHold()
    {
        if (m_held)
            flockRetried(m_work.descriptor(), LOCK_UN);
    }
    CRecordHold(const CRecordHold&) = delete;
    CRecordHold& operator=(const CRecordHold&) = delete;

    bool held() const { return m_held; }
    const CSafeFolder& work() const { return m_work; }

private:
    CSafeFolder m_work;
    bool m_held = false;
};

OwnRecord recordOf(const QJsonObject& object)
{
    OwnRecord record;
    record.staging = object.value(QLatin1String(KEY_STAGING)).toString();
    record.name = object.value(QLatin1String(KEY_FOLDER)).toString();
    const QStringList born = object.value(QLatin1String(KEY_BORN)).toString().split(QLatin1Char('.'));
    bool read[4] = {};
    record.identity.device = object.value(QLatin1String(KEY_DEVICE)).toString().toULongLong(&read[0]);
    record.identity.inode = object.value(QLatin1String(KEY_INODE)).toString().toULongLong(&read[1]);
    record.identity.bornSeconds = born.value(0).toLongLong(&read[2]);
    record.identity.bornNanoseconds = born.value(1).toUInt(&read[3]);
    record.partial = object.value(QLatin1String(KEY_PARTIAL)).toBool();
    if (!OWN_NAME.match(record.name).hasMatch() || !read[0] || !read[1] || !read[2] || !read[3])
        record.staging.clear();  // names nothing
    return record;
}

QJsonObject objectOf(const OwnRecord& record)
{
    QJsonObject object;
    object.insert(QLatin1String(KEY_STAGING), record.staging);
    object.insert(QLatin1String(KEY_FOLDER), record.name);
    object.insert(QLatin1String(KEY_DEVICE), QString::number(record.identity.device));
    object.insert(QLatin1String(KEY_INODE), QString::number(record.identity.inode));
    object.insert(QLatin1String(KEY_BORN),
                  QStringLiteral("%1.%2").arg(record.identity.bornSeconds).arg(record.identity.bornNanoseconds));
    if (record.partial)
        object.insert(QLatin1String(KEY_PARTIAL), true);
    return object;
}

// Every entry of the record: one folder of its own for each named folder.
QJsonArray recordEntries(const CSafeFolder& work)
{
    QByteArray text;
    return work.readFile(RECORD_NAME, text, RECORD_LIMIT) ? QJsonDocument::fromJson(text).array() : QJsonArray();
}

// The record's entry for the named folder `staging`.
bool readRecord(const CSafeFolder& work, const QString& staging, OwnRecord& record)
{
    for (const QJsonValue& entry : recordEntries(work)) {
        record = recordOf(entry.toObject());
        if (!record.staging.isEmpty() && record.staging == staging)
            return true;
    }
    return false;
}

bool readRecord(const QString& staging, OwnRecord& record)
{
    return readRecord(workFolder(), staging, record);
}

// Writes the record anew, in `hold`, with the entry of the named folder `staging` replaced by
// `record` (none: left out).
bool writeRecord(const CRecordHold& hold, const QString& staging, const OwnRecord* record)
{
    if (!hold.held())
        return false;
    QJsonArray entries;
    for (const QJsonValue& entry : recordEntries(hold.work())) {
        if (recordOf(entry.toObject()).staging != staging)
            entries.append(entry);
    }
    if (record)
        entries.append(objectOf(*record));
    const QByteArray text = QJsonDocument(entries).toJson(QJsonDocument::Compact);
    CFileReplacement replacement(hold.work(), RECORD_NAME);
    return replacement.write(text.constData(), text.size()) && replacement.commit(0600);
}

// The folder of its own that `record` names, below the open named folder `parent`: open only when
// it is the very one, reached without a link, the agent's user's and writable by nobody else.
CSafeFolder openRecorded(const CSafeFolder& parent, const OwnRecord& record)
{
    CSafeFolder::Walk walk;
    CSafeFolder own = CSafeFolder::privateSubFolder(parent, record.name, walk);
    CSafeFolder::Identity found;
    if (walk.outcome == CSafeFolder::Walk::OPENED && own.identity(found) && found == record.identity)
        return own;
    return CSafeFolder(QString(), false);
}

// Removes the open folder of its own `own`, named `name` in the open `parent`, whole.
bool removeWhole(const CSafeFolder& parent, const QString& name, const CSafeFolder& own)
{
    return own.removeAllEntries() && parent.removeEmptySubFolder(name, own);
}

QString randomName()
{
    const QByteArray letters = QByteArrayLiteral("abcdefghijklmnopqrstuvwxyz0123456789");
    QString name = OWN_PREFIX;
    for (int i = 0; i < 8; ++i)
        name += QLatin1Char(letters.at(static_cast<int>(QRandomGenerator::system()->bounded(letters.size()))));
    return name;
}
}  // namespace

CStagingFolder::CStagingFolder(const QString& path, CSafeFolder::MakeMissing make) : m_path(path)
{
    const QString fault = pathFault(path);
    if (!fault.isEmpty()) {
        logRefusal(path, fault);
        m_badForm = fault == NOT_CANONICAL;
        m_pathFault = true;
        m_refusal = fault;
        return;
    }
    CSafeFolder::Walk walk;
    m_folder = CSafeFolder::privateFolder(path, make, walk);
    m_status = walk.outcome;
    if (m_status == CSafeFolder::Walk::REFUSED || m_status == CSafeFolder::Walk::NOT_MADE) {
        logRefusal(path, walk.reason);
        m_refusal = walk.reason;
    }
    if (isReady())
        openRecordedOwn();
}

void CStagingFolder::openRecordedOwn()
{
    OwnRecord record;
    // A folder not whole (a copy cut short or under way) is nobody's staged set.
    if (!readRecord(m_path, record) || record.partial)
        return;
    m_own = openRecorded(m_folder, record);
    if (m_own.isOpen())
        m_ownName = record.name;
    else if (m_folder.kind(record.name) != CSafeFolder::MISSING)
        ORVLOG(LOGTYPE_WARN, QStringLiteral("%1/%2 is not the folder ORV ZELT made there: it is left alone")
                                 .arg(shownValue(m_path), record.name));
}

QString CStagingFolder::ownPath() const
{
    return m_ownName.isEmpty() ? m_path : m_path + QLatin1Char('/') + m_ownName;
}

bool CStagingFolder::makeOwn()
{
    if (hasOwn())
        return true;
    if (!isReady())
        return false;
    if (makeOwnFolder())
        return true;
    ORVLOG(LOGTYPE_ERROR,
           QStringLiteral("ORV ZELT's own folder cannot be made and recorded in the staging directory %1")
               .arg(shownValue(m_path)));
    return false;
}

bool CStagingFolder::makeOwnFolder(bool partial)
{
    // Looked for and made in one hold of the record: a command beside this one that made the
    // folder of its own meanwhile is found, never replaced by a second one.
    const CRecordHold hold;
    OwnRecord recorded;
    if (hold.held() && readRecord(hold.work(), m_path, recorded)) {
        // What a copy or a removal is doing there (or left) is neither taken nor lost from the
        // record: the next command's start removes a remnant (settle).
        if (recorded.partial) {
            ORVLOG(LOGTYPE_WARN, QStringLiteral("ORV ZELT's own folder %1/%2 is being copied or removed, or was cut "
                                                "short doing so: the next ORV ZELT command removes what is left")
                                     .arg(shownValue(m_path), recorded.name));
            return false;
        }
        CSafeFolder found = openRecorded(m_folder, recorded);
        if (found.isOpen()) {
            m_own = std::move(found);
            m_ownName = recorded.name;
            return true;
        }
    }
    for (int attempt = 0; attempt < OWN_NAME_TRIES && hold.held(); ++attempt) {
        const QString name = randomName();
        const QByteArray encodedName = QFile::encodeName(name);
        // Made exclusively: a name that stands already is never taken.
        if (::mkdirat(m_folder.descriptor(), encodedName.constData(), 0700) != 0) {
            if (errno == EEXIST)
                continue;
            return false;
        }
        CSafeFolder::Walk walk;
        CSafeFolder own = CSafeFolder::privateSubFolder(m_folder, name, walk);
        OwnRecord record{m_path, name, {}, partial};
        // The mode given at creation is narrowed by the umask only; this makes it exact.
        if (own.isOpen() && ::fchmod(own.descriptor(), 0700) == 0 && own.identity(record.identity)
            && writeRecord(hold, m_path, &record)) {
            m_own = std::move(own);
            m_ownName = name;
            return true;
        }
        ::unlinkat(m_folder.descriptor(), encodedName.constData(), AT_REMOVEDIR);
        return false;
    }
    return false;
}

namespace {
// The top-level entries of `folder` that the record of staged files an earlier version left in
// the work directory names, in name order; empty without that record.
QStringList earlierVersionsFiles(const CSafeFolder& folder)
{
    const int fd = workFolder().openFile(EARLIER_STAGED_FILES);
    QFile record;
    if (fd < 0 || !record.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        if (fd >= 0)
            ::close(fd);
        return QStringList();
    }
    // Each top-level name looked at once: a large staged set names tens of thousands.
    QSet<QString> seen;
    QStringList names;
    while (!record.atEnd()) {
        const QByteArray line = record.readLine().trimmed();
        const int at = line.indexOf("  ");
        const QString top = QFile::decodeName(line.mid(at + 2)).section(QLatin1Char('/'), 0, 0);
        if (at <= 0 || top.isEmpty() || seen.contains(top))
            continue;
        seen.insert(top);
        if (folder.kind(top) != CSafeFolder::MISSING)
            names << top;
    }
    names.sort(Qt::CaseInsensitive);
    return names;
}
}  // namespace

bool CStagingFolder::clear(QStringList* earlier) const
{
    if (!isReady())
        return false;
    const QStringList left = earlierVersionsFiles(m_folder);
    if (earlier)
        *earlier = left;
    // What an earlier version recorded is no longer needed once none of it stands here.
    if (left.isEmpty()) {
        const CSafeFolder work = workFolder();
        if (work.kind(EARLIER_STAGED_FILES) == CSafeFolder::REGULAR_FILE)
            work.remove(EARLIER_STAGED_FILES);
        if (work.kind(EARLIER_RECORDS_FOLDER) == CSafeFolder::FOLDER)
            work.removeSubFolder(EARLIER_RECORDS_FOLDER);
    }
    if (!hasOwn())
        return true;
    // The record of a staged set goes first: a clear that stops partway (a removal failed, the
    // process was killed) never leaves it beside part of the set, which is then staged again.
    const bool recordGone = m_own.kind(CStagedFileRecord::NAME) == CSafeFolder::FOLDER
                                ? m_own.removeSubFolder(CStagedFileRecord::NAME)
                                : m_own.remove(CStagedFileRecord::NAME);
    return recordGone && m_own.removeAllEntries();
}

bool CStagingFolder::removeOwn()
{
    if (!hasOwn())
        return removeRecordedOwn();
    if (!removeRecorded(m_ownName, m_own))
        return false;
    m_own = CSafeFolder(QString(), false);
    m_ownName.clear();
    return true;
}

bool CStagingFolder::removeRecordedOwn()
{
    OwnRecord record;
    if (!readRecord(m_path, record))
        return true;
    // Gone with the named folder for now (a disk not mounted, a folder renamed): the entry stays,
    // and a settle once the folder is back removes what is left there.
    if (m_status == CSafeFolder::Walk::MISSING)
        return false;
    if (!isReady()) {
        // A folder refused since (given to a group, say) is never entered again, so what is left in it
        // is named once with the way out and let go: it is root's alone and 0700.
        ORVLOG(LOGTYPE_WARN, QStringLiteral("ORV ZELT's own folder %1/%2 is not removed: the folder %1 is refused "
                                            "(%3). ORV ZELT no longer looks at it: remove %1/%2 by hand")
                                 .arg(shownValue(m_path), record.name, whyNotReady()));
        const CRecordHold hold;
        return writeRecord(hold, m_path, nullptr);
    }
    const CSafeFolder recorded = openRecorded(m_folder, record);
    if (recorded.isOpen())
        return removeRecorded(record.name, recorded);
    // Not the folder it made (or gone): left alone, and the entry goes.
    const CRecordHold hold;
    return writeRecord(hold, m_path, nullptr);
}

bool CStagingFolder::removeRecorded(const QString& name, const CSafeFolder& folder)
{
    // Marked as not whole before its removal begins: one cut short is never taken for a staged
    // set, and the next settle removes the rest.
    {
        const CRecordHold hold;
        OwnRecord record;
        if (readRecord(hold.work(), m_path, record) && record.name == name && !record.partial) {
            record.partial = true;
            writeRecord(hold, m_path, &record);
        }
    }
    if (!removeWhole(m_folder, name, folder))
        return false;
    const CRecordHold hold;
    OwnRecord record;
    if (readRecord(hold.work(), m_path, record) && record.name == name)
        writeRecord(hold, m_path, nullptr);
    return true;
}

bool CStagingFolder::copyOwnInto(CStagingFolder& target, QString& failure) const
{
    if (!hasOwn())
        return true;
    // A folder of its own that an earlier staging left there is an older one's: the copy replaces it.
    if (!target.isReady() || !target.removeOwn()) {
        failure = QStringLiteral("the new staging directory is not ready for it");
        return false;
    }
    qulonglong size = 0;
    qulonglong room = 0;
    CGlobal::getORVMAVOFilesSize(ownPath(), QStringList(), size);
    if (CGlobal::getFreeDiskSpace(target.m_path, room) && room < size) {
        failure = QStringLiteral("%1 bytes are needed there, %2 are free").arg(size).arg(room);
        return false;
    }
    // Recorded as not whole while it is copied: a copy cut short is never taken for the set.
    if (!target.makeOwnFolder(true)) {
        failure = QStringLiteral("ORV ZELT's own folder could not be made there");
        return false;
    }
    if (!CGlobal::copyFolder(m_own, target.m_own, QStringList(), FolderCopy::tree())) {
        failure = QStringLiteral("the copy failed");
    } else {
        // Whole: the copy is the set from now on.
        OwnRecord whole{target.m_path, target.m_ownName, {}};
        const CRecordHold hold;
        if (!target.m_own.identity(whole.identity) || !writeRecord(hold, target.m_path, &whole))
            failure = QStringLiteral("its new place could not be recorded");
    }
    if (failure.isEmpty())
        return true;
    target.removeOwn();
    return false;
}

bool CStagingFolder::settleDue(const QString& named)
{
    // A folder that is missing now keeps its entry for a settle once it is back; a setting that
    // names no folder to stage into removes no set elsewhere (settle).
    const bool namedUsable = pathFault(named).isEmpty() && QFileInfo(named).isDir();
    for (const QJsonValue& entry : recordEntries(workFolder())) {
        const OwnRecord record = recordOf(entry.toObject());
        if (!record.staging.isEmpty() && (record.partial || (namedUsable && record.staging != named))
            && QFileInfo::exists(record.staging))
            return true;
    }
    return false;
}

void CStagingFolder::settle(const QString& named, const RequestIdentity& request, bool setsStay)
{
    // A setting that names no folder the agent may stage into (one missing, or refused: a mistake
    // to mend, most likely) decides nothing about the sets that stand elsewhere.
    const bool wholeSetsGo = !setsStay && CStagingFolder(named).isReady();
    for (const QJsonValue& entry : recordEntries(workFolder())) {
        const OwnRecord record = recordOf(entry.toObject());
        if (record.staging.isEmpty() || (!wholeSetsGo && !record.partial))
            continue;
        CStagingFolder folder(record.staging);
        QString why;
        if (record.partial)
            why = QStringLiteral("it is not whole");
        else if (record.staging != named)
            why = QStringLiteral("the setting names %1").arg(shownValue(named));
        else if (folder.hasOwn() && CStagedFileRecord::exists(folder.own())
                 && !CStagedFileRecord::madeFor(folder.own(), request))
            why = QStringLiteral("its staged set was made for another request");
        else
            continue;
        // Missing, its entry stays for a settle once the folder is back; refused, it is named with
        // what to do and let go (removeRecordedOwn).
        if (folder.status() == CSafeFolder::Walk::MISSING)
            continue;
        const QString own = QStringLiteral("%1/%2").arg(shownValue(record.staging), record.name);
        if (folder.isReady())
            ORVLOG(LOGTYPE_INFO, QStringLiteral("ORV ZELT's own folder %1 is removed: %2").arg(own, why));
        if (!folder.removeOwn() && folder.isReady())
            ORVLOG(LOGTYPE_WARN,
                   QStringLiteral("ORV ZELT's own folder %1 could not be removed whole: the next ORV ZELT "
                                  "command tries again")
                       .arg(own));
    }
}

QString CStagingFolder::whyNotReady() const
{
    if (isReady())
        return QString();
    return m_status == CSafeFolder::Walk::MISSING ? QStringLiteral("it does not exist") : m_refusal;
}

bool CStagingFolder::takeEarlierEngine()
{
    if (!makeOwn())
        return false;
    const QStringList engineFiles = CStagingLayout::engineFiles();
    const QString x64 = CStagingLayout::ENGINE_FOLDER;
    return CGlobal::copyFolder(m_folder, m_own, engineFiles, FolderCopy::level().executable())
           && CGlobal::copyFolder(CSafeFolder(m_folder, x64), CSafeFolder::madeSubFolder(m_own, x64), engineFiles,
                                  FolderCopy::level().executable())
           && CGlobal::copyFolder(m_folder, m_own, CStagingLayout::signatureFiles(), FolderCopy::level());
}

QString CStagingFolder::earlierText(const QString& path, const QStringList& earlier)
{
    return QStringLiteral("Staging directory %1 keeps what an earlier version of ORV ZELT staged there: %2. ORV ZELT "
                          "now works only in a folder of its own there and leaves them: remove them once no "
                          "request needs them")
        .arg(shownValue(path), earlier.join(QStringLiteral(", ")));
}

QString CStagingFolder::advice() const
{
    const QString outside = pathValueFault(m_path);
    if (!outside.isEmpty())
        return QStringLiteral("Staging directory %1 %2: %3")
            .arg(shownValue(m_path), outside, unprintablePathAdvice(m_path, QStringLiteral("folder")));
    if (m_badForm)
        return QStringLiteral("Staging directory %1 must be named as %2").arg(shownValue(m_path), FORM_RULE);
    return QString();
}

QString CStagingFolder::refusedAdvice() const
{
    if (m_status != CSafeFolder::Walk::REFUSED)
        return QString();
    const QString pathAdvice = advice();
    if (!pathAdvice.isEmpty())
        return pathAdvice;
    return QStringLiteral("Staging directory %1 is refused: %2").arg(shownValue(m_path), refusedText(m_refusal, m_pathFault));
}

QString CStagingFolder::refusedText(const QString& why, bool forItsPath)
{
    const QString another =
        QStringLiteral("name a folder of root's that nobody else may write into with SET STAGINGDIRECTORY=<absolute "
                       "path>");
    if (forItsPath)
        return QStringLiteral("%1. Choose another folder: %2.").arg(why, another);
    // Another user's folder (a home, a database's) is better left to its user than made root's.
    return QStringLiteral("%1. Choose another folder: %2; or, when this folder is meant for ORV ZELT alone, make it "
                          "and every folder on its way root's and writable by nobody else (a folder on its way may "
                          "be sticky, as \"/tmp\"), reached without a symbolic link.")
        .arg(why, another);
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
