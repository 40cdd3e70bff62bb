#ifndef ORVZELT_ORVTOOLSSETTINGSNS_H
#define ORVZELT_ORVTOOLSSETTINGSNS_H

#include "hintentinheritor.h"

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

    // Whether the namespace may be used: every member rule is checked and each fault logged.
    bool isValid() const;
};

#endif
