/*
 * Keeps one append-only JSON-lines record per staging folder of what the agent is about to make
 * and what it made, so that later only those entries are removed. willMake appends a "making" line
 * before an item is created; made appends a "made" line carrying device, inode and birth time. On
 * reading, the latest line for a path wins. Every read and write runs under LockedRecords, which
 * opens the root-only records folder inside the work directory and holds an exclusive flock while
 * it lives. removeRecorded reads the record, removes deepest first each entry whose identity and
 * owner still match, and rewrites the record under that same lock.
 */
#include "stagingrecord.h"

#include <QFile>
#include <QFileInfo>
#include <QMap>

#include <algorithm>
#include <memory>

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <json/json.h>
#include <openssl/evp.h>

#include "global.h"
#include "outsidevalues.h"

static const char kOrvLogSource[] = "src/stagingrecord";

namespace {
const char RECORDS_FOLDER[] = "staging_records";
// 16 * 1024 * 1024 bytes, or 16 MiB, is passed to readFile as the largest record that will be
// read.
const qint64 RECORD_LIMIT = 16 * 1024 * 1024;
const char KEY_PATH[] = "path";
const char KEY_KIND[] = "kind";
const char KEY_STATE[] = "state";
const char KEY_DEVICE[] = "device";
const char KEY_INODE[] = "inode";
const char KEY_BORN[] = "born";
const char KIND_FOLDER[] = "folder";
const char KIND_FILE[] = "file";
const char STATE_MAKING[] = "making";
const char STATE_MADE[] = "made";

QString workFolderPath()
{
    const QString work = CGlobal::g_engineTmpDir.path();
    // An empty or "." path counts as having no work directory and yields an empty string, and
    // LockedRecords then stays not ready.
    return work.isEmpty() || work == QLatin1String(".") ? QString() : CGlobal::g_engineTmpDir.absolutePath();
}

QByteArray sha256Hex(const QByteArray& data)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // Returns the lowercase hex of the 32-byte SHA-256 digest, which is 64 characters, or an empty
    // array when OpenSSL reports a failure.
    if (EVP_Digest(data.constData(), static_cast<size_t>(data.size()), digest, &size, EVP_sha256(), nullptr) != 1)
        return QByteArray();
    return QByteArray(reinterpret_cast<const char*>(digest), static_cast<int>(size)).toHex();
}

}  // namespace

// The records' folder of the work directory, root's alone, made when missing; held locked
// (flock) for as long as the object lives.
class CStagingRecord::LockedRecords
{
public:
    // With make false, a missing records folder is not created, so readers and rewriters never
    // create it; only append passes true.
    explicit LockedRecords(bool make)
    {
        const QString work = workFolderPath();
        if (work.isEmpty())
            return;
        const CSafeFolder workFolder(work);
        if (!workFolder.isOpen())
            return;
        if (make && workFolder.kind(QString::fromLatin1(RECORDS_FOLDER)) == CSafeFolder::MISSING)
            ::mkdirat(workFolder.descriptor(), RECORDS_FOLDER, 0700);
        CSafeFolder::Walk walk;
        m_folder = CSafeFolder::privateSubFolder(workFolder, QString::fromLatin1(RECORDS_FOLDER), walk);
        if (!m_folder.isOpen())
            return;
        struct stat info;
        // Root's alone: nobody else reads which folders the agent staged into.
        if (::fstat(m_folder.descriptor(), &info) != 0 || (info.st_mode & 077) != 0) {
            // If fstat fails, or any group or other bit is set (for example 0755 & 077 is 055),
            // the mode is forced to 0700; the folder is dropped only if that fchmod fails.
            if (::fchmod(m_folder.descriptor(), 0700) != 0) {
                m_folder = CSafeFolder(QString(), false);
                return;
            }
        }
        // Blocks until the exclusive lock is granted; if flock fails, isReady stays false and
        // callers neither read nor write.
        m_locked = ::flock(m_folder.descriptor(), LOCK_EX) == 0;
    }
    ~LockedRecords()
    {
        // Only a lock that was taken is released; the descriptor itself belongs to m_folder.
        if (m_locked)
            ::flock(m_folder.descriptor(), LOCK_UN);
    }
    // Copying is forbidden so the lock is released exactly once.
    LockedRecords(const LockedRecords&) = delete;
    LockedRecords& operator=(const LockedRecords&) = delete;

