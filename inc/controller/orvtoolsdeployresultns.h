#ifndef ORVZELT_ORVTOOLSDEPLOYRESULTNS_H
#define ORVZELT_ORVTOOLSDEPLOYRESULTNS_H

#include "hintentinheritor.h"

// The agent's "DeployResults" namespace.
class CORVToolsDeployResultNS : public CHIntentInheritor
{
public:
    // An empty view named "CORVToolsDeployResultNS".
    CORVToolsDeployResultNS();
    // Deep copy of the members, with the other view's name and parent.
    CORVToolsDeployResultNS(const CORVToolsDeployResultNS& other) = default;
    CORVToolsDeployResultNS& operator=(const CORVToolsDeployResultNS& other) = default;
    using CHIntent::operator=;

    CORVToolsDeployResultNS* clone() const override;
    CORVToolsDeployResultNS* instance() const override;

    // Does nothing: the members are already in the form the controller keeps.
    void convertToKVRFormat();
};

#endif
