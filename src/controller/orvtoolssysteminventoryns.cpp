/*
 * Gives CORVToolsSystemInventoryNS its class name through CHIntentInheritor, plus clone, which
 * copies this object, and instance, which builds a default one.
 */
#include "orvtoolssysteminventoryns.h"

CORVToolsSystemInventoryNS::CORVToolsSystemInventoryNS()
    : CHIntentInheritor(QStringLiteral("CORVToolsSystemInventoryNS"))
{
}

CORVToolsSystemInventoryNS* CORVToolsSystemInventoryNS::clone() const
{
    return new CORVToolsSystemInventoryNS(*this);
}

CORVToolsSystemInventoryNS* CORVToolsSystemInventoryNS::instance() const
{
    return new CORVToolsSystemInventoryNS();
}
