#ifndef ORVZELT_TEST_PASSINGVERIFIER_H
#define ORVZELT_TEST_PASSINGVERIFIER_H

#include <QString>

#include <optional>

#include "safefiles.h"
#include "securityutility.h"
#include "stagingfolder.h"
#include "verifiedstaging.h"

namespace orvtest {

// A verifier whose every check passes: what a staging folder of the maker's own files gets, for
// tests of what runs from a verified folder. It makes its values the one way there is
// (CSecurityUtility::verifiedEngine).
class PassingVerifier : public CSecurityUtility
{
public:
    int verifyComponents(const CSafeFolder&) override { return 0; }
    int verifyORVMAVOFiles(const CSafeFolder&) override { return 0; }
};

// The value a passed verification gives for the staging folder at `path` as it is now (checked by
// CStagingFolder); none when the folder is not an acceptable staging folder.
inline std::optional<CVerifiedStaging> verifiedStaging(const QString& path)
{
    return PassingVerifier().verifiedEngine(CStagingFolder(path));
}

}  // namespace orvtest

#endif
