/*
 * Gives COperatingSystemSettingsNS its class name through CHIntentInheritor, plus clone, which
 * copies this object, and instance, which builds a default one.
 */
#include "operatingsystemsettingsns.h"

COperatingSystemSettingsNS::COperatingSystemSettingsNS()
    : CHIntentInheritor(QStringLiteral("COperatingSystemSettingsNS"))
{
}

COperatingSystemSettingsNS* COperatingSystemSettingsNS::clone() const
{
    return new COperatingSystemSettingsNS(*this);
}

COperatingSystemSettingsNS* COperatingSystemSettingsNS::instance() const
{
    return new COperatingSystemSettingsNS();
}
