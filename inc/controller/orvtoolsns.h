#ifndef ORVZELT_ORVTOOLSNS_H
#define ORVZELT_ORVTOOLSNS_H

#include "hintentinheritor.h"

// The agent's own namespace "ORVZELT": polling interval, mode, staging directory, requestor
// and the service's bookkeeping.
class CORVToolsNS : public CHIntentInheritor
{
public:
    // An empty view named "CORVToolsNS".
    CORVToolsNS();
    // Deep copy of the members, with the other view's name and parent.
    CORVToolsNS(const CORVToolsNS& other) = default;
    // The same copy from any other view.
    explicit CORVToolsNS(const CHIntentInheritor& other);
    CORVToolsNS& operator=(const CORVToolsNS& other) = default;
    using CHIntent::operator=;

    CORVToolsNS* clone() const override;
    CORVToolsNS* instance() const override;

    // Whether the namespace may be used: every member rule is checked and each fault logged.
    bool isValid() const;
};

#endif
