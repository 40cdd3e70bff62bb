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

// Who owns what stands at `path` (a link itself, not what it points at), for the refusal.
QString ownerOf(const QString& path)
{
    struct stat info;
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return QStringLiteral("unknown");
    struct passwd entry;
    struct passwd* found = nullptr;
    char buffer[1024];
    if (::getpwuid_r(info.st_uid, &entry, buffer, sizeof buffer, &found) == 0 && found)
        return QStringLiteral("user %1 (%2)").arg(info.st_uid).arg(QString::fromLocal8Bit(found->pw_name));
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
    refusal = QStringLiteral("ORV MAVO is not run: its work folder %1 (owner: %2) is refused: %3. Remove %1, then run "
                             "the command again; the agent makes it anew as a folder of root's that nobody else may "
                             "write.")
                  .arg(shown, ownerOf(path), shownValue(walk.reason));
    return std::nullopt;
}

CSafeFolder CEngineWorkFolder::reportFolder(CSafeFolder::Walk& walk) const
{
    return CSafeFolder::privateSubFolder(m_folder, REPORT_FOLDER, walk);
}
