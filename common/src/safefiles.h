#ifndef ORVZELT_SAFEFILES_H
#define ORVZELT_SAFEFILES_H

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <sys/types.h>

// The agent's no-follow file helpers. The agent runs as root and works in folders that a
// controller setting names (the staging directory) or that everyone can write ("/tmp"): there a
// symbolic link swapped in for a file or folder must never make it read, change or delete a file
// elsewhere. So a folder is worked on through an open descriptor, and its entries are examined,
// opened, created and removed relative to that descriptor without following links.
//
// One CSafeFolder holds one open folder. Nothing here changes a file's permissions through a
// path, and nothing makes a file more permissive than it was.
class CSafeFolder
{
public:
    enum Kind { MISSING, REGULAR_FILE, FOLDER, SYMBOLIC_LINK, OTHER };
    enum Outcome { COPIED, FAILED, LINK };
    // Which missing folders privateFolder makes.
    enum MakeMissing { MAKE_NOTHING, MAKE_FOLDER, MAKE_FOLDER_AND_PARENTS };
    // What privateFolder found on its way.
    struct Walk {
        enum Outcome { OPENED, MISSING, REFUSED, NOT_MADE };
        Outcome outcome = REFUSED;
        QString reason;     // why the folder was refused, is missing or was not made
        bool made = false;  // the folder itself was made by this walk
    };

    // The folder at `path` as the caller names it. With `followLink` a link there is followed
    // (the caller chose it, as a staging folder on another disk may be); without, a link at the
    // last component is not opened.
    explicit CSafeFolder(const QString& path, bool followLink = true);
    // A fixed system folder: its first component is taken through CGlobal::systemPath and may be
    // a link, every folder below it is opened without following one.
    static CSafeFolder fixedSystemFolder(const QString& fixedFolder);
    // The sub-folder `name` of `parent`; not opened when it is a link.
    CSafeFolder(const CSafeFolder& parent, const QString& name);
    // The sub-folder `name` of `parent`, made first (mode 0755) when nothing bears the name; not
    // opened when a link or anything but a folder stands there, nor a folder found there that
    // belongs to another user or that others may write into.
    static CSafeFolder madeSubFolder(const CSafeFolder& parent, const QString& name);
    // A folder that no one but root and the process's user can change: the absolute `path` is
    // walked from "/" one folder at a time without following a link (a link anywhere on the way
    // refuses it); every folder on the way must belong to root or to the process's user and be
    // writable by nobody else unless it is sticky (as "/tmp"), and the folder itself must belong
    // to the process's user and be writable by nobody else. Missing folders are made as `make`
    // says (mode 0755, the process's own). Not opened unless `walk` says OPENED.
    static CSafeFolder privateFolder(const QString& path, MakeMissing make, Walk& walk);
    // The sub-folder `name` of the open `parent`, on the same terms as privateFolder's last folder:
    // not opened through a link (REFUSED), nor when it belongs to another user or others may write
    // into it (REFUSED); MISSING when nothing or no folder bears the name. Not opened unless `walk`
    // says OPENED.
    static CSafeFolder privateSubFolder(const CSafeFolder& parent, const QString& name, Walk& walk);
    // A folder that may lie on the way to a private folder: walked as privateFolder, the folder
    // itself on the terms of the folders on the way (root's or the process's user's, writable by
    // nobody else unless it is sticky, as "/tmp"). Nothing is made. Not opened unless `walk` says
    // OPENED.
    static CSafeFolder wayFolder(const QString& path, Walk& walk);
    CSafeFolder(CSafeFolder&& other) noexcept;
    CSafeFolder& operator=(CSafeFolder&& other) noexcept;
    ~CSafeFolder();
    CSafeFolder(const CSafeFolder&) = delete;
    CSafeFolder& operator=(const CSafeFolder&) = delete;

    bool isOpen() const { return m_fd >= 0; }
    QString path() const { return m_path; }
    int descriptor() const { return m_fd; }
    // The same open folder, under a descriptor of its own (closed with the copy); not open when
    // this one is not.
    CSafeFolder duplicate() const;
    // The open folder as a path: "/proc/<this process>/fd/<descriptor>", which the kernel resolves
    // to this very folder, whatever stands at path() meanwhile, for as long as this object keeps
    // it open. A child's working directory given so is the folder that was opened and checked,
    // never a second lookup of its name. Empty when not open.
    QString descriptorPath() const;

