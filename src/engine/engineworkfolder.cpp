#include "engineworkfolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "global.h"
#include "orvtoolsconstants.h"
#include "outsidevalues.h"

static const char kOrvLogSource[] = "src/engineworkfolder";

namespace {
const QString REPORT_FOLDER = QStringLiteral("localhost");
// Tries at putting the agent's own folder in place, each after another process changed what stood
// at the name meanwhile.
const int AGENTS_OWN_TRIES = 3;
// Tries at a fresh name for the folder the agent makes before it puts it in place.
const int FRESH_NAME_TRIES = 3;
// Steps of one try at putting it in place, each a rename or an exchange as what stands at the name
// changes.
const int PLACING_STEPS = 8;

#ifdef ORVZELT_TEST_HOOKS
std::function<void()> g_aroundPlacingForTests;
#endif

// Where a test acts as another process right before and right after the agent puts its folder in
// place.
void aroundPlacing()
{
#ifdef ORVZELT_TEST_HOOKS
    if (g_aroundPlacingForTests)
        g_aroundPlacingForTests();
#endif
}

// "user <uid> (<name>)", or "user <uid>" without a name.
QString userOf(uid_t owner)
{
    struct passwd entry;
    struct passwd* found = nullptr;
    char buffer[1024];
    if (::getpwuid_r(owner, &entry, buffer, sizeof buffer, &found) == 0 && found)
        return QStringLiteral("user %1 (%2)").arg(owner).arg(shownValue(QString::fromLocal8Bit(found->pw_name)));
    return QStringLiteral("user %1").arg(owner);
}

// Who owns what stands at `path` (a link itself, not what it points at), for the refusal:
// "user <uid> (<name>)", "user <uid>" without a name, or "unknown"; `local` when it is a user
// other than the agent's own.
QString ownerOf(const QString& path, bool& local)
{
    local = false;
    struct stat info;
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return QStringLiteral("unknown");
    local = info.st_uid != ::geteuid();
    return userOf(info.st_uid);
}
}  // namespace

CEngineWorkFolder::CEngineWorkFolder(CSafeFolder folder) : m_folder(std::move(folder)) {}

QString CEngineWorkFolder::place()
{
    return QDir::cleanPath(CGlobal::systemPath(ORVMAVO_TEMP_OFFLINE_ENGINE_LINUX));
}

#ifdef ORVZELT_TEST_HOOKS
void CEngineWorkFolder::setAroundPlacingForTests(std::function<void()> hook)
{
    g_aroundPlacingForTests = std::move(hook);
}
#endif

namespace {
// A name beside the folder that says whose it was: "ORVMAVO.user-<uid>[-<name>].<random>".
QString asideName(const QString& name, uid_t owner)
{
    QString whose = QStringLiteral("user-%1").arg(owner);
    struct passwd entry;
    struct passwd* found = nullptr;
    char buffer[1024];
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_][A-Za-z0-9_.-]*$"));
    if (::getpwuid_r(owner, &entry, buffer, sizeof buffer, &found) == 0 && found
        && plain.match(QString::fromLocal8Bit(found->pw_name)).hasMatch())
        whose += QLatin1Char('-') + QString::fromLocal8Bit(found->pw_name);
    return QStringLiteral("%1.%2.%3").arg(name, whose, CGlobal::generateUUID().left(8));
}

// Moves what stands at `from` in the open folder `parent` aside under a name beside `name` that
// says whose it was (renamed, never removed); the new name, or empty when it could not be moved.
QString moveAside(const CSafeFolder& parent, const QString& from, const QString& name, uid_t owner)
{
    const QString aside = asideName(name, owner);
    if (::renameat2(parent.descriptor(), QFile::encodeName(from).constData(), parent.descriptor(),
                    QFile::encodeName(aside).constData(), RENAME_NOREPLACE)
        != 0)
        return QString();
    return aside;
}

// The agent's own folder, made afresh (mode 0755) in the open folder `parent` under a name no entry
// bore ("<name>.new.<random>", in `fresh`), and opened; none when it could not be made, and then
// `reason` says why.
std::optional<CSafeFolder> madeFresh(const CSafeFolder& parent, const QString& name, QString& fresh, QString& reason)
{
    for (int attempt = 0; attempt < FRESH_NAME_TRIES; ++attempt) {
        fresh = QStringLiteral("%1.new.%2").arg(name, CGlobal::generateUUID().left(8));
        if (::mkdirat(parent.descriptor(), QFile::encodeName(fresh).constData(), 0755) != 0) {
            if (errno == EEXIST)
                continue;
            reason = QStringLiteral("%1 cannot be made: %2")
                         .arg(parent.path() + QLatin1Char('/') + name, QString::fromLocal8Bit(std::strerror(errno)));
            break;
        }
        CSafeFolder::Walk walk;
        CSafeFolder made = CSafeFolder::privateSubFolder(parent, fresh, walk);
        // The mode given at creation is narrowed by the umask only; this makes it exact.
        if (made.isOpen() && ::fchmod(made.descriptor(), 0755) == 0)
            return made;
        reason = QStringLiteral("%1 cannot be made: %2").arg(parent.path() + QLatin1Char('/') + name, walk.reason);
        ::unlinkat(parent.descriptor(), QFile::encodeName(fresh).constData(), AT_REMOVEDIR);
        break;
    }
    if (reason.isEmpty())
        reason = QStringLiteral("no fresh name was free beside %1").arg(parent.path() + QLatin1Char('/') + name);
    fresh.clear();
    return std::nullopt;
}
}  // namespace

