#include "stepatwork.h"

#include <QDateTime>
#include <QFileInfo>
#include <QStringList>

#include <stdexcept>

#include "deploystatus.h"
#include "global.h"
#include "heldlockfile.h"
#include "orvtoolsconstants.h"

static const char kOrvLogSource[] = "src/stepatwork";

namespace {
// This process's hold of the record: its descriptor and how many claims it serves.
int g_fd = -1;
int g_claims = 0;
QString g_step;

QString recordPath()
{
    return CGlobal::systemPath(STEP_AT_WORK_RECORD);
}

struct StagingWorkRow {
    StagingWork work;
    const char* name;
};
// In the order of StagingWork.
constexpr StagingWorkRow kStagingWorkRows[] = {
    {StagingWork::MoveOfStagedSet, "SET STAGINGDIRECTORY"},
    {StagingWork::ClearStaging, "CLEARSTAGING"},
};
static_assert(static_cast<std::size_t>(StagingWork::ClearStaging) + 1 == std::size(kStagingWorkRows)
                  && kStagingWorkRows[static_cast<std::size_t>(StagingWork::ClearStaging)].work == StagingWork::ClearStaging,
              "one row per work, in the order of StagingWork");

QString nameOf(StagingWork work)
{
    return QString::fromLatin1(kStagingWorkRows[static_cast<std::size_t>(work)].name);
}

// Every name a record may hold: each step of the life cycle that begins a state, by that state,
// and each work in the staging folder, by its command.
const QStringList& stepWords()
{
    static const QStringList words = [] {
        QStringList all;
        for (const StepRow& row : kStepRows) {
            if (row.begins)
                all << deployStatusText(*row.begins);
        }
        for (const StagingWorkRow& row : kStagingWorkRows)
            all << QString::fromLatin1(row.name);
        return all;
    }();
    return words;
}

void writeRecord(int fd, const QString& step)
{
    if (!writeLockFileHolder(fd, step))
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("Unable to write the record of the step at work into %1").arg(recordPath()));
}

CStepAtWork::Holder holderOf(const LockFileHolder& line)
{
    CStepAtWork::Holder holder;
    holder.step = line.what.isEmpty() ? QStringLiteral("a step") : line.what;
    holder.pid = line.pid;
    holder.started = line.since;
    return holder;
}
}  // namespace

bool CStepAtWork::heldElsewhere(Holder& holder)
{
    if (g_fd != -1)
        return false;
    LockFileHolder line;
    if (!lockFileHeldElsewhere(recordPath(), line, stepWords()))
        return false;
    holder = holderOf(line);
    return true;
}

CStepAtWork::Claim::Claim(Step step)
{
    const std::optional<DeployStatus> begins = stepRow(step).begins;
    if (!begins)
        throw std::logic_error("a claim of the step at work for a step that begins no state");
    take(deployStatusText(*begins));
}

CStepAtWork::Claim::Claim(StagingWork work)
{
    take(nameOf(work));
}

void CStepAtWork::Claim::take(const QString& step)
{
    if (g_fd != -1) {
        m_outerStep = g_step;
        ++g_claims;
        g_step = step;
        writeRecord(g_fd, step);
        m_held = true;
        return;
    }
    const QString path = recordPath();
    const LockFileTry tried = lockHeldLockFile(path, 0, stepWords());
    if (tried.busy) {
        m_other = holderOf(tried.holder);
        m_other.onlyLooks = tried.onlyLooks;
        m_refused = true;
        return;
    }
    if (tried.fd == -1) {
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("Unable to hold %1 (%2): %3 goes on without the record of the step at work")
                                  .arg(path, tried.why, step));
        return;
    }
    g_fd = tried.fd;
    g_claims = 1;
    g_step = step;
    writeRecord(g_fd, step);
    m_held = true;
}

CStepAtWork::Claim::~Claim()
{
    release();
}

