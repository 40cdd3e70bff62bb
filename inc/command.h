#ifndef ORVZELT_COMMAND_H
#define ORVZELT_COMMAND_H

#include <QHash>
#include <QString>

// The command grammar. The SET parameter keys and their value rules are static: the SET command,
// the configuration import and the namespace validity rules all use them without an object.
class CCommand
{
public:
    // Fills `publicKeys` (emptied first) with the 13 keys that SET and the configuration export
    // know, and adds the 5 internal bookkeeping keys to `internalKeys`.
    static void initSetCommandParamHash(QHash<QString, int>& publicKeys, QHash<QString, int>& internalKeys);
    // The value rule of SET key `index` (1 to 13); any other index passes. FORCE may be rewritten
    // to "ALL"; every other value is left as given.
    static bool validateValuesSetCommandParam(int index, QString& value);
    static bool validateForceValues(QString& value);
    static bool validateOptionalComponents(QString& value);
    // Internal keys (14 to 18) pass when the caller is allowed to set them; other keys never.
    static bool validateValuesSpecialSetCommandParam(int index, QString& value, bool allowed);
};

#endif
