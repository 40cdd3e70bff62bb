#ifndef ORVZELT_SECURITYUTILITY_H
#define ORVZELT_SECURITYUTILITY_H

#include <QString>

// The agent's verification interface: before the update engine is run from a staging directory,
// STAGE (and DEPLOY, once more, before it starts the engine) asks whether the engine files and
// the component packages staged there are the maker's own. Every check returns 0 when verified
// and 1 when not, logs its reasons, never throws, and leaves the process's working directory as
// it found it.
class CSecurityUtility
{
public:
    virtual ~CSecurityUtility();
    // The ".zvexe" and ".rpm" files directly in dir (the staging directory's "swpackages").
    virtual int verifyComponents(QString dir) = 0;
    // The update engine files copied into stagingDir. A second check of the same folder, over the
    // copies the first one left, gives the first one's answer.
    virtual int verifyORVMAVOFiles(QString stagingDir) = 0;
};

#endif
