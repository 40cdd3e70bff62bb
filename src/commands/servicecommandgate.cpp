#include "servicecommandgate.h"

#include <stdexcept>

#include "kvrinterface.h"
#include "orvtoolsconstants.h"
#include "orvtoolsmembers.h"

bool isAutomaticMode(CKVRInterface& settings)
{
    return settings.getString(ORVTOOLS_NS, ORVTOOLS_MODE).contains(ORVTOOLS_MODE_AUTOMATIC, Qt::CaseInsensitive);
}

void requireServiceManager(const QSharedPointer<CORVToolsServiceManager>& manager)
{
    if (manager.isNull())
        throw std::runtime_error("Uninitialized pointer of type CORVToolsServiceManagerSharedPtr");
}
