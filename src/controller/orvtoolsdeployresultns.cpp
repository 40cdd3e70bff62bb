/*
 * Gives CORVToolsDeployResultNS its class name through CHIntentInheritor, plus clone, which copies
 * this object, and instance, which builds a default one.
 */
#include "orvtoolsdeployresultns.h"

CORVToolsDeployResultNS::CORVToolsDeployResultNS() : CHIntentInheritor(QStringLiteral("CORVToolsDeployResultNS")) {}

CORVToolsDeployResultNS* CORVToolsDeployResultNS::clone() const
{
    return new CORVToolsDeployResultNS(*this);
}

CORVToolsDeployResultNS* CORVToolsDeployResultNS::instance() const
{
    return new CORVToolsDeployResultNS();
}

void CORVToolsDeployResultNS::convertToKVRFormat() {}
