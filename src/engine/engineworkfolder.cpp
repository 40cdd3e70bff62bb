#include "engineworkfolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cstdio>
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
// Tries at making the folder the agent's own, each after moving aside what stood in its way.
const int AGENTS_OWN_TRIES = 3;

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
    struct passwd entry;
    struct passwd* found = nullptr;
    char buffer[1024];
    if (::getpwuid_r(info.st_uid, &entry, buffer, sizeof buffer, &found) == 0 && found)
        return QStringLiteral("user %1 (%2)").arg(info.st_uid).arg(shownValue(QString::fromLocal8Bit(found->pw_name)));
    return QStringLiteral("user %1").arg(info.st_uid);
}
}  // namespace

CEngineWorkFolder::CEngineWorkFolder(CSafeFolder folder) : m_folder(std::move(folder)) {}

QString CEngineWorkFolder::place()
{
    return QDir::cleanPath(CGlobal::systemPath(ORVMAVO_TEMP_OFFLINE_ENGINE_LINUX));
}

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

// Moves what stands at `name` in the open folder `parent` aside under a name that says whose it
// was (renamed, never removed); the new name, or empty when it could not be moved.
QString moveAside(const CSafeFolder& parent, const QString& name, uid_t owner)
{
    const QString aside = asideName(name, owner);
    if (::renameat2(parent.descriptor(), QFile::encodeName(name).constData(), parent.descriptor(),
                    QFile::encodeName(aside).constData(), RENAME_NOREPLACE)
        != 0)
        return QString();
    return aside;
}
}  // namespace

std::optional<CEngineWorkFolder> CEngineWorkFolder::take(QString& refusal)
{
    const QString path = place();
    const QFileInfo at(path);
    CSafeFolder::Walk walk;
    bool wayRefused = false;
    for (int attempt = 0; attempt < AGENTS_OWN_TRIES; ++attempt) {
        CSafeFolder folder = CSafeFolder::privateFolder(path, CSafeFolder::MAKE_FOLDER, walk);
        if (walk.outcome == CSafeFolder::Walk::OPENED)
            return CEngineWorkFolder(std::move(folder));
        // Only what stands at the name itself is in the way, on a way that is root's or sticky:
        // moved aside, kept and named, and the agent makes its own.
        CSafeFolder::Walk parentWalk;
        const CSafeFolder parent = CSafeFolder::wayFolder(at.absolutePath(), parentWalk);
        wayRefused = parentWalk.outcome != CSafeFolder::Walk::OPENED;
        const CSafeFolder::Entry standing = parent.entry(at.fileName());
        if (wayRefused || standing.kind == CSafeFolder::MISSING)
            break;
        bool local = false;
        const QString owner = ownerOf(path, local);
        const QString aside = moveAside(parent, at.fileName(), standing.owner);
        if (aside.isEmpty())
            break;
        ORVLOG(LOGTYPE_WARN, QStringLiteral("The engine's work folder %1 (owner: %2) was not root's alone (%3): it is "
                                            "kept as %4, and ORV ZELT makes its own")
                                 .arg(shownValue(path), owner, shownValue(walk.reason),
                                      shownValue(at.absolutePath() + QLatin1Char('/') + aside)));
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
