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

    // The folder at `path` as the caller names it. With `followLink` a link there is followed
    // (the caller chose it, as a staging folder on another disk may be); without, a link at the
    // last component is not opened.
    explicit CSafeFolder(const QString& path, bool followLink = true);
    // A fixed system folder: its first component is taken through CGlobal::systemPath and may be
    // a link, every folder below it is opened without following one.
    static CSafeFolder fixedSystemFolder(const QString& fixedFolder);
    // The sub-folder `name` of `parent`; not opened when it is a link.
    CSafeFolder(const CSafeFolder& parent, const QString& name);
    // The sub-folder `name` of `parent`, made first when nothing bears the name; not opened when
    // a link or anything but a folder stands there.
    static CSafeFolder madeSubFolder(const CSafeFolder& parent, const QString& name);
    CSafeFolder(CSafeFolder&& other) noexcept;
    ~CSafeFolder();
    CSafeFolder(const CSafeFolder&) = delete;
    CSafeFolder& operator=(const CSafeFolder&) = delete;
    CSafeFolder& operator=(CSafeFolder&&) = delete;

    bool isOpen() const { return m_fd >= 0; }
    QString path() const { return m_path; }
    int descriptor() const { return m_fd; }

    // What the entry is, without following it.
    Kind kind(const QString& name) const;
    // The visible entries (names not beginning with a dot) that match the wildcard `filter`,
    // ignoring case, in name order ignoring case.
    QStringList entries(const QString& filter = QStringLiteral("*")) const;
    // The visible entries that match any of the wildcard `filters` (all of them for an empty
    // list), ignoring case, in the same order.
    QStringList entries(const QStringList& filters) const;

    // Copies the regular file `name` to the path `destination`: without `overwrite` an existing
    // destination makes the copy fail; the copy gets the file's permission bits (with
    // `makeExecutable` also owner-execute) and is never written through a link. A link is not
    // copied (LINK), nor is anything else that is not a regular file (FAILED).
    Outcome copy(const QString& name, const QString& destination, bool overwrite, bool makeExecutable) const;
    // The same into the open folder `target`, under the same name.
    Outcome copyInto(const QString& name, const CSafeFolder& target, bool overwrite, bool makeExecutable) const;
    // Removes the entry `name` when it is not a folder (a link goes as a link).
    bool remove(const QString& name) const;
    // Creates the file `name` afresh, open for writing with `mode`, after removing a previous
    // regular file or link of that name: the descriptor, or -1 (anything else in the way, or the
    // creation failed). The caller closes it.
    int createFile(const QString& name, mode_t mode) const;
    // Removes every visible entry: files and links first, then each visible sub-folder with its
    // whole visible content, in name order; stops at the first failure. Hidden entries stay, so
    // a sub-folder that holds one stays too (a failure).
    bool removeContents() const;

private:
    CSafeFolder() = default;
    bool removeSubFolder(const QString& name) const;
    // Copies the regular file `name` to the entry `targetName` of the folder open as `targetFd`.
    Outcome copyTo(const QString& name, int targetFd, const QByteArray& targetName, bool overwrite,
                   bool makeExecutable) const;

    QString m_path;
    int m_fd = -1;
};

// A new content for the file at `path`, written to a temporary file in the same folder and put
// in place by renaming it over the old file: a reader, a crash or a full disk leaves the old file
// or the new one, never a torn one, and a link at `path` is replaced, not written through.
class CFileReplacement
{
public:
    explicit CFileReplacement(const QString& path);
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
    QString m_path;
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
