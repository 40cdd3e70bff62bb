#ifndef ORVZELT_SETKEYS_H
#define ORVZELT_SETKEYS_H

#include <QString>

#include "deploygate.h"
#include "setters.h"
#include "setvaluerules.h"

// The SET parameter keys by index: the "parameter_index" of a SET parameter. 1 to 13 are public
// (command line, configuration export), 14 to 18 internal bookkeeping (configuration files only).
enum SetKey {
    KEY_POLLINGINTERVALINMINUTES = 1,
    KEY_MODE = 2,
    KEY_STAGINGDIRECTORY = 3,
    KEY_FORCE = 4,
    KEY_IGNOREWARNINGS = 5,
    KEY_OPTIONALCOMPONENTS = 6,
    KEY_REBOOTALLOWED = 7,
    KEY_REBOOTMESSAGE = 8,
    KEY_REBOOTDELAY = 9,
    KEY_BASELINEURI = 10,
    KEY_SAVELOGS = 11,
    KEY_STAGERETRYCOUNT = 12,
    KEY_TPMBYPASSFLAG = 13,
    KEY_OPERATIONREQUESTOR = 14,
    KEY_ISSELFUPDATE = 15,
    KEY_ORVMAVOPID = 16,
    KEY_REQUESTSTATUS = 17,
    KEY_BASELINEVERSION = 18
};

// One SET key: everything SET, the configuration files and EXPORTCONFIG know of it. The grammar
// and the configuration-file reader check a value by `rule` (null: any value), SET gates it by
// `gate` on the request's state and applies it by `setter` to the working copy of `nameSpace`
// (that namespace is then written), EXPORTCONFIG lists it under `exportLabel`.
struct SetKeyRow {
    SetKey key;
    const char* word;          // upper case: the command line's and the configuration file's
    bool internal;             // configuration files only, and only after ISSELFUPDATE=true
    const QString* nameSpace;  // ORVTOOLS_NS or ORVTOOLS_SETTINGS_NS
    const QString* member;     // what the setter writes there
    const QString* inner;      // null; or the member inside the object `member` that it writes
    SetValueRule rule;
    const SetGateRow* gate;  // deploygate.h
    Setter setter;
    const char* exportLabel;  // null: not listed (the internal keys)
};

// The member of its page a row writes, as a page's fault names it ("RebootOptions.Action").
QString pageMemberOf(const SetKeyRow& row);

// The 18 rows in key order.
struct SetKeyRows {
    const SetKeyRow* first;
    const SetKeyRow* last;  // one past the end
    const SetKeyRow* begin() const { return first; }
    const SetKeyRow* end() const { return last; }
};
SetKeyRows setKeyRows();
// The row of a key; null for any other index.
const SetKeyRow* setKeyRow(int key);
// The row of an upper-case word (exact match), the internal keys only with `withInternal`; null
// when none.
const SetKeyRow* setKeyRowOfWord(const QString& word, bool withInternal);

#endif
