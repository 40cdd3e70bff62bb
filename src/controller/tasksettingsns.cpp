/*
 * A CHIntentInheritor subtype under its own class name that can be copied through clone, made
 * afresh through instance, and whose isValid accepts any content.
 */
#include "tasksettingsns.h"

CTaskSettingsNS::CTaskSettingsNS() : CHIntentInheritor(QStringLiteral("CTaskSettingsNS")) {}

CTaskSettingsNS::CTaskSettingsNS(const CHIntentInheritor& other) : CHIntentInheritor(other) {}

CTaskSettingsNS* CTaskSettingsNS::clone() const
{
    return new CTaskSettingsNS(*this);
}

CTaskSettingsNS* CTaskSettingsNS::instance() const
{
    return new CTaskSettingsNS();
}

bool CTaskSettingsNS::isValid() const
{
    return true;
}
