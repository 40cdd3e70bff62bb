#include "global.h"
#include "hostdevices.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <cmath>
#include <unistd.h>

static const char kOrvLogSource[] = "../common/src/global";

namespace {
const char AGENT_EXECUTABLE[] = "orvzelt";
const char UPTIME_FILE[] = "/proc/uptime";
const int HOST_TOOL_TIMEOUT_MS = 300000;
const int DF_TIMEOUT_MS = 5000;
// Beyond this an uptime is no uptime (and would not fit the seconds of a date).
const double MAX_UPTIME_SECONDS = 1e12;
// What ps prints of each process for the instance checks: its effective user id, then its full
// command line.
const char PS_FORMAT[] = "uid=,args=";

// The lines of a tool's standard output, read as C text up to its first zero byte.
QStringList outputLines(const QByteArray& out)
{
    return CGlobal::fromCString(out.constData()).split(QLatin1Char('\n'));
}

// The command lines of the processes in ps output (PS_FORMAT) that run as the agent's own user.
// A process of any other user never counts: an unprivileged user's script that merely carries
// the agent's or the engine's name must not make the agent refuse to run or wait for it.
QStringList ownCommandLines(const QByteArray& out)
{
    static const QRegularExpression space(QStringLiteral("\\s"));
    const QString ownUid = QString::number(::geteuid());
    QStringList commands;
    for (const QString& rawLine : outputLines(out)) {
        const QString line = rawLine.trimmed();
        const int end = line.indexOf(space);
        if (end > 0 && line.left(end) == ownUid)
            commands << line.mid(end + 1);
    }
    return commands;
}

// The service as the process list shows it: the words after the last "orvzelt" are "orvzelt /svc".
bool isServiceCommandLine(const QString& line, const QString& agent)
{
    const int at = line.lastIndexOf(agent, -1, Qt::CaseInsensitive);
    if (at < 0)
        return false;
    const QStringList parts = line.mid(at).trimmed().split(QLatin1Char('/'), Qt::KeepEmptyParts);
    return parts.size() > 1 && parts.at(0).trimmed() == agent && parts.at(1).trimmed() == QLatin1String("svc");
}

// The first argument of an agent process: the word after its program word (the first word named
// "orvzelt", which a script's interpreter may precede), else after the first word; "" when none.
QString firstAgentArgument(const QString& line, const QString& agent)
{
    const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    int program = 0;
    for (int i = 0; i < words.size(); ++i) {
        if (QFileInfo(words.at(i)).fileName() == agent) {
            program = i;
            break;
        }
    }
    return words.value(program + 1);
}
}

bool CGlobal::checkORVZELTInstanceisRunninginLinux(int& serviceCount, int& onDemandCount)
{
    serviceCount = 0;
    onDemandCount = 0;
    // ps -C selects the processes whose command name is exactly the executable's. Its status is
    // of no interest: with no such process it fails and prints nothing.
    const QString agent = QString::fromLatin1(AGENT_EXECUTABLE);
    QByteArray out;
    if (!runProcess(QString(), QStringLiteral("ps"),
                    QStringList{QStringLiteral("-C"), agent, QStringLiteral("-o"), QLatin1String(PS_FORMAT)}, out,
                    HOST_TOOL_TIMEOUT_MS))
        return false;

    // Every agent process that is not the service counts as on demand unless its first argument
    // names the service: "orvzelt /stage" runs on demand as much as "orvzelt -stage", and a request
    // it works on must not look abandoned to the other kind of process.
    for (const QString& rawLine : ownCommandLines(out)) {
        const QString line = rawLine.simplified();
        if (isServiceCommandLine(line, agent))
            ++serviceCount;
        else if (!firstAgentArgument(line, agent).contains(QLatin1String("/svc"), Qt::CaseInsensitive))
            ++onDemandCount;
    }
    return true;
}

bool CGlobal::checkForRunningORVToolsInstance(InstanceToCheck which, ModeRunning mode)
{
    Q_UNUSED(mode);
    int serviceCount = 0;
    int onDemandCount = 0;
    if (!checkORVZELTInstanceisRunninginLinux(serviceCount, onDemandCount))
        return false;
    // The calling process is one of those counted.
    switch (which) {
    case CHECK_SERVICE_INSTANCE:
        return serviceCount > 1;
    case CHECK_ONDEMAND_INSTANCE:
        return onDemandCount > 1;
    }
    return true;
}

