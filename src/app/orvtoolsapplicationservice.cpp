// The agent's Linux service: the start-up, the polling loop and the stop on SIGUSR1.

#include "orvtoolsapplication.h"

#include <QElapsedTimer>

#include <exception>
#include <limits>
#include <signal.h>

#include "deploygate.h"
#include "deploystatus.h"
#include "global.h"
#include "orvtoolsconstants.h"
#include "orvtoolsmembers.h"
#include "pollingschedule.h"
#include "requestread.h"
#include "setvaluerules.h"
#include "stepatwork.h"

#include <stdexcept>

static const char kOrvLogSource[] = "src/orvtoolsapplicationservice";

namespace {
// One turn of the wait: Qt events for at most this long, then a sleep that a signal cuts short.
const int TURN_EVENTS_MS = 1000;
const int TURN_SLEEP_MS = 5000;

// The service's own part of an exception that ends it: "Stopped" where that can still be written
// (its own failure only logged), then the PID file, when this process wrote it. The exception
// itself goes on to main.
void stopAfterException(CORVTOOLSApplication& application, bool pidFileWritten)
{
    try {
        application.setServiceState(ORVTOOLS_SERVICE_STOPPED);
    } catch (const std::exception& error) {
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("Failed to record the service state %1: %2\n")
                                  .arg(ORVTOOLS_SERVICE_STOPPED, CGlobal::fromCString(error.what())));
    } catch (...) {
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("Failed to record the service state %1\n").arg(ORVTOOLS_SERVICE_STOPPED));
    }
    if (pidFileWritten)
        CGlobal::deleteLinuxServicePidFile();
}

// From "Service Started" to the deleted PID file; `pidFileWritten` tells the caller how far it got.
void runService(CORVTOOLSApplication& application, bool& pidFileWritten)
{
    ORVLOG(LOGTYPE_INFO, QStringLiteral("Service Started\n"));
    application.setServiceState(ORVTOOLS_SERVICE_RUNNING);
    if (!CGlobal::writeLinuxServicePidToFile()) {
        // "ServiceState" stays "Running": nothing has run that could stop.
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("writeLinuxServicePidToFile:not able to create a pid file\n"));
        return;
    }
    pidFileWritten = true;
    ORVLOG(LOGTYPE_INFO, QStringLiteral("Starting polling loop\n"));
    while (!application.serviceTerminated()) {
        application.doPolling();
        application.waitForPollingInterval();
    }
    // The handler only sets the flag: what it would say is said here, once.
    ORVLOG(LOGTYPE_INFO, QStringLiteral("In killSignalHandler(); received kill signal\n"));
    ORVLOG(LOGTYPE_INFO, QStringLiteral("Service Stopped\n"));
    application.setServiceState(ORVTOOLS_SERVICE_STOPPED);
    CGlobal::deleteLinuxServicePidFile();
}
}  // namespace

void startOnLinuxAsService()
{
    ORVLOG(LOGTYPE_INFO, QStringLiteral("ORV ZELT: startOnLinuxAsService\n"));
    auto* application = qobject_cast<CORVTOOLSApplication*>(QCoreApplication::instance());
    if (!application)
        return;
    if (!CGlobal::closeStandardFds()) {
        ORVLOG(LOGTYPE_ERROR,
               QStringLiteral("startOnLinuxAsService:not able to close all the standard file descriptors\n"));
        return;
    }
    // In place before the PID file exists: STOP never signals a process that is not ready for it.
    application->registerSignalhandler();
    bool pidFileWritten = false;
    try {
        runService(*application, pidFileWritten);
    } catch (...) {
        stopAfterException(*application, pidFileWritten);
        throw;
    }
}

bool CORVTOOLSApplication::registerSignalhandler()
{
    // No SA_RESTART: the stop signal ends the wait's sleep at once.
    struct sigaction action = {};
    action.sa_handler = &CORVTOOLSApplication::killSignalHandler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGUSR1, &action, nullptr);
    return true;
}

void CORVTOOLSApplication::killSignalHandler(int signal)
{
    // Nothing but the flag: a handler may not log or allocate.
    Q_UNUSED(signal);
    killSignalReceived = 1;
}

bool CORVTOOLSApplication::serviceTerminated()
{
    return killSignalReceived != 0;
}

void CORVTOOLSApplication::doPolling()
{
    // One schedule per process: the interval and pause clocks live as long as the service.
    static CPollingSchedule schedule(&CPollingSchedule::monotonicMilliseconds);
    CPollingSchedule::Step step;
    // Unread, the schedule logs why and keeps its own interval: no default is taken for the page.
    step.pollingInterval = [this] {
        return readAgentPage(m_interface)
            .visit(
                [](const CORVToolsNS& page) {
                    bool ok = false;
                    return page.gi(ORVTOOLS_POLLING_INTERVAL_IN_MINUTES, ok);
                },
                [](const RequestUnread& unread) -> int {
                    throw std::runtime_error(CGlobal::toCString(unreadText(unread)).toStdString());
                });
    };
    step.selfUpdateInProgress = [this] { return isSelfUpdateInProgress(); };
    step.runAutoMode = [this] {
        m_watchedEngine = 0;
        executeAutoMode();
        watchAfterAutomaticRun();
    };
    // No controller call: asked at every turn that is not due.
    step.installationEnded = [this] { return watchedEngineEnded(); };
    schedule.poll(step);
}

