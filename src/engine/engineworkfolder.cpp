#include "engineworkfolder.h"

#include <QDir>
#include <QFile>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "global.h"
#include "orvtoolsconstants.h"
#include "outsidevalues.h"

namespace {
const QString REPORT_FOLDER = QStringLiteral("localhost");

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

std::optional<CEngineWorkFolder> CEngineWorkFolder::take(QString& refusal)
{
    const QString path = place();
    CSafeFolder::Walk walk;
    CSafeFolder folder = CSafeFolder::privateFolder(path, CSafeFolder::MAKE_FOLDER, walk);
    if (walk.outcome == CSafeFolder::Walk::OPENED)
        return CEngineWorkFolder(std::move(folder));
    const QString shown = shownValue(path);
    bool local = false;
    const QString owner = ownerOf(path, local);
    refusal = QStringLiteral("ORV MAVO is not run: its work folder %1 (owner: %2) is refused: %3. ")
                  .arg(shown, owner, shownValue(walk.reason));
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