bool CGlobal::isORVZELTOnDemandRunning(ModeRunning mode)
{
    Q_UNUSED(mode);
    int serviceCount = 0;
    int onDemandCount = 0;
    return checkORVZELTInstanceisRunninginLinux(serviceCount, onDemandCount) && onDemandCount >= 1;
}

bool CGlobal::isORVZELTServiceRunning(ModeRunning mode)
{
    Q_UNUSED(mode);
    int serviceCount = 0;
    int onDemandCount = 0;
    return checkORVZELTInstanceisRunninginLinux(serviceCount, onDemandCount) && serviceCount >= 1;
}

bool CGlobal::checkInstanceisRunninginLinux(QString name)
{
    QByteArray out;
    if (!runProcess(QString(), QStringLiteral("ps"),
                    QStringList{QStringLiteral("-e"), QStringLiteral("-ww"), QStringLiteral("-o"),
                                QLatin1String(PS_FORMAT)},
                    out, HOST_TOOL_TIMEOUT_MS))
        return false;
    // The name is taken literally and must end the command line or be followed by white space.
    const QRegularExpression pattern(QRegularExpression::escape(name) + QStringLiteral("($|\\s)"));
    for (const QString& rawLine : ownCommandLines(out)) {
        // Lines of grep processes never count: someone searching for the name is not running it.
        if (rawLine.contains(QLatin1String("grep")))
            continue;
        if (pattern.match(rawLine.trimmed()).hasMatch())
            return true;
    }
    return false;
}

bool CGlobal::checkForRunningORVMAVOInstance()
{
    return checkInstanceisRunninginLinux(QStringLiteral("orvmavo_service_x86"))
           || checkInstanceisRunninginLinux(QStringLiteral("orvmavo_service_x64"));
}

bool CGlobal::isTUNLDriverAvailable()
{
    const ChildResult run = runChild(QString(), QStringLiteral("lsmod"), QStringList(), HOST_TOOL_TIMEOUT_MS);
    if (!run.exited()) {
        ORVLOG(LOGTYPE_ERROR, run.describe());
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("Failed to run lsmod command"));
        return false;
    }
    return fromCString(run.out.constData()).contains(QLatin1String(ORV_CHANNEL_MODULE_NAME), Qt::CaseInsensitive);
}

void CGlobal::getLastBootTime(QDateTime& bootTime)
{
    // Without a readable uptime there is no boot time: an invalid date, never "now".
    bootTime = QDateTime();
    QByteArray out;
    if (!runProcess(QString(), QStringLiteral("cat"), QStringList() << systemPath(QString::fromLatin1(UPTIME_FILE)),
                    out, HOST_TOOL_TIMEOUT_MS))
        return;
    const QStringList fields = fromCString(out.constData()).simplified().split(QLatin1Char(' '));
    bool ok = false;
    const double uptime = fields.at(0).toDouble(&ok);
    if (!ok || !std::isfinite(uptime) || uptime < 0.0 || uptime > MAX_UPTIME_SECONDS)
        return;
    bootTime = QDateTime::currentDateTime().addSecs(-static_cast<qint64>(uptime));
}

bool CGlobal::getFreeDiskSpace(QString path, qulonglong& bytes)
{
    // df runs without a shell, the path as one argument that cannot read as an option, and its
    // exit status counts: a df that failed has measured nothing.
    const QStringList arguments{QStringLiteral("-P"), argumentPath(path)};
    const QString command = QStringLiteral("df ") + arguments.join(QLatin1Char(' '));
    ORVLOG(LOGTYPE_DEBUG, QStringLiteral("exec command: %1").arg(command));
    const ChildResult run = runChild(QString(), QStringLiteral("df"), arguments, DF_TIMEOUT_MS);
    if (!run.exited()) {
        ORVLOG(LOGTYPE_WARN, run.describe());
        ORVLOG(LOGTYPE_WARN, QStringLiteral("Warning: Failed to exec %1.").arg(command));
        return false;
    }
    if (run.exitCode != 0) {
        ORVLOG(LOGTYPE_ERROR, run.describe());
        return false;
    }
    // The "Available" column of the data line (the second), in 1024-byte blocks.
    const QString available = outputLines(run.out).value(1).simplified().section(QLatin1Char(' '), 3, 3);
    bool ok = false;
    qulonglong blocks = available.toULongLong(&ok, 10);
    if (!ok)
        blocks = 0;
    bytes = blocks * 1024;
    ORVLOG(LOGTYPE_INFO, QStringLiteral("space available in bytes  is %1").arg(bytes));
    return true;
}
