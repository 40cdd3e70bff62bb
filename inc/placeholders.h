#ifndef ORVZELT_PLACEHOLDERS_H
#define ORVZELT_PLACEHOLDERS_H

#include <QString>

// The answers of the parts of the agent that this build does not hold yet. Each says plainly what
// it is, and none prints or returns what a real run would: each ends the run with 1. They go as
// the commands and the service land.

// A valid command line whose command this build cannot run; %1 is the command word as parsed.
inline QString commandNotAvailableText(const QString& commandWord)
{
    return QStringLiteral("Command %1 is not available in this build of ORV ZELT").arg(commandWord);
}

// The executor factory's log line for a command index whose executors this build lacks.
inline QString commandIndexNotAvailableText(int index)
{
    return QStringLiteral("Command index %1 is not available in this build of ORV ZELT").arg(index);
}

// A start as the service.
inline const QString SERVICE_NOT_AVAILABLE_TEXT = QStringLiteral("The ORV ZELT service is not available in this build");

#endif
