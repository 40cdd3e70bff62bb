/*
 * Derived type whose constructor passes its name straight to CHIntent.
 */
#include "hintentinheritor.h"

CHIntentInheritor::CHIntentInheritor(QString name) : CHIntent(name) {}