    // What the entry is, without following it.
    Kind kind(const QString& name) const;
    // The visible entries (names not beginning with a dot) that match the wildcard `filter`,
    // ignoring case, in name order ignoring case.
    QStringList entries(const QString& filter = QStringLiteral("*")) const;
    // The visible entries that match any of the wildcard `filters` (all of them for an empty
    // list), ignoring case, in the same order.
    QStringList entries(const QStringList& filters) const;
    // Every entry, hidden ones included ("." and ".." left out), in the same order.
    QStringList allEntries() const;
    // Whether the open folder belongs to root or to the process's user and nobody else may write
    // into it.
    bool isPrivate() const;
    // Whether `name` is a regular file (no link) of the process's user.
    bool isOwnFile(const QString& name) const;
    // What names the open folder whatever its path: its device and inode, and its birth time
    // where the file system keeps one (a folder made later may get a freed inode again).
    struct Identity {
        quint64 device = 0;
        quint64 inode = 0;
        qint64 bornSeconds = 0;  // 0 with its nanoseconds when the file system keeps no birth time
        quint32 bornNanoseconds = 0;
        bool operator==(const Identity& other) const
        {
            return device == other.device && inode == other.inode && bornSeconds == other.bornSeconds
                   && bornNanoseconds == other.bornNanoseconds;
        }
    };
    // False when not open.
    bool identity(Identity& identity) const;
    // What stands at the entry `name`, looked at without following a link.
    struct Entry {
        Kind kind = MISSING;
        uid_t owner = 0;
        Identity identity;
    };
    Entry entry(const QString& name) const;
    // Opens the regular file at the "/"-separated `relativePath` below the folder for reading,
    // every folder on the way and the file itself without following a link: the descriptor, or
    // -1. The caller closes it.
    int openFile(const QString& relativePath) const;
    // Whether openFile would open the file at `relativePath`: a regular file, reached without a link.
    bool holdsFile(const QString& relativePath) const;
    // The whole content of the file openFile opens at `relativePath`; false when it cannot be
    // opened or read, or holds more than `limit` bytes.
    bool readFile(const QString& relativePath, QByteArray& content, qint64 limit) const;

    // Copies the regular file `name` to the path `destination`: without `overwrite` an existing
    // destination makes the copy fail; the copy is made afresh by the process, never written
    // through a link, and gets the file's permission bits without group and other write (at most
    // 0755; with `makeExecutable` also owner-execute). A link is not copied (LINK), nor is
    // anything else that is not a regular file (FAILED).
    Outcome copy(const QString& name, const QString& destination, bool overwrite, bool makeExecutable) const;
    // The same into the open folder `target`, under the same name; with `ownerOnly` the copy gets
    // 0600 instead of the file's permission bits.
    Outcome copyInto(const QString& name, const CSafeFolder& target, bool overwrite, bool makeExecutable,
                     bool ownerOnly = false) const;
    // As copy, for a regular file of root or of the process's user only (FAILED for another
    // owner's), and of a longer file only its last `limit` bytes (`cut` then says so).
    Outcome copyOwnedTail(const QString& name, const QString& destination, bool overwrite, bool makeExecutable,
                          qint64 limit, bool& cut) const;
    // Removes the entry `name` when it is not a folder (a link goes as a link).
    bool remove(const QString& name) const;
    // Creates the file `name` afresh, open for writing with `mode`, after removing a previous
    // regular file or link of that name: the descriptor, or -1 (anything else in the way, or the
    // creation failed). The caller closes it.
    int createFile(const QString& name, mode_t mode) const;
    // Removes every visible entry: files and links first, then each visible sub-folder with its
    // whole content, hidden entries below the top included, in name order; stops at the first
    // failure. Hidden entries at the top stay.
    bool removeContents() const;
    // The same, hidden entries at the top included: nothing is left in the folder.
    bool removeAllEntries() const;
    // Removes the sub-folder `name` with its whole content, hidden entries included, walked
    // through descriptors; a link or file standing there meanwhile goes as it is.
    bool removeSubFolder(const QString& name) const;
    // Removes the sub-folder `name` when it is the very folder `folder` holds open (the same device
    // and inode, never a link) and empty; false otherwise.
    bool removeEmptySubFolder(const QString& name, const CSafeFolder& folder) const;

private:
    CSafeFolder() = default;
    // Holds the folder open as `fd` when it belongs to the process's user and nobody else may
    // write into it (walk OPENED); else closes `fd` and says why in `walk`.
    void takeIfOwn(int fd, Walk& walk);
    // Removes the entries (hidden ones too with `hiddenToo`): files and links first, then folders.
    bool removeEntries(bool hiddenToo) const;
    // How copyTo treats its source.
    struct CopyRule {
        bool makeExecutable = false;
        bool ownerOnlyCopy = false;  // the copy 0600, whatever the file's mode
        bool ownedOnly = false;  // a file of root or of the process's user only
        qint64 limit = -1;       // at most this many last bytes (-1: all)
        bool* cut = nullptr;     // set when the file was longer than `limit`
    };
    // Copies the regular file `name` to the entry `targetName` of the folder open as `targetFd`.
    Outcome copyTo(const QString& name, int targetFd, const QByteArray& targetName, bool overwrite,
                   const CopyRule& rule) const;

