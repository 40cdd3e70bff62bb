#ifndef ORVZELT_TASKSETTINGSMEMBERS_H
#define ORVZELT_TASKSETTINGSMEMBERS_H

#include <QString>

// Members of the configuration task lists: the agent's "tasksettings" (ORVTOOLS_TASKSETTINGS_NS)
// and the appliance's "hxtasksettings" (OS_HXTASKSETTINGS_NS), which share one shape, and the
// values that more than one place reads or writes there.

// Members of the namespace: the task list
inline const QString TASK_SETTINGS = QStringLiteral("TaskSettings");

// Members of a task and of its "Properties"
inline const QString TASK_PROPERTIES = QStringLiteral("Properties");
inline const QString TASK_BASELINE_SETTINGS = QStringLiteral("BaselineSettings");
inline const QString TASK_RESULTS = QStringLiteral("TaskResults");

// Members of "BaselineSettings"
inline const QString TASK_TYPE = QStringLiteral("Type");
inline const QString TASK_PROGRAM_NAME = QStringLiteral("ProgramName");
inline const QString TASK_ORDER = QStringLiteral("Order");

// Members of "TaskResults"
inline const QString TASK_STATE = QStringLiteral("TaskState");
inline const QString TASK_MESSAGE_ID = QStringLiteral("MessageID");

// Values of "Type" that name a configuration program (readers ignore case)
inline const QString TASK_TYPE_BIOS = QStringLiteral("BIOS");
inline const QString TASK_TYPE_STORAGE = QStringLiteral("STORAGE");

// Values of "TaskState"
inline const QString TASK_STATE_PENDING = QStringLiteral("Pending");
inline const QString TASK_STATE_RUNNING = QStringLiteral("Running");
inline const QString TASK_STATE_FAILED = QStringLiteral("Failed");
inline const QString TASK_STATE_ACTIVATED = QStringLiteral("Activated");
inline const QString TASK_STATE_IDLE = QStringLiteral("Idle");

#endif
