#include "orvmavoadapter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <unistd.h>

#include "global.h"
#include "orvmavoconstants.h"
#include "orvtoolsconstants.h"
#include "safefiles.h"
#include "staginglayout.h"

static const char kOrvLogSource[] = "src/orvmavoadapter";

namespace {
const QString SCRIPT_ARGUMENT = QStringLiteral("-silent");
const QString LOGS_FOLDER = QStringLiteral("logs");
const QStringList JOURNAL_FILTERS{QStringLiteral("*.pdb-wal"), QStringLiteral("*.pdb-shm")};

int presence(bool exists)
{
    return exists ? 1 : 0;
}

// The journals of one open folder and, recursively, of its sub-folders; the outcome of the last
// step, as removeDbCacheFiles answers. Only a regular file of the agent's own user goes, and no
// mode is changed on the way: the engine's work folder lies in "/tmp", where anything that another
// user could have put in place must stay untouched.
bool removeJournals(const CSafeFolder& folder)
{
    bool result = false;
    for (const QString& name : folder.entries(JOURNAL_FILTERS)) {
        if (folder.isOwnFile(name))
            result = folder.remove(name);
    }
    // A linked folder is not entered (nothing outside the tree is touched and a link back into it
    // cannot make the walk endless), nor one that another user could change meanwhile.
    for (const QString& name : folder.entries()) {
        if (folder.kind(name) != CSafeFolder::FOLDER)
            continue;
        const CSafeFolder sub(folder, name);
        if (sub.isPrivate())
            result = removeJournals(sub);
        else
            ORVLOG(LOGTYPE_WARN, QStringLiteral("The engine's journals in %1 are left: it is no folder of root's "
                                                "that only root may write\n")
                                     .arg(sub.path()));
    }
    return result;
}
}  // namespace

// ---- the engine's logs ------------------------------------------------------------------------------

QString CORVMAVOAdapter::pr_logScriptFolder() const
{
    const QString programFolder = CGlobal::g_zeltBinDir.absolutePath();
    // The verified folder's script is looked for in that very open folder; another staging
    // directory's only for the log line.
    const bool inStaging = m_verified ? m_folder.kind(GATHERLOGSNAME) == CSafeFolder::REGULAR_FILE
                                      : QFileInfo::exists(pr_stagingFolder() + QLatin1Char('/') + GATHERLOGSNAME);
    const bool inProgram = QFileInfo::exists(programFolder + QLatin1Char('/') + GATHERLOGSNAME);
    ORVLOG(LOGTYPE_INFO, QStringLiteral("file exists %1\n").arg(presence(inStaging)));
    ORVLOG(LOGTYPE_INFO, QStringLiteral("app file exists %1").arg(presence(inProgram)));
    // The staging directory's script came with the image and runs as root: only from the folder
    // whose engine files passed verification, by its path once that leads to the very folder.
    if (inStaging && m_verified)
        return pr_isHeldFolder(pr_stagingFolder(), m_folder) ? pr_stagingFolder() : QString();
    if (inStaging)
        ORVLOG(LOGTYPE_INFO, QStringLiteral("The staging directory's %1 is not run: the engine files of that folder "
                                            "were not verified\n")
                                 .arg(GATHERLOGSNAME));
    if (inProgram)
        return programFolder;
    ORVLOG(LOGTYPE_WARN, QStringLiteral("Unable to collect logs ; gatherlogs file doesn't exist \n"));
    return QString();
}

void CORVMAVOAdapter::gatherLogs(QString prefix)
{
    ORVLOG(LOGTYPE_INFO, pr_entryLine("gatherLogs"));
    // The script is the engine's own, run as root over the engine's work folder: not beside one
    // that is not root's alone.
    QString refusal;
    if (!m_workFolder && !CEngineWorkFolder::take(refusal)) {
        ORVLOG(LOGTYPE_WARN, QStringLiteral("The engine's logs are not gathered. %1\n").arg(refusal));
        return;
    }
    const QString scriptPath = pr_logScriptFolder();
    if (scriptPath.isEmpty())
        return;
    // How the script ended decides nothing (the archive it leaves tells); it is only logged. It
    // runs by its name in its folder.
    const ChildResult run =
        CGlobal::runChild(scriptPath, QStringLiteral("./") + GATHERLOGSNAME, QStringList{SCRIPT_ARGUMENT},
                          LOG_GATHERING_TIMEOUT_MS, CGlobal::ANSWER_OUTPUT_CAP);
    ORVLOG(LOGTYPE_INFO, run.describe());

    // Only regular archives are renamed and moved, never what a link points at
    // (CGlobal::copyFolder), in the folder as it is held open.
    const CSafeFolder scriptFolder = scriptPath == pr_stagingFolder() ? m_folder.duplicate() : CSafeFolder(scriptPath);
    QStringList archives;
    for (const QString& name : scriptFolder.entries(CStagingLayout::ENGINE_LOG_ARCHIVES)) {
        if (scriptFolder.kind(name) == CSafeFolder::REGULAR_FILE)
            archives << name;
    }
    if (archives.isEmpty()) {
        ORVLOG(LOGTYPE_WARN, QStringLiteral("No engine log archive %1 found in %2\n")
                                 .arg(CStagingLayout::ENGINE_LOG_ARCHIVES, scriptPath));
        return;
    }
    // Only the first archive gets the prefix; the move takes every archive that carries it.
    const QString first = archives.first();
    const QString prefixed = QStringLiteral("%1_%2").arg(prefix, first);
    ::renameat(scriptFolder.descriptor(), QFile::encodeName(first).constData(), scriptFolder.descriptor(),
               QFile::encodeName(prefixed).constData());
    const QString destination = CGlobal::g_engineTmpDir.absolutePath() + QLatin1Char('/') + LOGS_FOLDER;
    // The archives hold the engine's logs (addresses, host details): readable by root alone there.
    const bool moved = CGlobal::copyFolder(scriptFolder, destination,
                                           QStringList{prefix + QLatin1Char('_') + CStagingLayout::ENGINE_LOG_ARCHIVES},
                                           FolderCopy::level().moving().ownerOnlyCopies());
    if (moved)
        ORVLOG(LOGTYPE_INFO, QStringLiteral("Gatherlogs copied to %1 directory successfully\n").arg(destination));
    else
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("Gatherlogs copy failed\n"));
}

// ---- the engine's database journals -----------------------------------------------------------------

bool CORVMAVOAdapter::removeDbCacheFiles(QString dir)
{
    // The engine's work folder as the command checked and opened it, never its name again.
    if (m_workFolder && QDir::cleanPath(dir) == m_workFolder->path())
        return removeJournals(m_workFolder->folder());
    // Entered only as a real folder of root's that no one else may write, reached without a link:
    // the name is fixed in "/tmp", where any user could have made it first or linked it elsewhere.
    CSafeFolder::Walk walk;
    const CSafeFolder folder = CSafeFolder::privateFolder(dir, CSafeFolder::MAKE_NOTHING, walk);
    if (walk.outcome != CSafeFolder::Walk::OPENED) {
        ORVLOG(LOGTYPE_WARN, QStringLiteral("The engine's journals in %1 are not removed: %2\n").arg(dir, walk.reason));
        return false;
    }
    // The outcome of the last step, not of all: see the header.
    return removeJournals(folder);
}
