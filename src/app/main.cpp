#include <QString>

#include <exception>

#include "global.h"
#include "logmask.h"
#include "orvtoolsapplication.h"

static const char kOrvLogSource[] = "src/main";

namespace {
// The first argument alone decides: the service when it holds "/svc" in any case.
bool isServiceStart(int argc, char** argv)
{
    return argc > 1 && QString::fromLocal8Bit(argv[1]).contains(QStringLiteral("/svc"), Qt::CaseInsensitive);
}

// Sets up the log of this kind of process; false when another process of the same kind runs, or
// when that cannot be told (the process list could not be read whole), which has then been
// reported. Runs before the application object exists.
bool setUpAlone(const QString& logFileName, InstanceToCheck kind, ModeRunning mode, const QString& refusal)
{
    CGlobal::setAppSettings(logFileName);   // a log that cannot be set up leaves the run without one
    const ProcessCheck another = CGlobal::checkForRunningORVToolsInstance(kind, mode);
    if (another == ProcessCheck::NotRunning)
        return true;
    if (another == ProcessCheck::Running) {
        CGlobal::printOnConsole(refusal, true);
        ORVLOG(LOGTYPE_INFO, refusal);
        return false;
    }
    const QString unknown = CGlobal::unreadableProcessListText(
        QStringLiteral("whether another instance of ORV ZELT is running"), QStringLiteral("Nothing was run."));
    CGlobal::printOnConsole(unknown, true);
    ORVLOG(LOGTYPE_ERROR, unknown);
    return false;
}

// An exception that escapes a run ends the process with 1: logged at ERROR and, when `print`,
// shown on the console.
template <typename Run>
int guarded(Run run, bool print)
{
    QString message;
    try {
        return run();
    } catch (const std::exception& error) {
        message = QStringLiteral("Application error: %1").arg(CGlobal::fromCString(error.what()));
    } catch (...) {
        message = QStringLiteral("Unknown application error");
    }
    ORVLOG(LOGTYPE_ERROR, message + QLatin1Char('\n'));
    if (print)
        CGlobal::printOnConsole(message, true);
    return 1;
}

// The service ends with 0 however its start-up went; only an escaped exception gives 1.
int runService()
{
    startOnLinuxAsService();
    return 0;
}
}

int main(int argc, char* argv[])
{
    // Before anything is made: the caller's umask decides no file's or folder's mode.
    CGlobal::takeAgentUmask();
    // Before the first line is logged: the credentials of the command line are hidden wherever a
    // later line repeats them.
    for (int i = 1; i < argc; ++i)
        rememberCommandWordCredentials(QString::fromLocal8Bit(argv[i]));
    const bool service = isServiceStart(argc, argv);
    if (service)
        CGlobal::settleServiceProcess();
    const bool alone =
        service ? setUpAlone(QStringLiteral("orvzelt_service.log"), CHECK_SERVICE_INSTANCE, RUNNING_AS_SERVICE,
                             QStringLiteral("Another Instance of ORV ZELT service is running already"))
                : setUpAlone(QStringLiteral("orvzelt.log"), CHECK_ONDEMAND_INSTANCE, RUNNING_ONDEMAND,
                             QStringLiteral("Another Instance of ORV ZELT ondemand instance is running already"));
    if (!alone)
        return 1;

    int exitCode = 1;
    {
        CORVTOOLSApplication application(argc, argv);
        const QString first = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
        ORVLOG(LOGTYPE_INFO, QStringLiteral("ORV ZELT: Main:Arguments %1 ").arg(maskCommandWord(first)));
        if (service)
            exitCode = guarded(runService, false);
        else
            exitCode = guarded([&application] { return application.executeOnDemandMode(); }, true);
        // The global logger goes before the application object.
        CGlobal::cleanUp();
    }
    return exitCode;
}
