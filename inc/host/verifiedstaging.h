#ifndef ORVZELT_VERIFIEDSTAGING_H
#define ORVZELT_VERIFIEDSTAGING_H

#include <QString>

#include "safefiles.h"

// The agent's own folder of a staging directory whose engine files passed verification, as the
// verification's own value: the very open folder that was verified (held by a descriptor of its
// own) and its path, the staging directory as the engine knows it. Only the verification makes one
// (CSecurityUtility::verifiedEngine, from a checked CStagingFolder whose engine files passed), so
// whoever holds one holds a folder that passed: the engine's runs and the staged log script take
// it, and without it nothing staged runs online.
// It lives as long as its holder keeps it; nothing outside that holder remembers the verification.
class CVerifiedStaging
{
public:
    CVerifiedStaging(CVerifiedStaging&& other) noexcept = default;
    CVerifiedStaging& operator=(CVerifiedStaging&& other) noexcept = default;
    CVerifiedStaging(const CVerifiedStaging&) = delete;
    CVerifiedStaging& operator=(const CVerifiedStaging&) = delete;

    // The open folder that passed; every use of the staged files goes through it.
    const CSafeFolder& folder() const { return m_folder; }
    // The folder's path as it was checked: the staging directory as the engine is told it.
    QString path() const { return m_folder.path(); }

private:
    friend class CSecurityUtility;
    explicit CVerifiedStaging(CSafeFolder folder);

    CSafeFolder m_folder;
};

#endif
