#ifndef ORVZELT_ISSELFUPDATECOMMANDEXECUTOR_H
#define ORVZELT_ISSELFUPDATECOMMANDEXECUTOR_H

#include "commandexecutor.h"

// ISSELFUPDATE: answers whether the agent's settings mark a self-update of the agent as in
// progress, by the word it prints; scripts read the word, never the result, which is 1 always.
// Reads "IsSelfUpdate" of the agent's page "ORVZELT", beside "Settings" (each loaded from the
// controller when not cached yet).
//   true                                      "yes" (INFO)   GENERAL_FAILURE (1)
//   false                                     "no" (INFO)    GENERAL_FAILURE (1)
//   a page that cannot be read, or breaks     unreadText (ERROR), no word   the read's code
//   its rules
//   absent or not a boolean                   nothing printed; the cache's std::runtime_error
//                                             "Type mismatch when reading field IsSelfUpdate
//                                             from Zirm" passes through
class CIsSelfUpdateCommandExecutor : public CCommandExecutor
{
public:
    CIsSelfUpdateCommandExecutor(bool silent, bool nested, CKVRInterface& interface);
    ~CIsSelfUpdateCommandExecutor() override;

    RetCode execute() override;
    // Always true.
    bool isCommandAllowed() override;

private:
    CKVRInterface& m_settings;   // the process's cache, the one the base holds too
};

#endif