void CORVTOOLSApplication::watchAfterAutomaticRun()
{
    m_recordedEngine = CGlobal::recordedEngineProcess(&m_recordedEngineStart);
    m_watchedEngine = 0;
    const bool installing = readRequest(m_interface).visit(
        [](const RequestFacts& request) { return isDeployStatus(request.state, DeployStatus::Installing); },
        // Unread: the engine record alone says which engine to watch.
        [](const RequestUnread&) { return true; });
    if (!installing)
        return;
    // Not only an engine that runs now: the one the run left may end before this look, and its
    // results still wait to be recorded.
    const qint64 known = readRequest(m_interface)
                             .visit([](const RequestFacts& request) { return installationEngine(request); },
                                    [](const RequestUnread&) { return qint64(0); });
    const qint64 engine = known >= 1 ? known : m_recordedEngine;
    // One this service saw end and tried to settle is not watched again.
    if (engine != m_endedEngine)
        m_watchedEngine = engine;
}

void CORVTOOLSApplication::watchRecordedEngine()
{
    quint64 start = 0;
    const qint64 recorded = CGlobal::recordedEngineProcess(&start);
    if (recorded == m_recordedEngine && start == m_recordedEngineStart)
        return;
    m_recordedEngine = recorded;
    m_recordedEngineStart = start;
    if (recorded < 1)
        return;
    // Started since the last look, by whichever command: its results are recorded once it ends.
    m_watchedEngine = recorded;
    ORVLOG(LOGTYPE_INFO, QStringLiteral("An installation's engine was started (ORV MAVO process %1); the service "
                                        "settles the request at its first turn after the engine has ended\n")
                             .arg(recorded));
}

bool CORVTOOLSApplication::watchedEngineEnded()
{
    watchRecordedEngine();
    if (m_watchedEngine < 1 || CGlobal::isUpdateEngineProcess(m_watchedEngine))
        return false;
    // A step another process claims (a DEPLOY that waits for its engine) records it itself, and the
    // recovery would leave the request to it: watched until that claim has ended.
    CStepAtWork::Holder atWork;
    if (CStepAtWork::heldElsewhere(atWork))
        return false;
    m_endedEngine = m_watchedEngine;
    m_watchedEngine = 0;
    return true;
}

void CORVTOOLSApplication::waitForPollingInterval()
{
    // n x 60 milliseconds, not minutes: the wait only spaces the loop's turns, the schedule
    // measures the interval.
    // Unread, the turns are spaced by the shortest interval: the next turn reads again.
    const int minutes = readAgentPage(m_interface)
                            .visit(
                                [](const CORVToolsNS& page) {
                                    bool ok = false;
                                    return page.gi(ORVTOOLS_POLLING_INTERVAL_IN_MINUTES, ok);
                                },
                                [](const RequestUnread&) { return SHORTEST_POLLING_INTERVAL_MINUTES; });
    waitForTimeElapsedOrKillSignal(static_cast<qint64>(minutes) * 60);
}

void CORVTOOLSApplication::waitForTimeElapsedOrKillSignal(qint64 ms)
{
    // Computed in 64 bits; a wait beyond what an int holds is kept at the longest one.
    const int limit = CGlobal::scaledWait(static_cast<int>(qBound<qint64>(0, ms, std::numeric_limits<int>::max())));
    QElapsedTimer timer;
    timer.start();
    // Both ends are tested after a turn, so at least one turn runs.
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, TURN_EVENTS_MS);
        CGlobal::sleep(TURN_SLEEP_MS);
    } while (timer.elapsed() < limit && !serviceTerminated());
}

bool CORVTOOLSApplication::isSelfUpdateInProgress()
{
    return isSelfUpdateInProgress(m_interface);
}

bool CORVTOOLSApplication::isSelfUpdateInProgress(CKVRInterface& interface)
{
    // In this order; the first that fails ends the test, and the later ones are not read. The
    // engine itself counts: after an interrupted self-update another process may hold its number,
    // which would hold back the automatic mode (and the recovery that settles the request).
    return readRequest(interface).visit(
        [](const RequestFacts& request) {
            return request.selfUpdate && installationInProgress(request) != 0;
        },
        // Unread, the automatic mode is not held back on a guess: its own run reads the request
        // and ends with the read's code before it changes anything.
        [](const RequestUnread&) { return false; });
}