    bool isReady() const { return m_locked; }
    const CSafeFolder& folder() const { return m_folder; }

private:
    CSafeFolder m_folder{QString(), false};
    bool m_locked = false;
};

namespace {

// Whether the open `fd` is a record the agent trusts: its own regular file with one name.
bool isOwnRecord(int fd)
{
    struct stat info;
    // Requiring st_nlink == 1 refuses a record that is also hard-linked under another name, and
    // the uid check refuses one owned by another user.
    return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() && info.st_nlink == 1;
}

QString kindName(CSafeFolder::Kind kind)
{
    // Any kind other than FOLDER is written as "file".
    return QString::fromLatin1(kind == CSafeFolder::FOLDER ? KIND_FOLDER : KIND_FILE);
}

// Serialises an entry as one JSON object on a single line ending in a newline. Device and inode go
// in as decimal strings, and the birth time as "seconds.nanoseconds": seconds 12 with nanoseconds
// 5 give "12.5", which readEntry splits back into 12 and 5.
std::string lineOf(const CStagingRecord::Entry& entry)
{
    Json::Value line(Json::objectValue);
    line[KEY_PATH] = entry.path.toStdString();
    line[KEY_KIND] = kindName(entry.kind).toStdString();
    line[KEY_STATE] = entry.made ? STATE_MADE : STATE_MAKING;
    if (entry.made) {
        line[KEY_DEVICE] = std::to_string(entry.identity.device);
        line[KEY_INODE] = std::to_string(entry.identity.inode);
        line[KEY_BORN] = QStringLiteral("%1.%2")
                             .arg(entry.identity.bornSeconds)
                             .arg(entry.identity.bornNanoseconds)
                             .toStdString();
    }
    Json::StreamWriterBuilder writer;
    // Empty indentation keeps each object on one line, and readLocked relies on that when it
    // splits the text on newlines.
    writer["indentation"] = "";
    return Json::writeString(writer, line) + "\n";
}

// Parses one line. It rejects empty text, invalid JSON, and objects without string path, kind and
// state, so a blank or torn line is simply skipped.
bool readEntry(const QByteArray& text, CStagingRecord::Entry& entry)
{
    Json::Value line;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    if (text.isEmpty() || !reader->parse(text.constData(), text.constData() + text.size(), &line, &errors)
        || !line.isObject() || !line[KEY_PATH].isString() || !line[KEY_KIND].isString() || !line[KEY_STATE].isString())
        return false;
    entry = CStagingRecord::Entry();
    entry.path = QString::fromStdString(line[KEY_PATH].asString());
    // Any kind other than "folder", unknown values included, reads as a regular file.
    entry.kind = line[KEY_KIND].asString() == KIND_FOLDER ? CSafeFolder::FOLDER : CSafeFolder::REGULAR_FILE;
    // A "making" line, or any state other than "made", yields an entry with made false and no
    // identity.
    if (line[KEY_STATE].asString() != STATE_MADE)
        return true;
    bool deviceRead = false;
    bool inodeRead = false;
    bool secondsRead = false;
    bool nanosecondsRead = false;
    entry.identity.device = QString::fromStdString(line[KEY_DEVICE].asString()).toULongLong(&deviceRead);
    entry.identity.inode = QString::fromStdString(line[KEY_INODE].asString()).toULongLong(&inodeRead);
    const QStringList born = QString::fromStdString(line[KEY_BORN].asString()).split(QLatin1Char('.'));
    entry.identity.bornSeconds = born.value(0).toLongLong(&secondsRead);
    entry.identity.bornNanoseconds = born.value(1).toUInt(&nanosecondsRead);
    // If any identity field is missing or not a number, the entry is still returned but left
    // unconfirmed, so removalVerdict answers UNRECORDED and it is never removed.
    entry.made = deviceRead && inodeRead && secondsRead && nanosecondsRead;
    return true;
}

int depthOf(const QString& path)
{
    // Counts path components: "a/b/c" gives 3, "a" gives 1 and the empty path gives 0.
    return path.isEmpty() ? 0 : path.count(QLatin1Char('/')) + 1;
}
}  // namespace

