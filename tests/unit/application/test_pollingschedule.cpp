// The service's polling schedule against a clock the tests move: when the automatic mode runs, the
// self-update pause and its limit, and what a failing read or run leaves.

#include <gtest/gtest.h>

#include <stdexcept>

#include "pollingschedule.h"
#include "testsupport.h"

namespace {

const qint64 kMinute = 60000;
const QString kStart = "Running automode on service start\n";
const QString kReached = "Polling interval reached\n";
const QString kRun = "Running automode\n";
const QString kSkip = "Self update is in progress; skipping automode execution\n";
const QString kEnded = "The engine of the installation in progress has ended\n";

QString interval(int minutes)
{
    return QStringLiteral("PollingIntervalInMinutes=%1 minutes\n").arg(minutes);
}

class Schedule : public ::testing::Test
{
protected:
    // One polling step at `at` ms: the log entries it wrote, as written.
    QStringList pollAt(qint64 at)
    {
        now = at;
        const int before = log.messages().size();
        CPollingSchedule::Step step;
        step.pollingInterval = [this] {
            if (intervalThrows)
                throw std::runtime_error("interval unreadable");
            return minutes;
        };
        step.selfUpdateInProgress = [this] { return selfUpdate; };
        step.runAutoMode = [this] {
            ++runs;
            if (runThrows)
                throw 42;
        };
        step.installationEnded = [this] { return engineEnded; };
        schedule.poll(step);
        return log.messages().mid(before);
    }
    static QStringList written(const QStringList& messages)
    {
        QStringList list;
        for (const QString& message : messages)
            list << orvtest::LogFile::asWritten(message);
        return list;
    }

    orvtest::TestRoot root;
    orvtest::GlobalLog log{"orvzelt_service.log"};
    qint64 now = 0;
    int minutes = 5;
    bool selfUpdate = false;
    bool intervalThrows = false;
    bool runThrows = false;
    bool engineEnded = false;
    int runs = 0;
    CPollingSchedule schedule{[this] { return now; }};
};

// Each row: a call at `at` ms and what it wrote. A call is due when the previous one ended at
// least n minutes after the interval clock's restart.
struct Call {
    qint64 at;
    QStringList logged;
};

class ScheduleRows : public Schedule
{
protected:
    void expect(const std::vector<Call>& calls)
    {
        for (const Call& call : calls)
            EXPECT_EQ(pollAt(call.at), written(call.logged)) << "call at " << call.at << " ms";
    }
};

TEST_F(ScheduleRows, FiveMinutesComeDueInTheCallAfterTheOneThatEndsThem)
{
    expect({{0, {kStart, interval(5)}},
            {1 * kMinute, {}},
            {4 * kMinute, {}},
            {5 * kMinute, {}},                      // the previous call ended at 4 minutes
            {5 * kMinute + 500, {kReached, kRun}},  // this one at 5: the interval restarts
            {6 * kMinute, {}},
            {10 * kMinute + 500, {}},
            {10 * kMinute + 501, {kReached, kRun}}});
    EXPECT_EQ(runs, 3);
}

TEST_F(ScheduleRows, ADayLongIntervalComesDueAfterADay)
{
    minutes = 1440;
    const qint64 day = 1440 * kMinute;
    expect({{0, {kStart, interval(1440)}}, {day - 2, {}}, {day - 1, {}}, {day, {kReached, kRun}}});
}

TEST_F(ScheduleRows, AnUnreadableIntervalOfZeroRunsEveryCall)
{
    minutes = 0;
    expect({{0, {kStart, interval(0), kReached, kRun}}, {5000, {kReached, kRun}}, {10000, {kReached, kRun}}});
    EXPECT_EQ(runs, 4);
}

TEST_F(ScheduleRows, ADueCallInThePauseIsSkippedAndRestartsTheInterval)
{
    selfUpdate = true;
    expect({{0, {kSkip, interval(5)}}, {5 * kMinute, {}}, {5 * kMinute + 1, {kReached, kSkip}}});
    // The engine has ended: the pause is off, and the skipped call restarted the interval.
    selfUpdate = false;
    expect({{9 * kMinute, {}}, {10 * kMinute + 1, {}}, {10 * kMinute + 2, {kReached, kRun}}});
    EXPECT_EQ(runs, 1);
}

TEST_F(ScheduleRows, APauseHoldsUpToItsLimit)
{
    selfUpdate = true;
    const qint64 limit = CPollingSchedule::MAX_SELF_UPDATE_PAUSE_MS;
    expect({{0, {kSkip, interval(5)}}, {limit - 1, {}}, {limit, {kReached, kSkip}}});
    EXPECT_EQ(runs, 0);
}

TEST_F(ScheduleRows, APauseBeyondItsLimitIsLiftedForExactlyOneCall)
{
    selfUpdate = true;
    const qint64 limit = CPollingSchedule::MAX_SELF_UPDATE_PAUSE_MS;
    expect({{0, {kSkip, interval(5)}},
            {limit - 1, {}},
            {limit + 1, {kReached, kRun}},  // beyond the limit: this call only
            {limit + 2, {}},                // the pause starts anew here
            {limit + 5 * kMinute + 2, {}},
            {limit + 5 * kMinute + 3, {kReached, kSkip}}});
    EXPECT_EQ(runs, 1);
}

// An installation that a run left to its running engine is settled at the first call after the
// engine has ended, not an interval later; that run restarts the interval.
TEST_F(ScheduleRows, AnInstallationLeftToItsEngineIsSettledAtTheFirstCallAfterItEnds)
{
    minutes = 1440;
    const qint64 day = 1440 * kMinute;
    engineEnded = true;
    expect({{0, {kStart, interval(1440)}}});  // the first call runs anyway
    engineEnded = false;
    expect({{kMinute, {}}});
    engineEnded = true;
    expect({{2 * kMinute, {kEnded, kRun}}});
    engineEnded = false;
    expect(
        {{3 * kMinute, {}}, {day + kMinute, {}}, {day + 2 * kMinute, {}}, {day + 2 * kMinute + 1, {kReached, kRun}}});
    EXPECT_EQ(runs, 3);
    // While the agent's own update holds the pause, the run is skipped.
    selfUpdate = true;
    engineEnded = true;
    expect({{day + 3 * kMinute, {kEnded, kSkip}}});
    EXPECT_EQ(runs, 3);
}

TEST_F(ScheduleRows, FailuresAreLoggedAndTheServiceGoesOn)
{
    intervalThrows = true;
    runThrows = true;
    expect({{0, {"Application error: interval unreadable\n", kStart, "Unknown application error\n", interval(5)}},
            {5 * kMinute, {"Application error: interval unreadable\n"}},
            {5 * kMinute + 1,
             {"Application error: interval unreadable\n", kReached, kRun, "Unknown application error\n"}}});
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(log.levelOf("Application error: interval unreadable\n"), "[ERROR]");
    EXPECT_EQ(log.levelOf("Unknown application error\n"), "[INFO]");
}

}  // namespace
