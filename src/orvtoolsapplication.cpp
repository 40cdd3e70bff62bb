#include "orvtoolsapplication.h"

#include <QElapsedTimer>

#include <ctime>

#include "command.h"
#include "commandlineparser.h"
#include "global.h"
#include "hintent.h"
#include "orvtoolsconstants.h"
#include "placeholders.h"

static const char kOrvLogSource[] = "src/orvtoolsapplication";

volatile sig_atomic_t CORVTOOLSApplication::killSignalReceived = 0;

namespace {
const QString INVALID_COMMAND_LINE_TEXT = QStringLiteral(
    "Command or parameter(s) is invalid or out-of-range. Use orvzelt /help to get available commands and syntax.");
const QString COMMAND_NOT_SUPPORTED_TEXT = QStringLiteral("Command not supported");
const QString SILENT_OPTION = QStringLiteral("--silent");
}

CORVTOOLSApplication::CORVTOOLSApplication(int& argc, char** argv)
    : QCoreApplication(argc, argv),
      m_adapter(QCoreApplication::applicationDirPath()),
      m_interface(m_adapter),
      offlineEnvironment(readOfflineEnvironment()),
      m_argc(argc),
      m_argv(argv)
{
    CGlobal::g_zeltBinDir = QDir(QCoreApplication::applicationDirPath());
}

CORVTOOLSApplication::~CORVTOOLSApplication() = default;

void CORVTOOLSApplication::timeToWait(int ms)
{
    ms = CGlobal::scaledWait(ms);
    QElapsedTimer timer;
    timer.start();
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, qMax(ms, 0));
        if (ms > 0) {
            struct timespec pause;
            pause.tv_sec = ms / 1000;
            pause.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
            ::nanosleep(&pause, nullptr);
        }
    } while (timer.elapsed() < ms);
}

bool CORVTOOLSApplication::readOfflineEnvironment()
{
    // Unset reads as empty text and text that is no number as 0.
    return qEnvironmentVariable("CINDRA").toInt(nullptr, 10) == 1;
}

void CORVTOOLSApplication::getArgumentsOnLinux(QStringList& arguments)
{
    arguments.clear();
    for (int i = 0; i < m_argc; ++i)
        arguments << QString::fromLocal8Bit(m_argv[i]);
}

RetCode CORVTOOLSApplication::setServiceState(QString state)
{
    return setServiceState(m_interface, state);
}

RetCode CORVTOOLSApplication::setServiceState(CKVRInterface& interface, const QString& state)
{
    const QString current = interface.getString(ORVTOOLS_NS, QStringLiteral("ServiceState"));
    if (current.compare(state, Qt::CaseInsensitive) == 0)
        return OK;
    return interface.setString(ORVTOOLS_NS, QStringLiteral("ServiceState"), state);
}

QString CORVTOOLSApplication::onDemandCommandLine(QStringList arguments)
{
    if (!arguments.isEmpty())
        arguments.removeFirst();
    // Only an exact "--silent" goes; one in other letters stays and fails the parse. The option
    // changes nothing else: the command runs with its console output on.
    arguments.removeOne(SILENT_OPTION);
    return arguments.join(QLatin1Char(' '));
}

int CORVTOOLSApplication::executeOnDemandMode()
{
    ORVLOG(LOGTYPE_INFO, QStringLiteral("Executing OnDemand mode command"));
    CCommandLineParser parser(m_interface);
    QStringList arguments;
    getArgumentsOnLinux(arguments);
    const int result = runCommandLine(parser, onDemandCommandLine(arguments));
    // Hands the buffered audit records to the controller's health log; an exception skips it.
    if (CGlobal::gp_logger)
        CGlobal::gp_logger->postLogsToQLB();
    return result;
}

int CORVTOOLSApplication::runCommandLine(CCommandLineParser& parser, const QString& line)
{
    if (!parser.parseCommandLine(line)) {
        CGlobal::printOnConsole(INVALID_COMMAND_LINE_TEXT, true);
        ORVLOG(LOGTYPE_INFO, INVALID_COMMAND_LINE_TEXT);
        return GENERAL_FAILURE;
    }
    const QSharedPointer<CHIntent> tree = parser.getCommandHIntent();
    if (tree.isNull()) {
        CGlobal::printOnConsole(COMMAND_NOT_SUPPORTED_TEXT, true);
        ORVLOG(LOGTYPE_INFO, COMMAND_NOT_SUPPORTED_TEXT);
        return GENERAL_FAILURE;
    }
    bool ok = false;
    tree->gi(COMMAND_INDEX_TAG, ok);
    if (!ok) {
        CGlobal::printOnConsole(COMMAND_NOT_SUPPORTED_TEXT, true);
        ORVLOG(LOGTYPE_INFO, QStringLiteral("Failed to retrieve command index"));
        return GENERAL_FAILURE;
    }
    // Placeholder until the executor factory lands: the controller check, the restores, the
    // recovery and the command itself are not part of this build. It says so, and fails.
    const QString notAvailable = commandNotAvailableText(tree->gs(COMMAND_NAME_TAG, ok));
    CGlobal::printOnConsole(notAvailable, true);
    ORVLOG(LOGTYPE_ERROR, notAvailable);
    return GENERAL_FAILURE;
}
