#ifndef ORVZELT_ORVTOOLSNS_H
#define ORVZELT_ORVTOOLSNS_H

#include <optional>

#include "hintentinheritor.h"
#include "pagefault.h"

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

    // The first member that breaks the namespace's rules, every rule checked and each fault
    // logged; none when the namespace may be used. A fault of `besides` is passed over.
    std::optional<PageFault> fault(const QString& besides = QString()) const;
    // Whether the namespace may be used: no fault.
    bool isValid() const;
};

#endif