// The checks run in a fixed order and the first that applies decides. A missing entry is GONE even
// if it was never recorded, and a link is LINK before its identity is compared.
CStagingRecord::Verdict CStagingRecord::removalVerdict(const Entry* recorded, const CSafeFolder::Entry& found,
                                                       bool holdsEntries, uid_t agent)
{
    if (found.kind == CSafeFolder::MISSING)
        return GONE;
    if (!recorded || !recorded->made)
        return UNRECORDED;
    if (found.kind == CSafeFolder::SYMBOLIC_LINK)
        return LINK;
    if (found.kind != recorded->kind || !(found.identity == recorded->identity))
        return SWAPPED;
    // agent is whatever uid the caller passes in; removeRecorded passes the effective uid.
    if (found.owner != agent)
        return OTHER_OWNER;
    // holdsEntries matters only for folders, so a file is never NOT_EMPTY.
    if (found.kind == CSafeFolder::FOLDER && holdsEntries)
        return NOT_EMPTY;
    return REMOVE;
}

// Gives the reason text logged for a kept entry; REMOVE and GONE get an empty string because
// nothing is kept in those cases.
QString CStagingRecord::keptBecause(Verdict verdict)
{
    switch (verdict) {
    case UNRECORDED:
        return QStringLiteral("not on the agent's record");
    case LINK:
        return QStringLiteral("a link stands where the agent made it");
    case SWAPPED:
        return QStringLiteral("it is no longer the one the agent made");
    case OTHER_OWNER:
        return QStringLiteral("it belongs to another user");
    case NOT_EMPTY:
        return QStringLiteral("it holds what the agent did not put there");
    case REMOVE:
    case GONE:
        break;
    }
    return QString();
}

// whole chooses how removeMade works: remove directly by name, or remove only what the record
// lists.
CStagingRecord::CStagingRecord(const QString& folderPath, bool whole) : m_folderPath(folderPath), m_whole(whole) {}

bool CStagingRecord::removeMade(const CSafeFolder& folder, const QString& prefix, const QString& name, bool whole)
{
    const CSafeFolder plain = folder.withoutRecord();
    // With m_whole set, the record is bypassed: name is removed directly, the whole subtree when
    // whole is true.
    if (m_whole)
        return whole ? plain.removeSubFolder(name) : plain.remove(name);
    QStringList kept;
    // Otherwise only recorded entries at or under prefix + name are looked at, and each kept one
    // is logged with its reason.
    const bool removed = removeRecorded(plain, kept, prefix, prefix + name);
    for (const QString& entry : kept)
        ORVLOG(LOGTYPE_WARN, QStringLiteral("Staging directory %1: %2 stays").arg(shownValue(m_folderPath), entry));
    // If anything still stands at name afterwards, the call fails. When nothing was reported kept,
    // name itself was never on the record, and that reason is logged.
    if (plain.entry(name).kind != CSafeFolder::MISSING) {
        if (kept.isEmpty())
            ORVLOG(LOGTYPE_WARN, QStringLiteral("Staging directory %1: %2 stays (%3)")
                                     .arg(shownValue(m_folderPath), prefix + name, keptBecause(UNRECORDED)));
        return false;
    }
    return removed;
}

QString CStagingRecord::recordPath(const QString& folderPath)
{
    // The record is named after the hash of the folder path, so each staging folder maps to one
    // file, <work>/staging_records/<64 hex>.jsonl.
    return workFolderPath() + QLatin1Char('/') + QString::fromLatin1(RECORDS_FOLDER) + QLatin1Char('/')
           + QString::fromLatin1(sha256Hex(QFile::encodeName(folderPath))) + QStringLiteral(".jsonl");
}

