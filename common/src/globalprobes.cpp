#include "global.h"
#include "hostdevices.h"
#include "processlist.h"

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

// The lines of a tool's standard output, read as C text up to its first zero byte.
QStringList outputLines(const QByteArray& out)
{
    return CGlobal::fromCString(out.constData()).split(QLatin1Char('\n'));
}

// A process's command line as the counting rules read it: its argument words, blank-separated.
QString commandLineOf(const ListedProcess& process)
{
    return process.words.join(QLatin1Char(' '));
}

ProcessCheck checkOf(bool readWhole, bool running)
{
    if (!readWhole)
        return ProcessCheck::CannotTell;
    return running ? ProcessCheck::Running : ProcessCheck::NotRunning;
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
    // The processes whose name is exactly the executable's, as the agent's own user runs them.
    const QString agent = QString::fromLatin1(AGENT_EXECUTABLE);
    QList<ListedProcess> processes;
    if (!readOwnProcesses(agent, processes))
        return false;

    // Every agent process that is not the service counts as on demand unless its first argument
    // names the service: "orvzelt /stage" runs on demand as much as "orvzelt -stage", and a request
    // it works on must not look abandoned to the other kind of process.
    for (const ListedProcess& process : processes) {
        const QString line = commandLineOf(process).simplified();
        if (isServiceCommandLine(line, agent))
            ++serviceCount;
        else if (!firstAgentArgument(line, agent).contains(QLatin1String("/svc"), Qt::CaseInsensitive))
            ++onDemandCount;
    }
    return true;
}

ProcessCheck CGlobal::checkForRunningORVToolsInstance(InstanceToCheck which, ModeRunning mode)
{
    Q_UNUSED(mode);
    int serviceCount = 0;
    int onDemandCount = 0;
    const bool counted = checkORVZELTInstanceisRunninginLinux(serviceCount, onDemandCount);
    // The calling process is one of those counted.
    switch (which) {
    case CHECK_SERVICE_INSTANCE:
        return checkOf(counted, serviceCount > 1);
    case CHECK_ONDEMAND_INSTANCE:
        return checkOf(counted, onDemandCount > 1);
    }
    return ProcessCheck::Running;
}

ProcessCheck CGlobal::checkInstanceisRunninginLinux(QString name)
{
    QList<ListedProcess> processes;
    if (!readOwnProcesses(QString(), processes))
        return ProcessCheck::CannotTell;
    // The name is taken literally and must end the command line or be followed by white space.
    const QRegularExpression pattern(QRegularExpression::escape(name) + QStringLiteral("($|\\s)"));
    for (const ListedProcess& process : processes) {
        const QString line = commandLineOf(process);
        // Lines of grep processes never count: someone searching for the name is not running it.
        if (line.contains(QLatin1String("grep")))
            continue;
        if (pattern.match(line.trimmed()).hasMatch())
            return ProcessCheck::Running;
    }
    return ProcessCheck::NotRunning;
}

ProcessCheck CGlobal::checkForRunningORVMAVOInstance()
{
    const ProcessCheck x86 = checkInstanceisRunninginLinux(QStringLiteral("orvmavo_service_x86"));
    if (x86 != ProcessCheck::NotRunning)
        return x86;
    return checkInstanceisRunninginLinux(QStringLiteral("orvmavo_service_x64"));
}

QString CGlobal::unreadableProcessListText(const QString& unknown, const QString& refusal)
{
    return QStringLiteral("The process list could not be read whole, so %1 cannot be told. %2 Make sure /proc is "
                          "mounted and readable, then run the command again.")
        .arg(unknown, refusal);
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
    const ChildResult run =
        runChild(QString(), QStringLiteral("cat"), QStringList() << systemPath(QString::fromLatin1(UPTIME_FILE)),
                 HOST_TOOL_TIMEOUT_MS);
    if (!run.exited())
        return;
    const QStringList fields = fromCString(run.out.constData()).simplified().split(QLatin1Char(' '));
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
