#ifndef ORVZELT_PLACEHOLDERS_H
#define ORVZELT_PLACEHOLDERS_H

#include <QString>

// The answers of the parts of the agent that this build does not hold yet. Each says plainly what
// it is, and none prints or returns what a real run would: each ends the run with 1. They go as
// the service lands.

// A start as the service.
inline const QString SERVICE_NOT_AVAILABLE_TEXT = QStringLiteral("The ORV ZELT service is not available in this build");

#endif
