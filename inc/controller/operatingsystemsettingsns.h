#ifndef ORVZELT_OPERATINGSYSTEMSETTINGSNS_H
#define ORVZELT_OPERATINGSYSTEMSETTINGSNS_H

#include "hintentinheritor.h"

// The management appliance's "OrvServerSettings" namespace: the appliance's request for this
// server and the install state mirrored back to it.
class COperatingSystemSettingsNS : public CHIntentInheritor
{
public:
    // An empty view named "COperatingSystemSettingsNS".
    COperatingSystemSettingsNS();
    // Deep copy of the members, with the other view's name and parent.
    COperatingSystemSettingsNS(const COperatingSystemSettingsNS& other) = default;
    COperatingSystemSettingsNS& operator=(const COperatingSystemSettingsNS& other) = default;
    using CHIntent::operator=;

    COperatingSystemSettingsNS* clone() const override;
    COperatingSystemSettingsNS* instance() const override;
};

#endif
