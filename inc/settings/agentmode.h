#ifndef ORVZELT_AGENTMODE_H
#define ORVZELT_AGENTMODE_H

#include <QString>

// How every table reads the agent's "Mode" of "ORVZELT" (the mode-change rows, the automatic
// mode's rows, the next actions, the service commands): the one place a mode is matched.

// Whether `mode` is the mode `named`: the whole text, case ignored, no trimming. A null `named`
// stands for any mode (a row that holds for every mode).
bool isMode(const QString& mode, const QString* named);
bool isMode(const QString& mode, const QString& named);

// Whether `mode` is an automatic mode: it holds "auto" anywhere, case ignored.
bool isAutomaticMode(const QString& mode);

#endif
