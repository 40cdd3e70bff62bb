#include "pollingschedule.h"

#include <QElapsedTimer>
#include <QString>

#include <exception>
#include <limits>

#include "global.h"

static const char kOrvLogSource[] = "src/pollingschedule";

namespace {
const QString SKIPPING_TEXT = QStringLiteral("Self update is in progress; skipping automode execution\n");

// Runs `action`; an exception is logged and goes no further. False when one was caught.
template <typename Action>
bool loggedOnThrow(Action action)
{
    try {
        action();
        return true;
    } catch (const std::exception& error) {
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("Application error: %1\n").arg(CGlobal::fromCString(error.what())));
    } catch (...) {
        ORVLOG(LOGTYPE_INFO, QStringLiteral("Unknown application error\n"));
    }
    return false;
}

// A fixed wait beyond what an int holds is kept at the nearest one.
qint64 scaledMs(qint64 ms)
{
    const qint64 bounded = qBound<qint64>(std::numeric_limits<int>::min(), ms, std::numeric_limits<int>::max());
    return CGlobal::scaledWait(static_cast<int>(bounded));
}
}  // namespace

CPollingSchedule::CPollingSchedule(Clock clock) : m_clock(std::move(clock)) {}

qint64 CPollingSchedule::monotonicMilliseconds()
{
    static QElapsedTimer timer;
    if (!timer.isValid())
        timer.start();
    return timer.elapsed();
}

void CPollingSchedule::poll(const Step& step)
{
    int minutes = DEFAULT_INTERVAL_MINUTES;
    loggedOnThrow([&] {
        minutes = step.pollingInterval();
        updatePause(step);
    });

    const bool firstCall = m_recordedElapsed == 0;
    if (firstCall) {
        runUnlessPaused(step, "Running automode on service start\n");
        ORVLOG(LOGTYPE_INFO, QStringLiteral("PollingIntervalInMinutes=%1 minutes\n").arg(minutes));
        m_intervalStart = m_clock();
    }
    // The value of the previous call's end: a run comes due only in the call after the one that
    // found the interval over.
    if (m_recordedElapsed >= dueThresholdMs(minutes)) {
        ORVLOG(LOGTYPE_INFO, QStringLiteral("Polling interval reached\n"));
        runUnlessPaused(step, "Running automode\n");
        m_intervalStart = m_clock();
    } else if (!firstCall && installationEnded(step)) {
        // Its results are recorded now, not an interval (up to a day) later.
        ORVLOG(LOGTYPE_INFO, QStringLiteral("The engine of the installation in progress has ended\n"));
        runUnlessPaused(step, "Running automode\n");
        m_intervalStart = m_clock();
    }
    m_recordedElapsed = m_clock() - m_intervalStart + 1;
}

void CPollingSchedule::updatePause(const Step& step)
{
    const bool inProgress = step.selfUpdateInProgress();
    if (!m_paused) {
        if (inProgress) {
            m_pauseStart = m_clock();
            m_paused = true;
        }
        return;
    }
    // A pause past its limit is lifted for one call; the next call starts it anew.
    if (!inProgress || m_clock() - m_pauseStart > scaledMs(MAX_SELF_UPDATE_PAUSE_MS))
        m_paused = false;
}

void CPollingSchedule::runUnlessPaused(const Step& step, const char* runLine)
{
    if (m_paused) {
        ORVLOG(LOGTYPE_INFO, SKIPPING_TEXT);
        return;
    }
    ORVLOG(LOGTYPE_INFO, QString::fromLatin1(runLine));
    loggedOnThrow(step.runAutoMode);
}

bool CPollingSchedule::installationEnded(const Step& step)
{
    bool ended = false;
    if (step.installationEnded)
        loggedOnThrow([&] { ended = step.installationEnded(); });
    return ended;
}

qint64 CPollingSchedule::dueThresholdMs(int minutes) const
{
    return scaledMs(static_cast<qint64>(minutes) * MS_PER_MINUTE);
}