// Appends one line under the records lock and creates the record if it is missing; a false result,
// logged as an error, means the line is not on disk.
bool CStagingRecord::append(const Entry& entry)
{
    const CStagingRecord::LockedRecords records(true);
    const QByteArray name = QFile::encodeName(QFileInfo(recordPath(m_folderPath)).fileName());
    bool written = false;
    if (records.isReady()) {
        // O_EXCL is tried first so a new record is created with mode 0600; on EEXIST the existing
        // record is opened without O_CREAT. O_NOFOLLOW refuses a symbolic link at the name.
        int fd = ::openat(records.folder().descriptor(), name.constData(),
                          O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST)
            fd = ::openat(records.folder().descriptor(), name.constData(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            const std::string line = lineOf(entry);
            // The append counts only if the file is the agent's own singly-linked regular file,
            // the whole line was written, and fsync succeeded.
            written = isOwnRecord(fd)
                      && ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size())
                      && ::fsync(fd) == 0;
            // close always runs, and a failing close also fails the append.
            written = ::close(fd) == 0 && written;
        }
    }
    if (!written)
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("The record %1 of what the agent puts into %2 cannot be written: %3 is "
                                             "not made")
                                  .arg(recordPath(m_folderPath), m_folderPath,
                                       entry.path.isEmpty() ? m_folderPath : entry.path));
    return written;
}

// Called before the item is created, so a crash before made still leaves a line behind; such a
// line carries no identity and removes nothing.
bool CStagingRecord::willMake(const QString& relative, CSafeFolder::Kind kind)
{
    Entry entry;
    entry.path = relative;
    entry.kind = kind == CSafeFolder::FOLDER ? CSafeFolder::FOLDER : CSafeFolder::REGULAR_FILE;
    return append(entry);
}

// The result of append is not returned, so a failed confirmation is seen only in the log.
void CStagingRecord::made(const QString& relative, const CSafeFolder::Entry& found)
{
    Entry entry;
    entry.path = relative;
    entry.kind = found.kind == CSafeFolder::FOLDER ? CSafeFolder::FOLDER : CSafeFolder::REGULAR_FILE;
    // Only what was seen standing is confirmed: a line without an identity removes nothing.
    entry.made = found.kind == CSafeFolder::FOLDER || found.kind == CSafeFolder::REGULAR_FILE;
    entry.identity = found.identity;
    append(entry);
}

bool CStagingRecord::exists() const
{
    struct stat info;
    // lstat does not follow links, so a link at the record's name counts as present.
    return ::lstat(QFile::encodeName(recordPath(m_folderPath)).constData(), &info) == 0;
}

QList<CStagingRecord::Entry> CStagingRecord::entries() const
{
    const CStagingRecord::LockedRecords records(false);
    QList<Entry> entries;
    readLocked(records, entries);
    return entries;
}

bool CStagingRecord::readLocked(const CStagingRecord::LockedRecords& records, QList<Entry>& entries) const
{
    entries.clear();
    QByteArray text;
    if (!records.isReady()
        || !records.folder().readFile(QFileInfo(recordPath(m_folderPath)).fileName(), text, RECORD_LIMIT))
        // No record is an empty one; one that stands but cannot be read is no answer at all.
        return !exists();
    // A later line replaces an earlier one for the same path, so a "making" line followed by a
    // "made" line yields the made entry. The values come back in path order.
    QMap<QString, Entry> latest;
    for (const QByteArray& line : text.split('\n')) {
        Entry entry;
        if (readEntry(line, entry))
            latest.insert(entry.path, entry);
    }
    entries = latest.values();
    return true;
}

// Reads and parses the whole record under its own lock on every call.
bool CStagingRecord::find(const QString& relative, Entry& entry) const
{
    for (const Entry& candidate : entries()) {
        if (candidate.path == relative) {
            entry = candidate;
            return true;
        }
    }
    return false;
}

// Takes the lock itself, which is why removeRecorded calls rewriteLocked with the lock it already
// holds.
bool CStagingRecord::rewrite(const QList<Entry>& entries)
{
    const CStagingRecord::LockedRecords records(false);
    return rewriteLocked(records, entries);
}

bool CStagingRecord::rewriteLocked(const LockedRecords& records, const QList<Entry>& entries)
{
    // Without the lock, only an empty list counts as done, since there is nothing to write.
    if (!records.isReady())
        return entries.isEmpty();
    const QString name = QFileInfo(recordPath(m_folderPath)).fileName();
    // An empty list deletes the record instead of leaving an empty file.
    if (entries.isEmpty())
        return records.folder().remove(name);
    std::string text;
    for (const Entry& entry : entries)
        text += lineOf(entry);
    CFileReplacement replacement(records.folder(), name);
    // The result is true only if both the write and the commit with mode 0600 succeed.
    return replacement.write(text.data(), static_cast<qint64>(text.size())) && replacement.commit(0600);
}

