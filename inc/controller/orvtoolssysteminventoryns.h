#ifndef ORVZELT_ORVTOOLSSYSTEMINVENTORYNS_H
#define ORVZELT_ORVTOOLSSYSTEMINVENTORYNS_H

#include "hintentinheritor.h"

// The agent's "SystemInventory" namespace: the components of the staged baseline and the
// results of their installation and activation.
class CORVToolsSystemInventoryNS : public CHIntentInheritor
{
public:
    // An empty view named "CORVToolsSystemInventoryNS".
    CORVToolsSystemInventoryNS();
    // Deep copy of the members, with the other view's name and parent.
    CORVToolsSystemInventoryNS(const CORVToolsSystemInventoryNS& other) = default;
    CORVToolsSystemInventoryNS& operator=(const CORVToolsSystemInventoryNS& other) = default;
    using CHIntent::operator=;

    CORVToolsSystemInventoryNS* clone() const override;
    CORVToolsSystemInventoryNS* instance() const override;
};

#endif
