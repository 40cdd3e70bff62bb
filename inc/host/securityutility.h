#ifndef ORVZELT_SECURITYUTILITY_H
#define ORVZELT_SECURITYUTILITY_H

#include <optional>

#include "verifiedstaging.h"

class CSafeFolder;
class CStagingFolder;

// The agent's verification interface: before the update engine is run from a staging directory,
// STAGE (and DEPLOY, once more, before it starts the engine) asks whether the engine files and
// the component packages staged there are the maker's own. Every check works on the folder as the
// caller holds it open (nothing of it is looked up by name again), returns 0 when verified and 1
// when not, logs its reasons (naming the folder by its path), never throws, and leaves the
// process's working directory as it found it.
class CSecurityUtility
{
public:
    virtual ~CSecurityUtility();
    // The ".zvexe" and ".rpm" files directly in dir (the staging directory's "swpackages").
    virtual int verifyComponents(const CSafeFolder& dir) = 0;
    // The update engine files copied into stagingDir. A second check of the same folder, over the
    // copies the first one left, gives the first one's answer.
    virtual int verifyORVMAVOFiles(const CSafeFolder& stagingDir) = 0;

    // The engine files of the agent's own folder of the checked staging directory verified
    // (verifyORVMAVOFiles): when they pass, the value that holds that very open folder; none when
    // they fail or there is no such folder (not checked at all then). The one way to make a
    // CVerifiedStaging.
    std::optional<CVerifiedStaging> verifiedEngine(const CStagingFolder& staging);
};

#endif