bool CStagingRecord::removeRecorded(const CSafeFolder& folder, QStringList& kept, const QString& prefix,
                                    const QString& under)
{
    // One lock from the read to the record written anew: no line another process appends
    // meanwhile is lost.
    const CStagingRecord::LockedRecords records(false);
    QList<Entry> recorded;
    if (!readLocked(records, recorded)) {
        // Nothing is known to be the agent's: nothing goes, and the record stays for a person to
        // look at.
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("The record %1 of what ORV ZELT put into %2 cannot be read: nothing is "
                                             "removed from the folder. Put the record right, or remove by hand what "
                                             "ORV ZELT put there and then the record")
                                  .arg(recordPath(m_folderPath), m_folderPath));
        return false;
    }
    // Deepest first: a folder is looked at once what the agent put into it went.
    std::stable_sort(recorded.begin(), recorded.end(),
                     [](const Entry& a, const Entry& b) { return depthOf(a.path) > depthOf(b.path); });
    QList<Entry> left;
    bool removed = true;
    for (const Entry& entry : recorded) {
        // With under empty, every recorded path except the empty one is looked at. Otherwise only
        // under itself and paths below it are, so under "a/b" matches "a/b/c" but not "a/bc".
        const bool looked = under.isEmpty() ? !entry.path.isEmpty()
                                            : entry.path == under || entry.path.startsWith(under + QLatin1Char('/'));
        // Entries that are not looked at, or that lie outside prefix, carry over unchanged into
        // the rewritten record.
        if (!looked || !entry.path.startsWith(prefix)) {
            left << entry;
            continue;
        }
        // The path after prefix is split: the last part is the name to remove, and the earlier
        // parts are walked from folder one level at a time.
        QStringList parts = entry.path.mid(prefix.size()).split(QLatin1Char('/'));
        const QString name = parts.takeLast();
        CSafeFolder parent = folder.duplicate();
        for (const QString& part : parts) {
            // A missing level leaves parent closed, so the entry then reads as missing.
            if (parent.entry(part).kind == CSafeFolder::MISSING) {
                parent = CSafeFolder(QString(), false);
                break;
            }
            parent = CSafeFolder(parent, part);
        }
        const CSafeFolder::Entry found = parent.isOpen() ? parent.entry(name) : CSafeFolder::Entry();
        // Tells a path that really vanished apart from one whose first level still stands but
        // could not be walked through.
        if (!parent.isOpen() && !parts.isEmpty() && found.kind == CSafeFolder::MISSING
            && folder.entry(parts.first()).kind != CSafeFolder::MISSING) {
            // A folder on the way that cannot be opened (a link in its place) keeps the entry.
            kept << QStringLiteral("%1 (%2)").arg(entry.path, keptBecause(LINK));
            continue;
        }
        const bool holdsEntries =
            found.kind == CSafeFolder::FOLDER && !CSafeFolder(parent, name).allEntries().isEmpty();
        const Verdict verdict = removalVerdict(&entry, found, holdsEntries, ::geteuid());
        if (verdict == REMOVE) {
            const int flags = entry.kind == CSafeFolder::FOLDER ? AT_REMOVEDIR : 0;
            // ENOENT means the item vanished in the meantime and counts as removed; any other
            // failure keeps the entry on the record and fails the call.
            if (::unlinkat(parent.descriptor(), QFile::encodeName(name).constData(), flags) != 0 && errno != ENOENT) {
                removed = false;
                left << entry;
            }
        } else if (verdict != GONE) {
            kept << QStringLiteral("%1 (%2)").arg(entry.path, keptBecause(verdict));
            // What stands at the name now is not the agent's; only a folder of its own stays on.
            if (verdict == NOT_EMPTY)
                left << entry;
        }
    }
    // Sorting by path gives the rewritten record a fixed order.
    std::sort(left.begin(), left.end(), [](const Entry& a, const Entry& b) { return a.path < b.path; });
    // The record is rewritten even when a removal failed; the result is true only if both
    // succeeded.
    return rewriteLocked(records, left) && removed;
}
