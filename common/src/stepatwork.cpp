/*
 * Records, in a shared lock file, which step on the request this process has at work, so that
 * other agent processes can see it and refuse to start beside it. One process-wide hold
 * (descriptor, claim count, current step) serves nested Claims. The first Claim takes the lock
 * without waiting; inner ones reuse it and overwrite the step. Each destructor writes back the
 * step of the claim around it, until the last one releases the lock. heldElsewhere and besideText
 * let another process look at the hold and word its refusal.
 */
#include "stepatwork.h"

#include <QDateTime>
#include <QFileInfo>
#include <QStringList>

#include "global.h"
#include "heldlockfile.h"
#include "orvtoolsconstants.h"

static const char kOrvLogSource[] = "../common/src/stepatwork";

namespace {
// This process's hold of the record: its descriptor and how many claims it serves.
int g_fd = -1;
// The depth of nested claims; it matters only while g_fd is not -1.
int g_claims = 0;
QString g_step;

QString recordPath()
{
    return CGlobal::systemPath(STEP_AT_WORK_RECORD);
}

const QStringList& stepWords()
{
    static const QStringList steps{QStringLiteral("Staging"), QStringLiteral("Installing"),
                                   QStringLiteral("Activating"), QStringLiteral("SET STAGINGDIRECTORY"),
                                   QStringLiteral("CLEARSTAGING")};
    return steps;
}

void writeRecord(int fd, const QString& step)
{
    if (!writeLockFileHolder(fd, step))
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("Unable to write the record of the step at work into %1").arg(recordPath()));
}

CStepAtWork::Holder holderOf(const LockFileHolder& line)
{
    CStepAtWork::Holder holder;
    // A holder line without a step still reads as a sentence in besideText.
    holder.step = line.what.isEmpty() ? QStringLiteral("a step") : line.what;
    holder.pid = line.pid;
    holder.started = line.since;
    return holder;
}
}  // namespace

bool CStepAtWork::heldElsewhere(Holder& holder)
{
    // This process's own hold is never reported as another's.
    if (g_fd != -1)
        return false;
    LockFileHolder line;
    if (!lockFileHeldElsewhere(recordPath(), line, stepWords()))
        return false;
    holder = holderOf(line);
    return true;
}

CStepAtWork::Claim::Claim(const QString& step)
{
    if (g_fd != -1) {
        // For example, Claim("Staging") and then an inner Claim("Installing") give a count of 2
        // and the record Installing; the inner destructor brings them back to 1 and Staging.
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
        m_refused = true;
        return;
    }
    // Nobody holds the lock, yet no descriptor came back: the step runs unrecorded, and m_held
    // stays false, so the destructor does nothing.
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
    if (!m_held || g_fd == -1)
        return;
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
    // Only the pid and the start time feed describe(); the step goes into the text separately.
    const LockFileHolder line{QString(), holder.pid, holder.started};
    return QStringLiteral("%1 is at work in another ORV ZELT process (%2): %3 does not start beside it. Wait until it "
                          "has ended (STATUS shows the request), then run %3 again.")
        .arg(holder.step, line.describe(), command);
}
