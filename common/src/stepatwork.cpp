#include "stepatwork.h"

#include <QDateTime>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <sys/file.h>
#include <unistd.h>

#include "global.h"
#include "orvtoolsconstants.h"
#include "safefiles.h"

static const char kOrvLogSource[] = "../common/src/stepatwork";

namespace {
const int LOCK_ATTEMPTS = 5;
// A record is one short line; anything longer is no record of the agent's.
const int RECORD_LIMIT = 256;

// This process's hold of the record: its descriptor and how many claims it serves.
int g_fd = -1;
int g_claims = 0;
QString g_step;

QString recordPath()
{
    return CGlobal::systemPath(STEP_AT_WORK_RECORD);
}

void writeRecord(int fd, const QString& step)
{
    const QByteArray line = QStringLiteral("%1 %2 %3\n")
                                .arg(step)
                                .arg(::getpid())
                                .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddThh:mm:ss")))
                                .toUtf8();
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, line.constData(), static_cast<size_t>(line.size()), 0) != line.size())
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("Unable to write the record of the step at work into %1").arg(recordPath()));
}

// The record's line as another process wrote it; a field that is not what the agent writes is
// left out.
CStepAtWork::Holder readRecord(int fd)
{
    CStepAtWork::Holder holder;
    holder.step = QStringLiteral("a step");
    char buffer[RECORD_LIMIT];
    const ssize_t size = ::pread(fd, buffer, sizeof buffer, 0);
    if (size <= 0 || size >= RECORD_LIMIT)
        return holder;
    // The step may hold a blank ("SET STAGINGDIRECTORY"): the process id and the time are the
    // last two fields.
    const QString line = QString::fromUtf8(buffer, static_cast<int>(size)).trimmed();
    const int timeAt = line.lastIndexOf(QLatin1Char(' '));
    const int pidAt = timeAt > 0 ? line.lastIndexOf(QLatin1Char(' '), timeAt - 1) : -1;
    if (pidAt <= 0)
        return holder;
    static const QStringList steps{QStringLiteral("Staging"), QStringLiteral("Installing"),
                                   QStringLiteral("Activating"), QStringLiteral("SET STAGINGDIRECTORY"),
                                   QStringLiteral("CLEARSTAGING")};
    if (steps.contains(line.left(pidAt)))
        holder.step = line.left(pidAt);
    bool number = false;
    const qint64 pid = line.mid(pidAt + 1, timeAt - pidAt - 1).toLongLong(&number);
    if (number && pid > 0)
        holder.pid = pid;
    const QDateTime started = QDateTime::fromString(line.mid(timeAt + 1), QStringLiteral("yyyy-MM-ddThh:mm:ss"));
    if (started.isValid())
        holder.started = started.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    return holder;
}
}  // namespace

bool CStepAtWork::heldElsewhere(Holder& holder)
{
    if (g_fd != -1)
        return false;
    const QString path = recordPath();
    if (!inPrivateFolder(path))
        return false;
    const int fd = openExistingLockFile(path);
    if (fd == -1)
        return false;
    // A shared lock is granted only while no process holds the exclusive one.
    const bool free = flockRetried(fd, LOCK_SH | LOCK_NB) == 0;
    if (!free)
        holder = readRecord(fd);
    ::close(fd);
    return !free;
}

CStepAtWork::Claim::Claim(const QString& step)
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
    for (int attempt = 0; attempt < LOCK_ATTEMPTS && inPrivateFolder(path); ++attempt) {
        const int fd = openOwnLockFile(path);
        if (fd == -1)
            break;
        if (flockRetried(fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK) {
                m_other = readRecord(fd);
                m_refused = true;
                ::close(fd);
                return;
            }
            ::close(fd);
            break;
        }
        if (!isOwnLockFileAt(fd, path)) {
            ::close(fd);  // replaced while it was not held: the lock on the old file goes with it
            continue;
        }
        g_fd = fd;
        g_claims = 1;
        g_step = step;
        writeRecord(fd, step);
        m_held = true;
        return;
    }
    ORVLOG(LOGTYPE_ERROR, QStringLiteral("Unable to hold %1: %2 goes on without the record of the step at work")
                              .arg(path, step));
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
    // Emptied while still held: no reader finds an old line under a free lock.
    if (::ftruncate(g_fd, 0) != 0)
        ORVLOG(LOGTYPE_WARN, QStringLiteral("Unable to empty the record of the step at work"));
    flockRetried(g_fd, LOCK_UN);
    ::close(g_fd);
    g_fd = -1;
    g_step.clear();
}

QString CStepAtWork::besideText(const Holder& holder, const QString& command)
{
    const QString who = holder.pid > 0 ? QStringLiteral("process id %1").arg(holder.pid)
                                       : QStringLiteral("process id not recorded yet");
    const QString since = holder.started.isEmpty() ? QString() : QStringLiteral(", since %1").arg(holder.started);
    return QStringLiteral("%1 is at work in another ORV ZELT process (%2%3): %4 does not start beside it. Wait until it "
                          "has ended (STATUS shows the request), then run %4 again.")
        .arg(holder.step, who, since, command);
}
