/*
 * Compares mode names. A null name matches every mode, other names compare through
 * CGlobal::sameWord, and automatic mode is found by a case-insensitive substring match.
 */
#include "agentmode.h"

#include "global.h"
#include "orvtoolsmembers.h"

bool isMode(const QString& mode, const QString* named)
{
    return !named || isMode(mode, *named);
}

bool isMode(const QString& mode, const QString& named)
{
    return CGlobal::sameWord(mode, named);
}

bool isAutomaticMode(const QString& mode)
{
    return mode.contains(ORVTOOLS_MODE_AUTOMATIC, Qt::CaseInsensitive);
}
