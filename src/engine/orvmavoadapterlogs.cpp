#include "orvmavoadapter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "global.h"
#include "orvmavoconstants.h"
#include "safefiles.h"
#include "stagingfolder.h"

static const char kOrvLogSource[] = "src/orvmavoadapter";

namespace {
const QString SCRIPT_ARGUMENT = QStringLiteral("-silent");
const int SCRIPT_TIMEOUT_MS = 300000;
const QString ARCHIVE_FILTER = QStringLiteral("ORVMAVO_Logs_*.tar.gz");
const QString LOGS_FOLDER = QStringLiteral("logs");
const QStringList JOURNAL_FILTERS{QStringLiteral("*.pdb-wal"), QStringLiteral("*.pdb-shm")};

int presence(bool exists)
{
    return exists ? 1 : 0;
}

// Gives a journal file the permissions the engine's clean-up leaves it with (write for others
// only) before it goes. Only a regular file that is no link is touched: the file is opened in its
// folder without following a link and changed through that very descriptor, so a link planted in
// its place meanwhile cannot hand its target over.
void releaseJournal(const CSafeFolder& folder, const QString& name)
{
    const int fd = ::openat(folder.descriptor(), QFile::encodeName(name).constData(),
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat status;
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode))
        ::fchmod(fd, S_IWOTH);
    ::close(fd);
}

// The journals of one open folder and, recursively, of its sub-folders; the outcome of the last
// step, as removeDbCacheFiles answers.
bool removeJournals(const CSafeFolder& folder)
{
    bool result = false;
    for (const QString& name : folder.entries(JOURNAL_FILTERS)) {
        const CSafeFolder::Kind kind = folder.kind(name);
        if (kind != CSafeFolder::REGULAR_FILE && kind != CSafeFolder::SYMBOLIC_LINK)
            continue;
        releaseJournal(folder, name);
        result = folder.remove(name);  // a link goes as a link
    }
    // A linked folder is not entered: nothing outside the tree is touched and a link back into it
    // cannot make the walk endless.
    for (const QString& name : folder.entries()) {
        if (folder.kind(name) == CSafeFolder::FOLDER)
            result = removeJournals(CSafeFolder(folder, name));
    }
    return result;
}
}  // namespace

// ---- the engine's logs ------------------------------------------------------------------------------

bool CORVMAVOAdapter::pr_chooseLogScriptFolder(QString& folder) const
{
    const QString stagingFolder = QDir(m_stagingDir).absolutePath();
    const QString programFolder = CGlobal::g_zeltBinDir.absolutePath();
    const bool inStaging = QFileInfo::exists(stagingFolder + QLatin1Char('/') + GATHERLOGSNAME);
    const bool inProgram = QFileInfo::exists(programFolder + QLatin1Char('/') + GATHERLOGSNAME);
    ORVLOG(LOGTYPE_INFO, QStringLiteral("file exists %1\n").arg(presence(inStaging)));
    ORVLOG(LOGTYPE_INFO, QStringLiteral("app file exists %1").arg(presence(inProgram)));
    // The staging directory's script came with the image and runs as root: only from the very
    // folder whose engine files this process verified.
    if (inStaging && CStagingFolder::isEngineVerified(stagingFolder)) {
        folder = stagingFolder;
        return true;
    }
    if (inStaging)
        ORVLOG(LOGTYPE_INFO, QStringLiteral("The staging directory's %1 is not run: this process did not verify "
                                            "the engine files of that folder\n")
                                 .arg(GATHERLOGSNAME));
    if (inProgram) {
        folder = programFolder;
        return true;
    }
    ORVLOG(LOGTYPE_WARN, QStringLiteral("Unable to collect logs ; gatherlogs file doesn't exist \n"));
    return false;
}

void CORVMAVOAdapter::gatherLogs(QString prefix)
{
    ORVLOG(LOGTYPE_INFO, pr_entryLine("gatherLogs"));
    QString folder;
    if (!pr_chooseLogScriptFolder(folder))
        return;
    // How the script ended decides nothing (the archive it leaves tells); it is only logged.
    const ChildResult run =
        CGlobal::runChild(folder, folder + QLatin1Char('/') + GATHERLOGSNAME, QStringList{SCRIPT_ARGUMENT},
                          SCRIPT_TIMEOUT_MS, CGlobal::ANSWER_OUTPUT_CAP);
    ORVLOG(LOGTYPE_INFO, run.describe());

    // The script's folder may be the staging directory, which others may write into: only regular
    // archives are renamed and moved, never what a link points at (CGlobal::copyFolder).
    const CSafeFolder scriptFolder(folder);
    QStringList archives;
    for (const QString& name : scriptFolder.entries(ARCHIVE_FILTER)) {
        if (scriptFolder.kind(name) == CSafeFolder::REGULAR_FILE)
            archives << name;
    }
    if (archives.isEmpty()) {
        ORVLOG(LOGTYPE_WARN, QStringLiteral("No engine log archive %1 found in %2\n").arg(ARCHIVE_FILTER, folder));
        return;
    }
    // Only the first archive gets the prefix; the move takes every archive that carries it.
    const QString first = archives.first();
    ::renameat(scriptFolder.descriptor(), QFile::encodeName(first).constData(), scriptFolder.descriptor(),
               QFile::encodeName(QStringLiteral("%1_%2").arg(prefix, first)).constData());
    const QString destination = CGlobal::g_engineTmpDir.absolutePath() + QLatin1Char('/') + LOGS_FOLDER;
    const bool moved = CGlobal::copyFolder(folder, destination, QStringList{prefix + QLatin1Char('_') + ARCHIVE_FILTER},
                                           false, false, true, QStringList());
    if (moved)
        ORVLOG(LOGTYPE_INFO, QStringLiteral("Gatherlogs copied to %1 directory successfully\n").arg(destination));
    else
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("Gatherlogs copy failed\n"));
}

// ---- the engine's database journals -----------------------------------------------------------------

bool CORVMAVOAdapter::removeDbCacheFiles(QString dir)
{
    // The outcome of the last step, not of all: see the header.
    return removeJournals(CSafeFolder(dir));
}
