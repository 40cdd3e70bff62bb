#include "agentmode.h"

#include "orvtoolsmembers.h"

bool isMode(const QString& mode, const QString* named)
{
    return !named || isMode(mode, *named);
}

bool isMode(const QString& mode, const QString& named)
{
    return mode.compare(named, Qt::CaseInsensitive) == 0;
}

bool isAutomaticMode(const QString& mode)
{
    return mode.contains(ORVTOOLS_MODE_AUTOMATIC, Qt::CaseInsensitive);
}
