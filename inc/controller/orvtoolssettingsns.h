#ifndef ORVZELT_ORVTOOLSSETTINGSNS_H
#define ORVZELT_ORVTOOLSSETTINGSNS_H

#include <optional>

#include "hintentinheritor.h"
#include "pagefault.h"

// The agent's request namespace "Settings": baseline addresses, request state, operation mode,
// installation and reboot options.
class CORVToolsSettingsNS : public CHIntentInheritor
{
public:
    // An empty view named "CORVToolsSettingsNS".
    CORVToolsSettingsNS();
    // Deep copy of the members, with the other view's name and parent.
    CORVToolsSettingsNS(const CORVToolsSettingsNS& other) = default;
    // The same copy from any other view.
    explicit CORVToolsSettingsNS(const CHIntentInheritor& other);
    CORVToolsSettingsNS& operator=(const CORVToolsSettingsNS& other) = default;
    using CHIntent::operator=;

    CORVToolsSettingsNS* clone() const override;
    CORVToolsSettingsNS* instance() const override;

    // The first member that breaks the namespace's rules, every rule checked and each fault
    // logged; none when the namespace may be used. A fault of `besides` is passed over.
    std::optional<PageFault> fault(const QString& besides = QString()) const;
    // Whether the namespace may be used: no fault.
    bool isValid() const;
};

#endif
