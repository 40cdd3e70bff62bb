#include "servicecommandgate.h"

#include <stdexcept>

#include "agentmode.h"
#include "kvrinterface.h"
#include "orvtoolsconstants.h"
#include "orvtoolsmembers.h"

bool isAutomaticMode(CKVRInterface& settings)
{
    return isAutomaticMode(settings.getString(ORVTOOLS_NS, ORVTOOLS_MODE));
}

void requireServiceManager(const QSharedPointer<CORVToolsServiceManager>& manager)
{
    if (manager.isNull())
        throw std::runtime_error("Uninitialized pointer of type CORVToolsServiceManagerSharedPtr");
}
