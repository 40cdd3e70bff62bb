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
// A lock record one process holds once for all its nested holds: the outermost takes the lock file,
// each nested hold counts itself in, and the last one out lets the lock go.
struct NestedRecord {
    int fd = -1;
    int holds = 0;
    QString what;  // what the line names now

    // Joins this process's hold, or takes the lock file at `path` for `what` (waiting up to `waitMs`
    // after `beforeWait` is told who holds it). Busy: another process holds it (`other` says who).
    // Neither joined nor held: the record could not be had at all (`tried.why` says why).
    enum class Taken { Joined, Held, Busy, Without };
    Taken take(const QString& path, const QString& what, const QStringList& whats, int waitMs,
               const std::function<void(const LockFileHolder&)>& beforeWait, LockFileTry& tried)
    {
        if (fd != -1) {
            ++holds;
            return Taken::Joined;
        }
        tried = lockHeldLockFile(path, 0, whats);
        if (tried.busy && waitMs > 0) {
            beforeWait(tried.holder);
            tried = lockHeldLockFile(path, waitMs, whats);
        }
        if (tried.busy)
            return Taken::Busy;
        if (tried.fd == -1)
            return Taken::Without;
        fd = tried.fd;
        holds = 1;
        name(what);
        return Taken::Held;
    }

    // The line names `now`.
    void name(const QString& now)
    {
        what = now;
        if (!writeLockFileHolder(fd, now))
            ORVLOG(LOGTYPE_ERROR, QStringLiteral("Unable to write the record of %1").arg(now));
    }

    // One hold leaves; the line names `outer` again while others stay (unchanged when empty).
    void leave(const QString& outer = QString())
    {
        if (fd == -1)
            return;
        if (--holds > 0) {
            if (!outer.isEmpty())
                name(outer);
            return;
        }
        releaseHeldLockFile(fd);
        fd = -1;
        what.clear();
    }
};

// This process's hold of the record of the step at work.
NestedRecord g_step;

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
};
static_assert(static_cast<std::size_t>(StagingWork::MoveOfStagedSet) + 1 == std::size(kStagingWorkRows)
                  && kStagingWorkRows[static_cast<std::size_t>(StagingWork::MoveOfStagedSet)].work
                         == StagingWork::MoveOfStagedSet,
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

// What a work that could not have its record at `path` says: no process could tell it works, so
// it does not start.
CStepAtWork::Holder unheld(const QString& path, const QString& why)
{
    CStepAtWork::Holder holder;
    holder.unheld = QStringLiteral("%1 could not be taken (%2)").arg(path, why);
    ORVLOG(LOGTYPE_ERROR, QStringLiteral("The record %1: the work does not start").arg(holder.unheld));
    return holder;
}

// The refusal of `command` for a record that could not be taken, and what to do.
QString unheldText(const CStepAtWork::Holder& holder, const QString& path, const QString& command)
{
    return QStringLiteral("The record %1: %2 does not start without it, and nothing is written. Run %2 again once "
                          "%3 is a file of root's alone in a folder only root may write.")
        .arg(holder.unheld, command, path);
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
    if (g_step.fd != -1)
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
    const QString outer = g_step.what;
    LockFileTry tried;
    switch (g_step.take(recordPath(), step, stepWords(), 0, [](const LockFileHolder&) {}, tried)) {
    case NestedRecord::Taken::Joined:
        m_outerStep = outer;
        g_step.name(step);
        m_held = true;
        return;
    case NestedRecord::Taken::Held:
        m_held = true;
        return;
    case NestedRecord::Taken::Busy:
        m_other = holderOf(tried.holder);
        m_other.onlyLooks = tried.onlyLooks;
        m_refused = true;
        return;
    case NestedRecord::Taken::Without:
        m_other = unheld(recordPath(), tried.why);
        m_refused = true;
        return;
    }
}

CStepAtWork::Claim::~Claim()
{
    release();
}

void CStepAtWork::Claim::release()
{
    if (!m_held)
        return;
    m_held = false;
    g_step.leave(m_outerStep);
}

QString CStepAtWork::besideText(const Holder& holder, const QString& command)
{
    if (!holder.unheld.isEmpty())
        return unheldText(holder, recordPath(), command);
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
// This process's hold of the staging folder's record.
NestedRecord g_folder;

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
    const auto toldOnce = [&](const LockFileHolder& line) {
        tell(QStringLiteral("%1 works in the staging directory in another ORV ZELT process (%2): %3 waits until it "
                            "has ended.")
                 .arg(holderOf(line).step, LockFileHolder{QString(), line.pid, line.since}.describe(), command));
    };
    LockFileTry tried;
    switch (g_folder.take(CGlobal::systemPath(STAGING_AT_WORK_RECORD), command, folderWorks(),
                          CGlobal::scaledWait(waitMs), toldOnce, tried)) {
    case NestedRecord::Taken::Joined:
    case NestedRecord::Taken::Held:
        m_held = true;
        return;
    case NestedRecord::Taken::Busy:
        m_other = holderOf(tried.holder);
        m_other.onlyLooks = tried.onlyLooks;
        m_refused = true;
        return;
    case NestedRecord::Taken::Without:
        m_other = unheld(CGlobal::systemPath(STAGING_AT_WORK_RECORD), tried.why);
        m_refused = true;
        return;
    }
}

CStagingAtWork::~CStagingAtWork()
{
    if (m_held)
        g_folder.leave();
}

QString CStagingAtWork::refusalText(const CStepAtWork::Holder& holder, const QString& command)
{
    if (!holder.unheld.isEmpty())
        return unheldText(holder, CGlobal::systemPath(STAGING_AT_WORK_RECORD), command);
    if (holder.onlyLooks)
        return QStringLiteral("Other ORV ZELT processes kept looking at %1: %2 does not start beside them. Run %2 "
                              "again.")
            .arg(CGlobal::systemPath(STAGING_AT_WORK_RECORD), command);
    const LockFileHolder line{QString(), holder.pid, holder.started};
    return QStringLiteral("%1 works in the staging directory in another ORV ZELT process (%2): %3 waited for it and "
                          "does not start beside it. Run %3 again once it has ended.")
        .arg(holder.step, line.describe(), command);
}
