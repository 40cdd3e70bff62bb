#ifndef ORVZELT_HELPCOMMANDEXECUTOR_H
#define ORVZELT_HELPCOMMANDEXECUTOR_H

#include "commandexecutor.h"

// HELP: the banner, then the help text installed beside the executable, read from
// "<executable's folder>/../doc/OnDemandHelp.txt" (the path is not cleaned). Touches neither the
// controller nor the cache.
//   file read         banner (INFO); the text exactly as stored, console only, never logged,
//                     followed by one line break                                              OK (0)
//   file unreadable   banner; "Failed to read the ../doc/OnDemandHelp.txt content" (INFO)    GENERAL_FAILURE (1)
class CHelpCommandExecutor : public CCommandExecutor
{
public:
    CHelpCommandExecutor(bool silent, bool nested, CKVRInterface& interface);
    ~CHelpCommandExecutor() override;

    RetCode execute() override;
    // Always true.
    bool isCommandAllowed() override;
};

#endif