void CStepAtWork::Claim::release()
{
    if (!m_held || g_fd == -1)
        return;
    m_held = false;
    if (--g_claims > 0) {
        g_step = m_outerStep;
        writeRecord(g_fd, m_outerStep);
        return;
    }
    releaseHeldLockFile(g_fd);
    g_fd = -1;
    g_step.clear();
}

QString CStepAtWork::besideText(const Holder& holder, const QString& command)
{
    if (holder.onlyLooks)
        return QStringLiteral("Other ORV ZELT processes kept looking at %1: %2 does not start beside them. Run %2 "
                              "again.")
            .arg(recordPath(), command);
    const LockFileHolder line{QString(), holder.pid, holder.started};
    return QStringLiteral("%1 is at work in another ORV ZELT process (%2): %3 does not start beside it. Wait until it "
                          "has ended (STATUS shows the request), then run %3 again.")
        .arg(holder.step, line.describe(), command);
}

namespace {
// This process's hold of the staging folder's record: its descriptor and how many holds it serves.
int g_folderFd = -1;
int g_folderHolds = 0;

const QStringList& folderWorks()
{
    static const QStringList works{QStringLiteral("STAGE"), QStringLiteral("DEPLOY"), QStringLiteral("DEPLOYREBOOT"),
                                   QStringLiteral("CLEARSTAGING"), QStringLiteral("SET STAGINGDIRECTORY"),
                                   QStringLiteral("the start-up recovery")};
    return works;
}
}  // namespace

CStagingAtWork::CStagingAtWork(const QString& command, const std::function<void(const QString&)>& tell, int waitMs)
{
    if (g_folderFd != -1) {
        ++g_folderHolds;
        m_held = true;
        return;
    }
    const QString path = CGlobal::systemPath(STAGING_AT_WORK_RECORD);
    LockFileTry tried = lockHeldLockFile(path, 0, folderWorks());
    if (tried.busy && waitMs > 0) {
        const CStepAtWork::Holder holder = holderOf(tried.holder);
        const LockFileHolder line{QString(), holder.pid, holder.started};
        tell(QStringLiteral("%1 works in the staging directory in another ORV ZELT process (%2): %3 waits until it "
                            "has ended.")
                 .arg(holder.step, line.describe(), command));
        tried = lockHeldLockFile(path, CGlobal::scaledWait(waitMs), folderWorks());
    }
    if (tried.busy) {
        m_other = holderOf(tried.holder);
        m_other.onlyLooks = tried.onlyLooks;
        m_refused = true;
        return;
    }
    if (tried.fd == -1) {
        ORVLOG(LOGTYPE_ERROR,
               QStringLiteral("Unable to hold %1 (%2): %3 goes on without the record of the work in the staging "
                              "directory")
                   .arg(path, tried.why, command));
        return;
    }
    if (!writeLockFileHolder(tried.fd, command))
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("Unable to write the record of the work in the staging directory into %1")
                                  .arg(path));
    g_folderFd = tried.fd;
    g_folderHolds = 1;
    m_held = true;
}

CStagingAtWork::~CStagingAtWork()
{
    if (!m_held || g_folderFd == -1 || --g_folderHolds > 0)
        return;
    releaseHeldLockFile(g_folderFd);
    g_folderFd = -1;
}

QString CStagingAtWork::refusalText(const CStepAtWork::Holder& holder, const QString& command)
{
    if (holder.onlyLooks)
        return QStringLiteral("Other ORV ZELT processes kept looking at %1: %2 does not start beside them. Run %2 "
                              "again.")
            .arg(CGlobal::systemPath(STAGING_AT_WORK_RECORD), command);
    const LockFileHolder line{QString(), holder.pid, holder.started};
    return QStringLiteral("%1 works in the staging directory in another ORV ZELT process (%2): %3 waited for it and "
                          "does not start beside it. Run %3 again once it has ended.")
        .arg(holder.step, line.describe(), command);
}