std::optional<CEngineWorkFolder> CEngineWorkFolder::take(QString& refusal)
{
    const QString path = place();
    const QFileInfo at(path);
    const QString name = at.fileName();
    CSafeFolder::Walk walk;
    bool wayRefused = false;
    for (int attempt = 0; attempt < AGENTS_OWN_TRIES; ++attempt) {
        // A folder of root's alone is taken where it stands: only root can have made it, and in
        // its sticky folder no one else can move it.
        CSafeFolder standingFolder = CSafeFolder::privateFolder(path, CSafeFolder::MAKE_NOTHING, walk);
        if (walk.outcome == CSafeFolder::Walk::OPENED)
            return CEngineWorkFolder(std::move(standingFolder));
        // Anything else there is replaced on a way that is root's or sticky: the agent makes its
        // own folder under a fresh name and puts it in place in one step, so the name is never
        // vacant for another user to take.
        CSafeFolder::Walk parentWalk;
        const CSafeFolder parent = CSafeFolder::wayFolder(at.absolutePath(), parentWalk);
        wayRefused = parentWalk.outcome != CSafeFolder::Walk::OPENED;
        if (wayRefused)
            break;
        const CSafeFolder::Entry standing = parent.entry(name);
        const bool vacant = standing.kind == CSafeFolder::MISSING;
        QString fresh;
        QString notMade;
        const std::optional<CSafeFolder> made = madeFresh(parent, name, fresh, notMade);
        if (!made) {
            walk.reason = notMade;
            break;
        }
        CSafeFolder::Identity madeIdentity;
        if (!made->identity(madeIdentity)) {
            parent.removeEmptySubFolder(fresh, *made);
            walk.reason = QStringLiteral("%1 cannot be examined").arg(path);
            break;
        }
        aroundPlacing();
        // Put in place where nothing stands (a rename that refuses to replace), or exchanged with
        // what stands there. What stood there and went meanwhile leaves the name to a rename at
        // once, and what comes again then to an exchange, while another process makes and removes
        // it; what came where nothing stood is looked at anew (the next try), to be told why.
        unsigned int how = vacant ? RENAME_NOREPLACE : RENAME_EXCHANGE;
        int placeError = 0;
        for (int step = 0; step < PLACING_STEPS; ++step) {
            const int renamed = ::renameat2(parent.descriptor(), QFile::encodeName(fresh).constData(),
                                            parent.descriptor(), QFile::encodeName(name).constData(), how);
            placeError = renamed == 0 ? 0 : errno;
            if (placeError == ENOENT && how == RENAME_EXCHANGE)
                how = RENAME_NOREPLACE;
            else if (placeError == EEXIST && how == RENAME_NOREPLACE && !vacant)
                how = RENAME_EXCHANGE;
            else
                break;
        }
        aroundPlacing();
        if (placeError != 0) {
            parent.removeEmptySubFolder(fresh, *made);
            // What stood there came or went meanwhile: looked at again.
            if (placeError == EEXIST || placeError == ENOENT)
                continue;
            walk.reason = QStringLiteral("%1 cannot be put in place: %2")
                              .arg(path, QString::fromLocal8Bit(std::strerror(placeError)));
            break;
        }
        if (how == RENAME_EXCHANGE) {
            // What stood there now bears the fresh name: kept aside under one that says whose it was.
            CSafeFolder::Entry replaced = parent.entry(fresh);
            if (replaced.kind == CSafeFolder::MISSING)
                replaced = standing;
            const QString aside = moveAside(parent, fresh, name, replaced.owner);
            ORVLOG(LOGTYPE_WARN,
                   QStringLiteral("The engine's work folder %1 (owner: %2) was not root's alone (%3): it is "
                                  "kept as %4, and ORV ZELT makes its own")
                       .arg(shownValue(path), userOf(replaced.owner), shownValue(walk.reason),
                            shownValue(at.absolutePath() + QLatin1Char('/') + (aside.isEmpty() ? fresh : aside))));
        }
        // Used only when what stands at the name is the very folder made.
        CSafeFolder::Walk placedWalk;
        CSafeFolder own = CSafeFolder::privateSubFolder(parent, name, placedWalk);
        CSafeFolder::Identity ownIdentity;
        if (placedWalk.outcome == CSafeFolder::Walk::OPENED && own.identity(ownIdentity) && ownIdentity == madeIdentity)
            return CEngineWorkFolder(std::move(own));
        walk.reason = placedWalk.outcome == CSafeFolder::Walk::OPENED
                          ? QStringLiteral("another folder took the place of the one ORV ZELT made")
                          : placedWalk.reason;
    }
    const QString shown = shownValue(path);
    bool local = false;
    const QString owner = ownerOf(path, local);
    refusal = QStringLiteral("ORV MAVO is not run: its work folder %1 (owner: %2) is refused: %3. ")
                  .arg(shown, owner, shownValue(walk.reason));
    if (wayRefused) {
        refusal += QStringLiteral("Make every folder on its way root's and writable by nobody else unless it is sticky "
                                  "(as \"/tmp\"), then run the command again.");
        return std::nullopt;
    }
    // Another user's folder stays in the way for as long as that user keeps it there.
    if (local)
        refusal += QStringLiteral("While %1 keeps %2, the agent cannot run ORV MAVO: stop what that user runs there, ")
                       .arg(owner, shown);
    refusal += QStringLiteral("%1 %2, then run the command again; the agent makes it anew as a folder of root's that "
                              "nobody else may write.")
                   .arg(local ? QStringLiteral("remove") : QStringLiteral("Remove"), shown);
    return std::nullopt;
}

CSafeFolder CEngineWorkFolder::reportFolder(CSafeFolder::Walk& walk) const
{
    return CSafeFolder::privateSubFolder(m_folder, REPORT_FOLDER, walk);
}
