#ifndef ORVZELT_HXTASKSETTINGSNS_H
#define ORVZELT_HXTASKSETTINGSNS_H

#include "hintentinheritor.h"

// The management appliance's "hxtasksettings" namespace: the task list that the agent copies
// into its own "tasksettings".
class CHXTaskSettingsNS : public CHIntentInheritor
{
public:
    // An empty view named "CHXTaskSettingsNS".
    CHXTaskSettingsNS();
    // Deep copy of the members, with the other view's name and parent.
    CHXTaskSettingsNS(const CHXTaskSettingsNS& other) = default;
    // The same copy from any other view.
    explicit CHXTaskSettingsNS(const CHIntentInheritor& other);
    CHXTaskSettingsNS& operator=(const CHXTaskSettingsNS& other) = default;
    using CHIntent::operator=;

    CHXTaskSettingsNS* clone() const override;
    CHXTaskSettingsNS* instance() const override;

    // Whether the task list may be copied: every task is checked and each fault logged.
    bool isValid() const;
    // The tasks of "TaskSettings". An empty JSON array, which reads as an empty list of texts, is
    // an empty task list. False when the member is missing or of another kind.
    bool taskList(QList<QSharedPointer<CHIntent> >& tasks) const;
};

#endif
