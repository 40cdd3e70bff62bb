#ifndef ORVZELT_TASKSETTINGSNS_H
#define ORVZELT_TASKSETTINGSNS_H

#include "hintentinheritor.h"

// The agent's "tasksettings" namespace: its copy of the management appliance's task list with
// the results of the tasks run here.
class CTaskSettingsNS : public CHIntentInheritor
{
public:
    // An empty view named "CTaskSettingsNS".
    CTaskSettingsNS();
    // Deep copy of the members, with the other view's name and parent.
    CTaskSettingsNS(const CTaskSettingsNS& other) = default;
    // The same copy from any other view.
    explicit CTaskSettingsNS(const CHIntentInheritor& other);
    CTaskSettingsNS& operator=(const CTaskSettingsNS& other) = default;
    using CHIntent::operator=;

    CTaskSettingsNS* clone() const override;
    CTaskSettingsNS* instance() const override;

    // Any content is usable: always true.
    bool isValid() const;
};

#endif
