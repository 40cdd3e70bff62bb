#include "securityutility.h"

#include <utility>

#include "stagingfolder.h"

CSecurityUtility::~CSecurityUtility() = default;

std::optional<CVerifiedStaging> CSecurityUtility::verifiedEngine(const CStagingFolder& staging)
{
    if (!staging.hasOwn() || verifyORVMAVOFiles(staging.own()) != 0)
        return std::nullopt;
    // A descriptor of the value's own: the folder stays the one verified whatever its holder's
    // CStagingFolder does afterwards.
    CSafeFolder verified = staging.own().duplicate();
    if (!verified.isOpen())
        return std::nullopt;
    return CVerifiedStaging(std::move(verified));
}
