#ifndef ORVZELT_CONFIGFILE_H
#define ORVZELT_CONFIGFILE_H

#include <QHash>
#include <QList>
#include <QSharedPointer>
#include <QString>

#include "command.h"

class CHIntent;

// The configuration file names. The two backups are relative to the executable's folder and used
// as formed ("<bin>/../config/backup_cfg.dat"); the inventory copy lies in the staging directory
// (CStagingLayout::INVENTORY_COPY_FILE).
inline const QString EXPORT_CONFIG_DEFAULT_FILE_NAME = QStringLiteral("ORVVeltaToolsConfiguration");
inline const QString SETTINGS_BACKUP_FILE = QStringLiteral("../config/backup_cfg.dat");
inline const QString INSTALLING_BACKUP_FILE = QStringLiteral("../config/backup_cfg_installing.dat");

// The full backup DEPLOY writes for an installation, as formed beside the executable
// (CGlobal::g_zeltBinDir). It serves until the installation's results are recorded, or the
// installation is marked failed: then it goes (removeInstallingBackup; nothing there is no failure).
QString installingBackupPath();
void removeInstallingBackup();

// The agent's configuration file: a copy of its settings as SET parameters, read back by the
// imports and the settings restore.
//
// Format: UTF-8 without byte-order mark, no file header. Each record is two lines, every line
// (the last one included) ended by "\n":
//     [<NAME>]        NAME: a SET key word in upper case (command.h, SetKey)
//     value           plain text, nothing quoted or escaped; empty for an empty value
//
// The reader trims every line and skips empty lines and lines beginning with "#" or "//", also
// between a header and its value; it accepts "\r\n", names in any case and blanks inside the
// brackets. A header without a value is dropped at the next header or the end, so an empty value
// is never imported. A value line shaped "[<...>]" is a header, one beginning with "#" or "//" a
// comment: such texts cannot be carried as values.
class CConfigFile
{
public:
    // The keys come from the SET key table (setkeys.h).
    CConfigFile();

    // Appends one record to the file text. A value that cannot be one line (lineValueFault: a line
    // break, a carriage return or a NUL, which would end the value early and make the rest lines
    // of their own, records the reader takes) is refused: false, nothing appended, and `fault`,
    // when given, says why ("holds a line break (U+000A)"); the caller leaves the record out.
    static bool appendRecord(QString& fileText, SetKey key, const QString& value, QString* fault = nullptr);
    // The NAME of a key ("REBOOTDELAY").
    static QString nameOf(SetKey key);

    // Reads the file at `path` into `records`, which is emptied first when the file opens: one
    // CommandParameter node per accepted record, in file order, repeats kept, each with
    // PARAMETER_NAME_TAG (the upper-case NAME), PARAMETER_INDEX_TAG (its SetKey) and
    // PARAMETER_VALUE_TAG (the value line, trimmed, as read). Logs at INFO and prints nothing:
    //   the whole file read (also an empty one)           true
    //   the file cannot be opened                          "File read operation failed"   false
    //   "[<>]"                                             "Parameter name is an empty string;
    //                                                      config file incorrect"         false
    //   a NAME in neither key table                        "Parameter name %1 is invalid" false
    //   a value line with no header waiting for it         "Parameter followed by multiple
    //                                                      values"                        false
    //   a value that breaks its key's SET value rule       "Parameter value %1 for parameter %2
    //                                                      is invalid"                    false
    //   a value that cannot be written back as one line    the same, then ": it holds a NUL
    //   (lineValueFault: a NUL or a carriage return         (U+0000)" (the fault)          false
    //   inside it), whatever its key's rule
    // The value is shown with its control characters escaped (shownValue).
    // The first error ends the read; the records accepted before it stay in the list, and every
    // caller discards the whole list then. A value that broke its rule is handed to `refused`
    // when given (untouched otherwise).
    struct RefusedValue {
        QString name;   // the record's upper-case NAME
        QString value;  // its value line, trimmed
    };
    bool readConfigFileContents(QString path, QList<QSharedPointer<CHIntent> >& records,
                                RefusedValue* refused = nullptr);
    // True when the (upper-case) name is the word of a SET key, public or internal, with `index`
    // set to its key; exact match.
    bool isConfigParameterNameValid(QString name, int& index);
    // False for -1; otherwise the SET value rule of the key (any value for the internal keys),
    // checked on a copy: what the caller stores stays as read.
    bool isConfigParameterValueValid(int index, QString value);

    // Whether a value line gives `value` back, trimmed as the reader trims every line: false when
    // the trimmed text is empty (skipped), begins with "#" or "//" (a comment) or is shaped
    // "[<...>]" (a header).
    static bool carriesValue(const QString& value);
};

#endif
