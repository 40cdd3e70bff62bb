#ifndef ORVZELT_POLLINGSCHEDULE_H
#define ORVZELT_POLLINGSCHEDULE_H

#include <QtGlobal>

#include <functional>

// When the service runs its automatic mode: at the first polling step and then once per polling
// interval, with due runs skipped while the agent's own update is being installed, and at the
// first step after the engine of an installation it watches has ended (one a run left in progress,
// or one any command started since: CORVTOOLSApplication::watchedEngineEnded). One schedule
// per service process (the polling step keeps it); the clock is handed in so that tests can move
// time.
//
// poll(step), one polling step:
//   1. n := 5, then n := step.pollingInterval() (minutes; 0 when the namespace cannot be loaded)
//   2. the pause: off and a self-update in progress -> the pause clock starts, pause on; on and
//      none in progress -> off; on, in progress and the pause clock past MAX_SELF_UPDATE_PAUSE_MS
//      -> off for this call without a restart of the pause clock (it starts anew at the next call)
//      An exception from 1 or 2: ERROR "Application error: %1\n" (std::exception) or INFO
//      "Unknown application error\n"; the step goes on with n as far as read and the pause as it
//      was.
//   3. first call: the pause on -> INFO "Self update is in progress; skipping automode
//      execution\n"; off -> INFO "Running automode on service start\n" and the automatic run;
//      then INFO "PollingIntervalInMinutes=%1 minutes\n" and the interval clock starts
//   4. due when the value recorded at the end of the previous call is at least n x 60,000 ms
//      (at the first call: only for n <= 0): INFO "Polling interval reached\n", then the skip line
//      or INFO "Running automode\n" and the automatic run; the interval clock restarts, also
//      after a skip
//   5. not the first call and not due, but step.installationEnded() (when set) true: INFO "The
//      engine of the installation in progress has ended\n", then the skip line or INFO "Running
//      automode\n" and the automatic run; the interval clock restarts
//   6. records the interval clock's milliseconds + 1
// An automatic run's exception is logged as in 2 and the step goes on, and so is one of 5's test. The due threshold and the
// pause limit are fixed waits (CGlobal::scaledWait).
class CPollingSchedule
{
public:
    // Milliseconds of a monotonic clock.
    using Clock = std::function<qint64()>;

    // What one polling step reads and runs.
    struct Step {
        std::function<int()> pollingInterval;        // "PollingIntervalInMinutes"
        std::function<bool()> selfUpdateInProgress;  // the agent's own update is being installed
        std::function<void()> runAutoMode;           // one automatic run
        // The engine of an installation the service watches has ended since (asked at every step
        // that is not due; unset: never).
        std::function<bool()> installationEnded;
    };

    static constexpr int DEFAULT_INTERVAL_MINUTES = 5;
    static constexpr int MS_PER_MINUTE = 60000;
    // Six hours less a millisecond: a longer pause is lifted for one call.
    static constexpr int MAX_SELF_UPDATE_PAUSE_MS = 21599999;

    explicit CPollingSchedule(Clock clock);

    void poll(const Step& step);

    // The production clock: a monotonic timer started at its first use.
    static qint64 monotonicMilliseconds();

private:
    // Step 2; throws what the self-update check throws, the pause then unchanged.
    void updatePause(const Step& step);
    // The automatic run, or the skip line while paused.
    void runUnlessPaused(const Step& step, const char* runLine);
    qint64 dueThresholdMs(int minutes) const;
    // Step 5's test; false when it throws (logged).
    static bool installationEnded(const Step& step);

    Clock m_clock;
    qint64 m_intervalStart = 0;    // when the interval clock last (re)started
    qint64 m_recordedElapsed = 0;  // the interval clock at the end of the previous call + 1; 0 before the first
    qint64 m_pauseStart = 0;       // when the current self-update pause began
    bool m_paused = false;         // due runs are skipped
};

#endif
