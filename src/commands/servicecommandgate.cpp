#include "servicecommandgate.h"

#include <stdexcept>

#include "kvrinterface.h"
#include "orvtoolsconstants.h"

bool isAutomaticMode(CKVRInterface& settings)
{
    return settings.getString(ORVTOOLS_NS, QStringLiteral("Mode")).contains(QLatin1String("auto"), Qt::CaseInsensitive);
}

void requireServiceManager(const QSharedPointer<CORVToolsServiceManager>& manager)
{
    if (manager.isNull())
        throw std::runtime_error("Uninitialized pointer of type CORVToolsServiceManagerSharedPtr");
}