    // Walks `path` from "/" as privateFolder and wayFolder do; `lastFault` says why the folder
    // itself may not be the one asked for.
    static CSafeFolder walkTo(const QString& path, MakeMissing make, Walk& walk, QString (*lastFault)(int));

    QString m_path;
    int m_fd = -1;
};

// A new content for the file at `path`, written to a temporary file in the same folder and put
// in place by renaming it over the old file: a reader, a crash or a full disk leaves the old file
// or the new one, never a torn one, and a link at `path` is replaced, not written through.
class CFileReplacement
{
public:
    // The file at `path`, whose folder the caller names (it may be reached through a link).
    explicit CFileReplacement(const QString& path);
    // The file `name` of the open `folder`: the temporary file is made, and renamed over `name`,
    // in that very folder, never looked up by its path again.
    CFileReplacement(const CSafeFolder& folder, const QString& name);
    // Removes the temporary file unless it was put in place.
    ~CFileReplacement();
    CFileReplacement(const CFileReplacement&) = delete;
    CFileReplacement& operator=(const CFileReplacement&) = delete;

    bool isOpen() const { return m_fd >= 0; }
    // Appends to the new content; false (and stays false) when any byte could not be written.
    bool write(const char* data, qint64 size);
    // Flushes the new content to the disk, gives it `mode` and renames it over the file.
    bool commit(mode_t mode);

private:
    // Makes the temporary file, a hidden name beside `m_name` in the open folder.
    void pr_open();

    int m_folder = -1;
    QByteArray m_name;
    QByteArray m_temporary;
    int m_fd = -1;
    bool m_failed = false;
};

// Creates the file at `path`, which must not exist yet (never through a link, never another
// process's file), readable and writable by its owner only, holding every byte of `content`.
// False when it cannot be made or written whole; a file made but not written whole is removed.
bool writeNewPrivateFile(const QString& path, const QByteArray& content);

// Removes what stands at `path` without following a link: a folder with everything it holds,
// hidden entries included, walked through descriptors; anything else (a link as a link) as it is.
// True when nothing is left there.
bool removeTreeNoFollow(const QString& path);

// ---- lock files --------------------------------------------------------------------------------
// An inter-process lock is an flock on a file at a fixed name, which every process of the agent
// must find. A lock file the agent trusts is a regular file of the process's user, writable by no
// one else and known by that one name; anything else another user could hold, swap or point
// elsewhere. The caller keeps the file in a folder where no one but root can put anything under
// that name (CSafeFolder::isPrivate).

// Opens the lock file at `path`: the one there when it is the agent's own, else a new one made in
// its place (O_CREAT|O_EXCL|O_NOFOLLOW, mode 0600), whatever stood there moved aside and removed
// without following a link. The descriptor (close-on-exec), or -1 after a few attempts.
int openOwnLockFile(const QString& path);
// Opens the lock file at `path` only when it is there and the agent's own, for a look at its lock
// (never made, never a link followed): the descriptor (close-on-exec), or -1.
int openExistingLockFile(const QString& path);
// Whether a lock file at `path` may be used: its folder is one where no one but root can put
// anything under its name (CSafeFolder::isPrivate).
bool inPrivateFolder(const QString& path);
// flock(2) on `fd`, tried again when a signal cut it: 0, or -1 with errno.
int flockRetried(int fd, int operation);
// Whether the descriptor `fd` is still the agent's own lock file at `path`: a cleaner of its folder
// may have removed it, or someone replaced it, while it was not held.
bool isOwnLockFileAt(int fd, const QString& path);

// A folder of the agent's own, made afresh (mkdtemp, mode 0700) below `parent` with a name that
// begins with `prefix`; removed with everything in it when the object goes. Not open when it could
// not be made.
class CPrivateFolder
{
public:
    CPrivateFolder(const QString& parent, const QString& prefix);
    ~CPrivateFolder();
    CPrivateFolder(const CPrivateFolder&) = delete;
    CPrivateFolder& operator=(const CPrivateFolder&) = delete;

    bool isOpen() const { return !m_path.isEmpty(); }
    QString path() const { return m_path; }

private:
    QString m_path;
};

// The process's working directory, made current again when the guard goes.
class CWorkingDirectoryGuard
{
public:
    CWorkingDirectoryGuard();
    ~CWorkingDirectoryGuard();
    CWorkingDirectoryGuard(const CWorkingDirectoryGuard&) = delete;
    CWorkingDirectoryGuard& operator=(const CWorkingDirectoryGuard&) = delete;

private:
    int m_fd;
    QString m_path;
};

#endif
