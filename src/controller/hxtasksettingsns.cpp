/*
 * Checks the task settings namespace, a CHIntent tree, before its tasks are used. taskList reads
 * the task list under TASK_SETTINGS, and isValid passes every task to isValidTask. A task needs
 * Properties, BaselineSettings with a type, and TaskResults with a known state; bios and storage
 * tasks also need a program name and an order. Faults are logged, not thrown, and one bad task
 * makes the whole namespace invalid.
 */
#include "hxtasksettingsns.h"

#include "global.h"
#include "outsidevalues.h"
#include "tasksettingsmembers.h"

#include <QStringList>

static const char kOrvLogSource[] = "src/hxtasksettingsns";

namespace {

// One task of the appliance's list; every fault met is logged.
bool isValidTask(const QSharedPointer<CHIntent>& task)
{
    // The accepted TaskState values, matched case-sensitively below, unlike the type, which is
    // compared with sameWord.
    static const QStringList taskStates{TASK_STATE_PENDING, TASK_STATE_RUNNING, TASK_STATE_FAILED, TASK_STATE_ACTIVATED,
                                        TASK_STATE_IDLE};
    bool ok = false;

    QSharedPointer<CHIntent> properties;
    if (task)
        properties = task->gh(TASK_PROPERTIES, ok);
    // ok starts false, so a null task also reaches this branch and is logged as unreadable
    // Properties.
    if (!ok || !properties) {
        ORVLOG(LOGTYPE_ERROR,
               QStringLiteral("Unable to read Properties from orvserversettings/tasksettings namespace"));
        return false;
    }
    const QSharedPointer<CHIntent> baselineSettings = properties->gh(TASK_BASELINE_SETTINGS, ok);
    if (!ok || !baselineSettings) {
        ORVLOG(LOGTYPE_ERROR,
               QStringLiteral("Unable to read BaselineSettings from orvserversettings/tasksettings namespace"));
        return false;
    }
    const QString type = baselineSettings->gs(TASK_TYPE, ok);
    if (!ok)
        return false;

    // valid lets both the program name and the order be checked and logged before the task is
    // refused, so one run shows both faults.
    bool valid = true;
    // BIOS and storage tasks run a configuration program in a given order.
    if (CGlobal::sameWord(type, QLatin1String("bios")) || CGlobal::sameWord(type, QLatin1String("storage"))) {
        const QString programName = baselineSettings->gs(TASK_PROGRAM_NAME, ok);
        if (!ok || programName.isEmpty()) {
            ORVLOG(LOGTYPE_ERROR,
                   QStringLiteral("Error in ProgramName value %1 read from orvserversettings/tasksettings namespace "
                                  "is invalid")
                       .arg(programName));
            valid = false;
        }
        const int order = baselineSettings->gi(TASK_ORDER, ok);
        if (!ok) {
            ORVLOG(LOGTYPE_ERROR,
                   QStringLiteral("Error in Order value %1 read from orvserversettings/tasksettings namespace "
                                  "is invalid")
                       .arg(order));
            valid = false;
        }
    }
    if (!valid)
        return false;

    const QSharedPointer<CHIntent> taskResults = properties->gh(TASK_RESULTS, ok);
    if (!ok || !taskResults) {
        ORVLOG(LOGTYPE_ERROR,
               QStringLiteral("Unable to read TaskResults from orvserversettings/tasksettings namespace"));
        return false;
    }
    const QString taskState = taskResults->gs(TASK_STATE, ok);
    if (!ok) {
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("Unable to read TaskSate from orvserversettings/tasksettings namespace"));
        return false;
    }
    // A state outside the list is logged through shownValue rather than as it was read.
    if (!taskStates.contains(taskState, Qt::CaseSensitive)) {
        ORVLOG(LOGTYPE_ERROR,
               QStringLiteral("TaskSate value %1 read from orvserversettings/tasksettings namespace is invalid")
                   .arg(shownValue(taskState)));
        return false;
    }
    return true;
}

}  // namespace

CHXTaskSettingsNS::CHXTaskSettingsNS() : CHIntentInheritor(QStringLiteral("CHXTaskSettingsNS")) {}

CHXTaskSettingsNS::CHXTaskSettingsNS(const CHIntentInheritor& other) : CHIntentInheritor(other) {}

CHXTaskSettingsNS* CHXTaskSettingsNS::clone() const
{
    // clone copies this namespace, while instance below makes a fresh empty one of the same type.
    return new CHXTaskSettingsNS(*this);
}

CHXTaskSettingsNS* CHXTaskSettingsNS::instance() const
{
    return new CHXTaskSettingsNS();
}

bool CHXTaskSettingsNS::taskList(QList<QSharedPointer<CHIntent> >& tasks) const
{
    bool ok = false;
    const QList<QSharedPointer<CHIntent> > list = ghl(TASK_SETTINGS, ok);
    if (ok) {
        tasks = list;
        return true;
    }
    // An empty list may be held as a string list instead of a list of objects; that type with no
    // entries counts as a readable empty list, so isValid passes with no tasks. Any other
    // unreadable value fails.
    if (type(TASK_SETTINGS) == QMetaType::QStringList && lcount(TASK_SETTINGS) == 0) {
        tasks.clear();
        return true;
    }
    return false;
}

bool CHXTaskSettingsNS::isValid() const
{
    QList<QSharedPointer<CHIntent> > tasks;
    if (!taskList(tasks)) {
        ORVLOG(LOGTYPE_ERROR,
               QStringLiteral("Unable to read TaskSettings from orvserversettings/tasksettings namespace"));
        return false;
    }

    bool valid = true;
    // No early exit: every task is checked so that each fault reaches the log.
    for (const QSharedPointer<CHIntent>& task : tasks) {
        if (!isValidTask(task))
            valid = false;
    }
    return valid;
}
