#include "securityutility.h"

#include <utility>

#include "stagingfolder.h"

CSecurityUtility::~CSecurityUtility() = default;

std::optional<CVerifiedStaging> CSecurityUtility::verifiedEngine(const CStagingFolder& staging)
{
    if (!staging.isReady() || verifyORVMAVOFiles(staging.folder()) != 0)
        return std::nullopt;
    // A descriptor of the value's own: the folder stays the one verified whatever its holder's
    // CStagingFolder does afterwards.
    CSafeFolder verified = staging.folder().duplicate();
    if (!verified.isOpen())
        return std::nullopt;
    return CVerifiedStaging(std::move(verified));
}
