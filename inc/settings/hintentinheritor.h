#ifndef ORVZELT_HINTENTINHERITOR_H
#define ORVZELT_HINTENTINHERITOR_H

#include "hintent.h"

// Common base of the namespace views: a settings tree that holds one controller namespace as a
// whole, typed so that the REST adapter and the namespace cache can pass namespaces by kind. It
// adds no data; every view is copied and assigned exactly like a CHIntent, and a view assigned
// from any tree (`view = *tree`) takes that tree's name, parent and members.
class CHIntentInheritor : public CHIntent
{
public:
    using CHIntent::operator=;

    CHIntentInheritor* clone() const override = 0;
    CHIntentInheritor* instance() const override = 0;

protected:
    explicit CHIntentInheritor(QString name);
    CHIntentInheritor(const CHIntentInheritor& other) = default;
    CHIntentInheritor& operator=(const CHIntentInheritor& other) = default;
};

#endif
