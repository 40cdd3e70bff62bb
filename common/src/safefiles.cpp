/*
 * Gives the agent file and folder operations that do not pass through symbolic links: CSafeFolder
 * holds an open folder descriptor and does each lookup, read, copy and removal relative to it with
 * the *at calls and O_NOFOLLOW. Folders are reached one component at a time from the root, and
 * each one's owner and mode are checked before its child is opened. CFileReplacement writes a
 * hidden temporary beside a file and renames it into place on commit. The lock-file functions open
 * a lock file only when it is a regular file of the agent's user with one link, and move anything
 * else aside first. CPrivateFolder and CWorkingDirectoryGuard undo in their destructors what their
 * constructors set up.
 */
#include "safefiles.h"

#include "global.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

static const char kOrvLogSource[] = "../common/src/safefiles";

namespace {

QByteArray encoded(const QString& name)
{
    return QFile::encodeName(name);
}

// Writes every byte to the descriptor; false at the first write that fails or writes nothing.
bool writeAll(int fd, const char* data, qint64 size)
{
    // A short write moves data on and writes the rest. A write of zero bytes counts as failure, so
    // the loop cannot spin forever.
    while (size > 0) {
        const ssize_t written = ::write(fd, data, static_cast<size_t>(size));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= written;
    }
    return true;
}

// Copies what is left of `from` to `to`: in the kernel where the file systems allow it (no pass
// through the agent's memory), else by reading and writing.
bool copyContent(int from, int to)
{
    bool copiedAny = false;
    for (;;) {
        // Asks for up to 1 GiB per call; both file offsets move with each copy, and a return of 0
        // means the end of from.
        const ssize_t copied = ::copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
        if (copied > 0) {
            copiedAny = true;
            continue;
        }
        if (copied == 0)
            return true;
        if (errno == EINTR)
            continue;
        // These errors mean the kernel cannot copy between these two files. The read/write
        // fallback is taken only when nothing was copied yet; after a partial kernel copy the same
        // errors fail the copy.
        const bool unsupported = errno == ENOSYS || errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP;
        if (!unsupported || copiedAny)
            return false;
        break;
    }
    QByteArray buffer(256 * 1024, Qt::Uninitialized);
    for (;;) {
        const ssize_t got = ::read(from, buffer.data(), static_cast<size_t>(buffer.size()));
        if (got < 0 && errno == EINTR)
            continue;
        // Zero is the end of the file and counts as success; a negative value is a read error.
        if (got <= 0)
            return got == 0;
        if (!writeAll(to, buffer.constData(), got))
            return false;
    }
}

// The folders and files that root and the process's user may hand each other.
bool isTrustedOwner(uid_t owner)
{
    // Root, or the effective user of this process.
    return owner == 0 || owner == ::geteuid();
}

bool isWritableByOthers(mode_t mode)
{
    return (mode & (S_IWGRP | S_IWOTH)) != 0;
}

// Why the open folder `fd`, shown as `shown`, may not lie on the way to a private folder; empty
// when it may.
QString wayFault(int fd, const QString& shown)
{
    struct stat info;
    if (::fstat(fd, &info) != 0)
        return QStringLiteral("the folder %1 on its way cannot be examined").arg(shown);
    if (!isTrustedOwner(info.st_uid))
        return QStringLiteral("the folder %1 on its way belongs to user %2").arg(shown).arg(info.st_uid);
    // A folder that others may write into is still allowed on the way when it has the sticky bit,
    // as /tmp has, because then only an entry's owner can rename or remove that entry.
    if (isWritableByOthers(info.st_mode) && (info.st_mode & S_ISVTX) == 0)
        return QStringLiteral("others may write into the folder %1 on its way").arg(shown);
    return QString();
}

// Why the open folder `fd` may not be a private folder itself; empty when it may.
QString ownFault(int fd)
{
    struct stat info;
    if (::fstat(fd, &info) != 0)
        return QStringLiteral("it cannot be examined");
    // Stricter than the way: the folder itself must belong to the effective user, root is not
    // enough, and no sticky bit excuses group or other write access.
    if (info.st_uid != ::geteuid())
        return QStringLiteral("it belongs to user %1").arg(info.st_uid);
    if (isWritableByOthers(info.st_mode))
        return QStringLiteral("others may write into it");
    return QString();
}

bool mayMake(CSafeFolder::MakeMissing make, bool last)
{
    // MAKE_FOLDER makes only the last component, MAKE_FOLDER_AND_PARENTS any missing one. With
    // MAKE_FOLDER, a missing b in /a/b/c ends the walk as MISSING.
    return make == CSafeFolder::MAKE_FOLDER_AND_PARENTS || (make == CSafeFolder::MAKE_FOLDER && last);
}

// Why `name` in the folder `fd` could not be opened as a folder, from the failure's `error`: no
// folder there (nothing, or a file) is MISSING, a link or any other failure REFUSED.
CSafeFolder::Walk::Outcome openFault(int fd, const QByteArray& name, int error, const QString& shown, QString& reason)
{
    struct stat info;
    // The entry is examined without following it, so a link is named as a link even though the
    // failed open reported ELOOP or ENOTDIR.
    const bool examined = ::fstatat(fd, name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0;
    if (examined && S_ISLNK(info.st_mode)) {
        reason = QStringLiteral("%1 is a symbolic link").arg(shown);
        return CSafeFolder::Walk::REFUSED;
    }
    if (error == ENOENT || error == ENOTDIR) {
        reason = error == ENOENT ? QStringLiteral("%1 does not exist").arg(shown)
                                 : QStringLiteral("%1 is no folder").arg(shown);
        return CSafeFolder::Walk::MISSING;
    }
    reason = QStringLiteral("%1 cannot be opened: %2").arg(shown, QString::fromLocal8Bit(std::strerror(error)));
    return CSafeFolder::Walk::REFUSED;
}

}  // namespace

// With followLink false, O_NOFOLLOW leaves the folder closed when its last component is a link;
// earlier components are followed either way.
CSafeFolder::CSafeFolder(const QString& path, bool followLink)
    : m_path(path),
      m_fd(::open(encoded(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW)))
{
}

CSafeFolder CSafeFolder::fixedSystemFolder(const QString& fixedFolder)
{
    CSafeFolder folder;
    folder.m_path = CGlobal::systemPath(fixedFolder);
    // The first component goes through CGlobal::systemPath and may be reached through a link;
    // every later one is opened with O_NOFOLLOW.
    const QStringList parts = fixedFolder.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // For "/" or an empty path the folder is returned as it was default-made, with only its path
    // set.
    if (parts.isEmpty())
        return folder;
    int fd = ::open(encoded(CGlobal::systemPath(QLatin1Char('/') + parts.first())).constData(),
                    O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Each step closes the descriptor before it. A failed step leaves fd at -1, which ends the
    // loop and is stored as it is.
    for (int i = 1; i < parts.size() && fd >= 0; ++i) {
        const int next = ::openat(fd, encoded(parts.at(i)).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(fd);
        fd = next;
    }
    folder.m_fd = fd;
    return folder;
}

// A closed parent gives a closed child without any system call. The name is one component, opened
// without following a link.
CSafeFolder::CSafeFolder(const CSafeFolder& parent, const QString& name)
    : m_path(parent.m_path + QLatin1Char('/') + name),
      m_fd(parent.m_fd < 0
               ? -1
               : ::openat(parent.m_fd, encoded(name).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC))
{
}

CSafeFolder CSafeFolder::madeSubFolder(const CSafeFolder& parent, const QString& name)
{
    // kind() also reports MISSING for a closed parent, so the parent's descriptor is checked
    // first. mkdirat runs only when nothing stands under the name.
    const bool made = parent.m_fd >= 0 && parent.kind(name) == MISSING
                      && ::mkdirat(parent.m_fd, encoded(name).constData(), 0755) == 0;
    CSafeFolder folder(parent, name);
    // The mode given at creation is narrowed by the umask only; this makes it exact.
    if (made && folder.isOpen())
        ::fchmod(folder.m_fd, 0755);
    // A folder that stood there is taken only as the process's own: another user's could be
    // changed under what the process puts into it.
    Walk walk;
    // A folder that already stood there, or that another process made between kind() and mkdirat,
    // stays open only when takeIfOwn accepts it: owned by the effective user and not writable by
    // others. The reason in the local Walk is dropped.
    if (!made && folder.isOpen()) {
        const int fd = folder.m_fd;
        folder.m_fd = -1;
        folder.takeIfOwn(fd, walk);
    }
    return folder;
}

CSafeFolder CSafeFolder::privateFolder(const QString& path, MakeMissing make, Walk& walk)
{
    // Every folder on the way must pass wayFault; the target itself must pass ownFault.
    return walkTo(path, make, walk, ownFault);
}

CSafeFolder CSafeFolder::wayFolder(const QString& path, Walk& walk)
{
    // The target itself needs only to pass the way rules: root or the effective user as owner, and
    // writable by others only with the sticky bit.
    return walkTo(path, MAKE_NOTHING, walk, [](int fd) { return wayFault(fd, QStringLiteral("itself")); });
}

CSafeFolder CSafeFolder::walkTo(const QString& path, MakeMissing make, Walk& walk, QString (*lastFault)(int))
{
    // Reset first, so an early return reports no outcome, made flag or reason left over from an
    // earlier walk.
    walk = Walk();
    CSafeFolder folder;
    folder.m_path = path;
    if (!path.startsWith(QLatin1Char('/'))) {
        walk.reason = QStringLiteral("it is no absolute path");
        return folder;
    }
    // cleanPath removes "." and doubled slashes and resolves ".." in the text, so "/a/../b" walks
    // to /b without looking up a.
    const QStringList parts = QDir::cleanPath(path).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    int fd = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    QString reached = QStringLiteral("/");
    for (int i = 0; i < parts.size() && fd >= 0; ++i) {
        // Each folder is checked before its child is opened. For /a/b, "/" and /a are checked as
        // way folders, and /a/b by lastFault after the loop.
        walk.reason = wayFault(fd, reached);
        if (!walk.reason.isEmpty()) {
            ::close(fd);
            return folder;
        }
        const bool last = i == parts.size() - 1;
        const QByteArray name = encoded(parts.at(i));
        reached = (reached == QLatin1String("/") ? reached : reached + QLatin1Char('/')) + parts.at(i);
        int next = ::openat(fd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        bool made = false;
        // Only a missing entry (ENOENT) may be made. A file or link under the name fails below
        // with a reason.
        if (next < 0 && errno == ENOENT && mayMake(make, last)) {
            made = ::mkdirat(fd, name.constData(), 0755) == 0;
            // EEXIST means another process made the folder between the openat and the mkdirat; the
            // open is then simply tried again.
            if (!made && errno != EEXIST) {
                walk.outcome = Walk::NOT_MADE;
                walk.reason =
                    QStringLiteral("%1 cannot be made: %2").arg(reached, QString::fromLocal8Bit(std::strerror(errno)));
                ::close(fd);
                return folder;
            }
            next = ::openat(fd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (next < 0) {
            walk.outcome = openFault(fd, name, errno, reached, walk.reason);
            // Something else than a folder stands where one was to be made.
            if (walk.outcome == Walk::MISSING && mayMake(make, last))
                walk.outcome = Walk::NOT_MADE;
            ::close(fd);
            return folder;
        }
        // The mode given at creation is narrowed by the umask only; this makes it exact.
        if (made)
            ::fchmod(next, 0755);
        // Set on every step, so after the loop it tells only whether the last folder was made;
        // parents made on the way leave it false.
        walk.made = made && last;
        ::close(fd);
        fd = next;
    }
    // Every failing step returns inside the loop, so fd is negative here only when the root itself
    // could not be opened.
    if (fd < 0) {
        walk.reason = QStringLiteral("it cannot be opened");
        return folder;
    }
    // For the path "/" the loop never runs and the root goes straight to lastFault.
    walk.reason = lastFault(fd);
    if (!walk.reason.isEmpty()) {
        ::close(fd);
        return folder;
    }
    walk.outcome = Walk::OPENED;
    folder.m_fd = fd;
    return folder;
}

void CSafeFolder::takeIfOwn(int fd, Walk& walk)
{
    // fd belongs to this method either way: it is closed on refusal and kept on success.
    walk.reason = ownFault(fd);
    if (!walk.reason.isEmpty()) {
        ::close(fd);
        return;
    }
    walk.outcome = Walk::OPENED;
    m_fd = fd;
}

CSafeFolder CSafeFolder::privateSubFolder(const CSafeFolder& parent, const QString& name, Walk& walk)
{
    walk = Walk();
    CSafeFolder folder;
    folder.m_path = parent.m_path + QLatin1Char('/') + name;
    if (parent.m_fd < 0) {
        walk.reason = QStringLiteral("the folder %1 is not open").arg(parent.m_path);
        return folder;
    }
    const QByteArray encodedName = encoded(name);
    // Only one component, opened without following a link.
    const int fd = ::openat(parent.m_fd, encodedName.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        walk.outcome = openFault(parent.m_fd, encodedName, error, folder.m_path, walk.reason);
        return folder;
    }
    folder.takeIfOwn(fd, walk);
    return folder;
}

// m_path is copied, and other's descriptor becomes -1, so only one destructor closes it.
CSafeFolder::CSafeFolder(CSafeFolder&& other) noexcept : m_path(other.m_path), m_fd(other.m_fd)
{
    other.m_fd = -1;
}

CSafeFolder& CSafeFolder::operator=(CSafeFolder&& other) noexcept
{
    // Moving into itself would otherwise close the descriptor it is about to keep.
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_path = other.m_path;
        m_fd = other.m_fd;
        other.m_fd = -1;
    }
    return *this;
}

CSafeFolder::~CSafeFolder()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

CSafeFolder CSafeFolder::duplicate() const
{
    CSafeFolder copy;
    copy.m_path = m_path;
    // F_DUPFD_CLOEXEC gives an independent descriptor with close-on-exec set; each copy closes its
    // own.
    copy.m_fd = m_fd >= 0 ? ::fcntl(m_fd, F_DUPFD_CLOEXEC, 0) : -1;
    return copy;
}

QString CSafeFolder::descriptorPath() const
{
    // The process's own number, not "self": a child that resolves the path sees its parent's
    // descriptor whether or not it has closed its copy.
    return m_fd < 0 ? QString() : QStringLiteral("/proc/%1/fd/%2").arg(::getpid()).arg(m_fd);
}

CSafeFolder::Kind CSafeFolder::kind(const QString& name) const
{
    struct stat info;
    // A closed folder and a failed lookup both read as MISSING.
    if (m_fd < 0 || ::fstatat(m_fd, encoded(name).constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return MISSING;
    if (S_ISLNK(info.st_mode))
        return SYMBOLIC_LINK;
    if (S_ISDIR(info.st_mode))
        return FOLDER;
    return S_ISREG(info.st_mode) ? REGULAR_FILE : OTHER;
}

QStringList CSafeFolder::entries(const QStringList& filters) const
{
    // An empty filter list falls back to entries() without an argument.
    if (filters.isEmpty())
        return entries();
    QList<QRegularExpression> patterns;
    // Each wildcard, such as "*.log", becomes an anchored, case-insensitive expression. A name
    // matching any pattern is kept once.
    for (const QString& filter : filters)
        patterns << QRegularExpression(QRegularExpression::wildcardToRegularExpression(filter),
                                       QRegularExpression::CaseInsensitiveOption);
    QStringList names;
    for (const QString& name : entries()) {
        for (const QRegularExpression& pattern : patterns) {
            if (pattern.match(name).hasMatch()) {
                names << name;
                break;
            }
        }
    }
    return names;
}

QStringList CSafeFolder::allEntries() const
{
    QStringList names;
    // fdopendir takes over the descriptor it is given and closedir closes it, so it gets a
    // duplicate and m_fd stays open.
    const int fd = m_fd >= 0 ? ::dup(m_fd) : -1;
    DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!dir) {
        if (fd >= 0)
            ::close(fd);
        return names;
    }
    ::rewinddir(dir);
    // The duplicate shares its read position with m_fd, so without the rewind a listing made
    // earlier could leave this one starting at the end.
    while (const dirent* entry = ::readdir(dir)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (name != QLatin1String(".") && name != QLatin1String(".."))
            names << name;
    }
    ::closedir(dir);
    // Case-insensitive order: "b", "A", "c" come out as A, b, c.
    std::sort(names.begin(), names.end(),
              [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    return names;
}

QStringList CSafeFolder::entries(const QString& filter) const
{
    const QRegularExpression pattern(QRegularExpression::wildcardToRegularExpression(filter),
                                     QRegularExpression::CaseInsensitiveOption);
    QStringList names;
    for (const QString& name : allEntries()) {
        // Unlike allEntries, names starting with '.' are dropped here.
        if (!name.startsWith(QLatin1Char('.')) && pattern.match(name).hasMatch())
            names << name;
    }
    return names;
}

bool CSafeFolder::isPrivate() const
{
    struct stat info;
    return m_fd >= 0 && ::fstat(m_fd, &info) == 0 && isTrustedOwner(info.st_uid) && !isWritableByOthers(info.st_mode);
}

bool CSafeFolder::isOwnFile(const QString& name) const
{
    struct stat info;
    return m_fd >= 0 && ::fstatat(m_fd, encoded(name).constData(), &info, AT_SYMLINK_NOFOLLOW) == 0
           && S_ISREG(info.st_mode) && info.st_uid == ::geteuid();
}

namespace {
CSafeFolder::Identity identityOf(const struct statx& info)
{
    CSafeFolder::Identity identity;
    // Major and minor are packed into one value with the major in the high 32 bits: 8:1 gives
    // 0x800000001.
    identity.device = (static_cast<quint64>(info.stx_dev_major) << 32) | info.stx_dev_minor;
    identity.inode = info.stx_ino;
    // The birth time is filled in only when the file system reports it; otherwise those fields
    // stay as the Identity was made.
    if (info.stx_mask & STATX_BTIME) {
        identity.bornSeconds = info.stx_btime.tv_sec;
        identity.bornNanoseconds = info.stx_btime.tv_nsec;
    }
    return identity;
}
}  // namespace

bool CSafeFolder::identity(Identity& identity) const
{
    struct statx info;
    // AT_EMPTY_PATH with "" examines the open folder itself.
    if (m_fd < 0 || ::statx(m_fd, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &info) != 0)
        return false;
    identity = identityOf(info);
    return true;
}

namespace {

CSafeFolder::Entry entryAt(int folder, const QByteArray& name)
{
    CSafeFolder::Entry entry;
    struct statx info;
    // Any failure gives the Entry as it was default-made.
    if (folder < 0
        || ::statx(folder, name.constData(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_UID | STATX_INO | STATX_BTIME,
                   &info)
               != 0)
        return entry;
    entry.kind = S_ISREG(info.stx_mode)   ? CSafeFolder::REGULAR_FILE
                 : S_ISDIR(info.stx_mode) ? CSafeFolder::FOLDER
                 : S_ISLNK(info.stx_mode) ? CSafeFolder::SYMBOLIC_LINK
                                          : CSafeFolder::OTHER;
    entry.owner = info.stx_uid;
    entry.identity = identityOf(info);
    return entry;
}
}  // namespace

CSafeFolder::Entry CSafeFolder::entry(const QString& name) const
{
    return entryAt(m_fd, encoded(name));
}

int CSafeFolder::openFile(const QString& relativePath) const
{
    // The last part is the file and every other part a folder opened without following a link:
    // "a/b/f" opens a, then b, then f. An empty part, as in "a//f", names no folder and fails.
    QStringList parts = relativePath.split(QLatin1Char('/'));
    const QString file = parts.takeLast();
    // Duplicated because the loop closes each folder after opening the next.
    int folder = m_fd >= 0 ? ::dup(m_fd) : -1;
    for (const QString& part : parts) {
        if (folder < 0)
            return -1;
        const int next = ::openat(folder, encoded(part).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(folder);
        folder = next;
    }
    // A trailing slash leaves an empty file name, which is refused.
    if (folder < 0 || file.isEmpty()) {
        if (folder >= 0)
            ::close(folder);
        return -1;
    }
    // Non-blocking: a fifo under the name must not stall the process (it is refused below).
    const int fd =
        ::openat(folder, encoded(file).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    ::close(folder);
    struct stat info;
    // Only a regular file is returned; a fifo, device or folder under the name is closed and
    // refused.
    if (fd >= 0 && (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool CSafeFolder::holdsFile(const QString& relativePath) const
{
    const int fd = openFile(relativePath);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

bool CSafeFolder::readFile(const QString& relativePath, QByteArray& content, qint64 limit) const
{
    const int fd = openFile(relativePath);
    if (fd < 0)
        return false;
    QByteArray read;
    QByteArray buffer(64 * 1024, Qt::Uninitialized);
    bool ok = true;
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), static_cast<size_t>(buffer.size()));
        if (got < 0 && errno == EINTR)
            continue;
        // limit counts the whole content. With limit 10, a file of 10 bytes is read, one of 11
        // fails, and content is left untouched.
        if (got < 0 || read.size() + got > limit) {
            ok = false;
            break;
        }
        if (got == 0)
            break;
        read.append(buffer.constData(), static_cast<int>(got));
    }
    ::close(fd);
    if (ok)
        content = read;
    return ok;
}

CSafeFolder::Outcome CSafeFolder::copy(const QString& name, const QString& destination, bool overwrite,
                                       bool makeExecutable) const
{
    CopyRule rule;
    rule.makeExecutable = makeExecutable;
    // The destination's folder is the caller's choice and may be reached through a link; the
    // file itself is made afresh in it.
    const QFileInfo target(destination);
    // The destination's folder is opened following links, as the caller names it; only the file
    // name inside it is created without following.
    const int folder = ::open(encoded(target.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return FAILED;
    const Outcome outcome = copyTo(name, folder, encoded(target.fileName()), overwrite, rule);
    ::close(folder);
    return outcome;
}

CSafeFolder::Outcome CSafeFolder::copyOwnedTail(const QString& name, const QString& destination, bool overwrite,
                                                bool makeExecutable, qint64 limit, bool& cut) const
{
    cut = false;
    CopyRule rule;
    rule.makeExecutable = makeExecutable;
    // The source must belong to root or the effective user, and at most its last limit bytes are
    // copied.
    rule.ownedOnly = true;
    rule.limit = limit;
    rule.cut = &cut;
    const QFileInfo target(destination);
    const int folder = ::open(encoded(target.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return FAILED;
    const Outcome outcome = copyTo(name, folder, encoded(target.fileName()), overwrite, rule);
    ::close(folder);
    return outcome;
}

CSafeFolder::Outcome CSafeFolder::copyInto(const QString& name, const CSafeFolder& target, bool overwrite,
                                           bool makeExecutable, bool ownerOnly) const
{
    CopyRule rule;
    rule.makeExecutable = makeExecutable;
    rule.ownerOnlyCopy = ownerOnly;
    // The copy keeps the source's name in the target folder.
    return copyTo(name, target.m_fd, encoded(name), overwrite, rule);
}

CSafeFolder::Outcome CSafeFolder::copyTo(const QString& name, int targetFd, const QByteArray& targetName,
                                         bool overwrite, const CopyRule& rule) const
{
    if (m_fd < 0)
        return FAILED;
    // Non-blocking: a fifo under the name must not stall the agent (it is refused below).
    const int fd = ::openat(m_fd, encoded(name).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    // With O_NOFOLLOW, ELOOP means the name is a link, which is reported as LINK.
    if (fd < 0)
        return errno == ELOOP ? LINK : FAILED;
    struct stat info;
    if (targetFd < 0 || targetName.isEmpty() || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)
        || (rule.ownedOnly && !isTrustedOwner(info.st_uid))) {
        ::close(fd);
        return FAILED;
    }
    // With limit 100 and a 250-byte source, longer is true and reading starts at offset 150, so
    // the last 100 bytes are copied. A negative limit copies everything.
    const bool longer = rule.limit >= 0 && info.st_size > rule.limit;
    if (rule.cut)
        *rule.cut = longer;
    if (longer && ::lseek(fd, info.st_size - rule.limit, SEEK_SET) < 0) {
        ::close(fd);
        return FAILED;
    }
    // Without overwrite, an existing target makes the copy fail. With it, the old entry, a link
    // included, is unlinked and never followed.
    if (overwrite)
        ::unlinkat(targetFd, targetName.constData(), 0);
    // Created afresh: an existing destination, a link there included, makes the copy fail.
    const int out =
        ::openat(targetFd, targetName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    bool ok = out >= 0;
    if (ok) {
        ok = copyContent(fd, out);
        // Nobody but the copy's owner may change what the process copied (an image's mode bits
        // are covered by no signature).
        const mode_t mode =
            rule.ownerOnlyCopy ? S_IRUSR | S_IWUSR : (info.st_mode & 0755) | (rule.makeExecutable ? S_IXUSR : 0);
        // The mode is 0600 for an owner-only copy; otherwise it is the source's bits within 0755,
        // plus owner execute on request, so 0644 stays 0644 or becomes 0744. fchmod and close run
        // even after a failed copy.
        ok = ::fchmod(out, mode) == 0 && ok;
        ok = ::close(out) == 0 && ok;
        // A failed or partial copy is not left behind.
        if (!ok)
            ::unlinkat(targetFd, targetName.constData(), 0);
    }
    ::close(fd);
    return ok ? COPIED : FAILED;
}

bool CSafeFolder::remove(const QString& name) const
{
    if (m_fd < 0)
        return false;
    // A name that is already gone counts as removed.
    return ::unlinkat(m_fd, encoded(name).constData(), 0) == 0 || errno == ENOENT;
}

int CSafeFolder::createFile(const QString& name, mode_t mode) const
{
    if (m_fd < 0)
        return -1;
    // Only a regular file or a link is removed first. A folder or other entry under the name stays
    // and makes the exclusive open fail.
    const Kind previous = kind(name);
    if ((previous == REGULAR_FILE || previous == SYMBOLIC_LINK) && !remove(name))
        return -1;
    return ::openat(m_fd, encoded(name).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
}

bool CSafeFolder::removeSubFolder(const QString& name) const
{
    // Opened without following, so a link under the name is never descended into.
    const CSafeFolder sub(*this, name);
    if (!sub.isOpen()) {
        // Swapped for a link or a file meanwhile: that goes as it is; a folder that cannot be
        // opened stays (a failure).
        return kind(name) != FOLDER && remove(name);
    }
    // Below the top nothing is kept: a hidden entry would keep its folder and fail every clear.
    if (!sub.removeEntries(true))
        return false;
    // A folder removed meanwhile by someone else counts as removed.
    return ::unlinkat(m_fd, encoded(name).constData(), AT_REMOVEDIR) == 0 || errno == ENOENT;
}

bool CSafeFolder::removeEmptySubFolder(const QString& name, const CSafeFolder& folder) const
{
    struct stat there;
    struct stat held;
    const QByteArray encodedName = encoded(name);
    // The name must still lead to the very folder held, with the same device and inode, so a
    // different folder put under that name is not removed. AT_REMOVEDIR also fails unless the
    // folder is empty.
    if (m_fd < 0 || folder.m_fd < 0 || ::fstatat(m_fd, encodedName.constData(), &there, AT_SYMLINK_NOFOLLOW) != 0
        || !S_ISDIR(there.st_mode) || ::fstat(folder.m_fd, &held) != 0 || there.st_dev != held.st_dev
        || there.st_ino != held.st_ino)
        return false;
    return ::unlinkat(m_fd, encodedName.constData(), AT_REMOVEDIR) == 0;
}

bool CSafeFolder::removeContents() const
{
    return removeEntries(false);
}

bool CSafeFolder::removeAllEntries() const
{
    return removeEntries(true);
}

bool CSafeFolder::removeEntries(bool hiddenToo) const
{
    if (m_fd < 0)
        return false;
    // hiddenToo lists entries starting with '.' as well; otherwise only the visible entries are
    // removed.
    const QStringList names = hiddenToo ? allEntries() : entries();
    // Two passes: everything but folders first, then the folders. kind() is asked again in each
    // pass, so an entry gone meanwhile is skipped and one swapped between passes is handled as
    // what it now is.
    for (const QString& name : names) {
        const Kind found = kind(name);
        if (found != FOLDER && found != MISSING && !remove(name))
            return false;
    }
    for (const QString& name : names) {
        const Kind found = kind(name);
        if (found == MISSING)
            continue;
        if (found == FOLDER ? !removeSubFolder(name) : !remove(name))
            return false;
    }
    return true;
}

// The file's folder is opened following links, as the caller names it; the temporary and the
// rename stay inside that folder.
CFileReplacement::CFileReplacement(const QString& path)
    : m_folder(::open(encoded(QFileInfo(path).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
      m_name(encoded(QFileInfo(path).fileName()))
{
    pr_open();
}

// The folder's descriptor is duplicated, so the replacement keeps working after the CSafeFolder is
// gone.
CFileReplacement::CFileReplacement(const CSafeFolder& folder, const QString& name)
    : m_folder(folder.descriptor() >= 0 ? ::fcntl(folder.descriptor(), F_DUPFD_CLOEXEC, 0) : -1), m_name(encoded(name))
{
    pr_open();
}

void CFileReplacement::pr_open()
{
    if (m_folder < 0 || m_name.isEmpty())
        return;
    // A hidden name beside the file, so that folder listings of visible entries never see it; made
    // afresh in the open folder, never through a link.
    const QByteArray letters = QByteArrayLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789");
    // Up to 100 random six-character suffixes are tried. Only EEXIST leads to another try; success
    // or any other error ends the loop, and then m_fd tells which. "data.json" gets a name such as
    // ".data.json.X3k9Qa".
    for (int attempt = 0; attempt < 100; ++attempt) {
        QByteArray suffix;
        for (int i = 0; i < 6; ++i)
            suffix += letters.at(static_cast<int>(QRandomGenerator::system()->bounded(letters.size())));
        m_temporary = '.' + m_name + '.' + suffix;
        m_fd = ::openat(m_folder, m_temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (m_fd >= 0 || errno != EEXIST)
            return;
    }
}

CFileReplacement::~CFileReplacement()
{
    // A replacement that was never committed removes its temporary.
    if (m_fd >= 0) {
        ::close(m_fd);
        ::unlinkat(m_folder, m_temporary.constData(), 0);
    }
    if (m_folder >= 0)
        ::close(m_folder);
}

bool CFileReplacement::write(const char* data, qint64 size)
{
    // After the first failure nothing more is written, and every later call returns false.
    if (!m_failed && !writeAll(m_fd, data, size))
        m_failed = true;
    return isOpen() && !m_failed;
}

bool CFileReplacement::commit(mode_t mode)
{
    if (!isOpen() || m_failed)
        return false;
    // fsync runs before the rename, so the new content is on disk before the name points to it.
    const bool written = ::fsync(m_fd) == 0 && ::fchmod(m_fd, mode) == 0;
    const bool closed = ::close(m_fd) == 0;
    m_fd = -1;
    // On any failure the temporary is removed and the old file stays in place.
    if (!written || !closed || ::renameat(m_folder, m_temporary.constData(), m_folder, m_name.constData()) != 0) {
        ::unlinkat(m_folder, m_temporary.constData(), 0);
        return false;
    }
    // The rename itself reaches the disk with the folder.
    ::fsync(m_folder);
    return true;
}

bool writeNewPrivateFile(const QString& path, const QByteArray& content)
{
    const QByteArray name = encoded(path);
    // O_EXCL with O_NOFOLLOW: the file must not exist yet, and a link under the name fails the
    // open.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd == -1)
        return false;
    // The mode given at creation is narrowed by the umask only; this makes it exact.
    bool ok = ::fchmod(fd, 0600) == 0 && writeAll(fd, content.constData(), content.size());
    ok = ::close(fd) == 0 && ok;
    // A half-written file is removed.
    if (!ok)
        ::unlink(name.constData());
    return ok;
}

bool removeTreeNoFollow(const QString& path)
{
    const QFileInfo info(path);
    // The parent is reached following links; the last component is examined and removed without
    // following.
    const CSafeFolder parent(info.absolutePath());
    if (!parent.isOpen())
        return false;
    const QString name = info.fileName();
    return parent.kind(name) == CSafeFolder::FOLDER ? parent.removeSubFolder(name) : parent.remove(name);
}

namespace {
// Tries at making the lock file the agent's own.
const int LOCK_FILE_ATTEMPTS = 5;

bool isOwnLockFile(const struct stat& st)
{
    // Exactly one link: a second hard link would let the same file be reached under another name.
    return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0
           && st.st_nlink == 1;
}

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Moves what stands at the lock file's path aside, under a new name beside it, and removes it there
// without following a link: a folder with all it holds, anything else as it is. Once moved, nobody
// can put it back under the lock file's name while it is being removed.
void clearAway(const QByteArray& path)
{
    // A fresh UUID per call gives a name beside the lock file that nothing else is expected to
    // use.
    const QByteArray aside = path + ".aside-" + CGlobal::generateUUID().toLatin1();
    // RENAME_NOREPLACE refuses to overwrite the aside name. If nothing is moved, the exclusive
    // create that follows fails and the next attempt looks again.
    if (::renameat2(AT_FDCWD, path.constData(), AT_FDCWD, aside.constData(), RENAME_NOREPLACE) != 0)
        return;
    if (!removeTreeNoFollow(QFile::decodeName(aside)))
        ORVLOG(
            LOGTYPE_WARN,
            QStringLiteral("Unable to remove %1, which stood in place of the lock file").arg(QFile::decodeName(aside)));
}

// The agent's own lock file at `path` as `atPath` shows it, opened; -1 when it changed between the
// look and the open.
int openSeenLockFile(const QByteArray& path, const struct stat& atPath, int flags)
{
    const int fd = ::open(path.constData(), flags | O_NOFOLLOW | O_CLOEXEC);
    struct stat opened;
    // The opened file must be the one lstat saw, by device and inode, and must still qualify at
    // that point.
    if (fd != -1 && ::fstat(fd, &opened) == 0 && sameFile(opened, atPath) && isOwnLockFile(opened))
        return fd;
    if (fd != -1)
        ::close(fd);
    return -1;
}
}  // namespace

int openOwnLockFile(const QString& path)
{
    const QByteArray name = encoded(path);
    // Each attempt looks, opens or clears away, then creates; a race with another creator only
    // costs an attempt.
    for (int attempt = 0; attempt < LOCK_FILE_ATTEMPTS; ++attempt) {
        struct stat atPath;
        if (::lstat(name.constData(), &atPath) == 0) {
            if (isOwnLockFile(atPath)) {
                const int fd = openSeenLockFile(name, atPath, O_RDWR);
                if (fd != -1)
                    return fd;
                continue;  // changed between the look and the open: look again
            }
            // Anything else under the name, such as another user's file, a folder, a link or a
            // file with more links, is moved aside before the create.
            clearAway(name);
        }
        const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd != -1) {
            // The mode given at creation is narrowed by the umask only; fchmod makes it exactly
            // 0600.
            if (::fchmod(fd, 0600) == 0)
                return fd;
            ::close(fd);
        }
        // Another agent process may have made it meanwhile: look again.
    }
    return -1;
}

int openExistingLockFile(const QString& path)
{
    const QByteArray name = encoded(path);
    struct stat atPath;
    // Never creates or clears anything: a missing or foreign lock file gives -1.
    if (::lstat(name.constData(), &atPath) != 0 || !isOwnLockFile(atPath))
        return -1;
    return openSeenLockFile(name, atPath, O_RDONLY);
}

bool isOwnLockFileAt(int fd, const QString& path)
{
    struct stat opened;
    struct stat atPath;
    // True only while the path still leads to the very file that fd holds and that file still
    // qualifies; a lock file replaced or removed gives false.
    return ::fstat(fd, &opened) == 0 && ::lstat(encoded(path).constData(), &atPath) == 0 && sameFile(opened, atPath)
           && isOwnLockFile(atPath);
}

CPrivateFolder::CPrivateFolder(const QString& parent, const QString& prefix)
{
    // mkdtemp replaces the six X with random characters and creates the folder with mode 0700.
    QByteArray name = encoded(parent + QLatin1Char('/') + prefix + QStringLiteral("XXXXXX"));
    // On failure m_path stays empty.
    if (::mkdtemp(name.data()))
        m_path = QFile::decodeName(name);
}

CPrivateFolder::~CPrivateFolder()
{
    if (isOpen())
        removeTreeNoFollow(m_path);
}

// The descriptor returns to the same folder even if it was renamed; the path is the fallback when
// the open or fchdir fails.
CWorkingDirectoryGuard::CWorkingDirectoryGuard()
    : m_fd(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)), m_path(QDir::currentPath())
{
}

CWorkingDirectoryGuard::~CWorkingDirectoryGuard()
{
    if (m_fd >= 0) {
        if (::fchdir(m_fd) != 0)
            QDir::setCurrent(m_path);
        ::close(m_fd);
    } else {
        QDir::setCurrent(m_path);
    }
}

bool inPrivateFolder(const QString& path)
{
    return CSafeFolder(QFileInfo(path).absolutePath()).isPrivate();
}

int flockRetried(int fd, int operation)
{
    int rc;
    do {
        // Retried only on EINTR; any other failure returns -1 with errno set.
        rc = ::flock(fd, operation);
    } while (rc == -1 && errno == EINTR);
    return rc;
}
