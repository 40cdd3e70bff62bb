#include "configfile.h"

#include <QStringList>

#include "global.h"
#include "hintent.h"
#include "logmask.h"
#include "outsidevalues.h"

static const char kOrvLogSource[] = "src/configfile";

namespace {

const QString HEADER_START = QStringLiteral("[<");
const QString HEADER_END = QStringLiteral(">]");

bool isSkipped(const QString& line)
{
    return line.isEmpty() || line.startsWith(QLatin1Char('#')) || line.startsWith(QStringLiteral("//"));
}

bool isHeader(const QString& line)
{
    return line.startsWith(HEADER_START) && line.endsWith(HEADER_END);
}

// A failed read: one INFO line, false.
bool refuse(const QString& message)
{
    ORVLOG(LOGTYPE_INFO, message);
    return false;
}

// A record's value as a refusal shows it: an address by its own bounds (maskAddressValue), so
// that a password pasted into the file holding a quote, or an address without its scheme, is
// hidden whole.
QString shownRecordValue(int index, const QString& value)
{
    return shownValue(index == KEY_BASELINEURI ? maskAddressValue(value) : value);
}

}  // namespace

CConfigFile::CConfigFile() = default;

QString installingBackupPath()
{
    return CGlobal::g_zeltBinDir.absolutePath() + QLatin1Char('/') + INSTALLING_BACKUP_FILE;
}

void removeInstallingBackup()
{
    CGlobal::deleteFile(installingBackupPath());
}

QString CConfigFile::nameOf(SetKey key)
{
    const SetKeyRow* row = setKeyRow(key);
    return row ? QString::fromLatin1(row->word) : QString();
}

bool CConfigFile::appendRecord(QString& fileText, SetKey key, const QString& value, QString* fault)
{
    const QString unwritable = lineValueFault(value);
    if (!unwritable.isEmpty()) {
        if (fault)
            *fault = unwritable;
        return false;
    }
    fileText += HEADER_START + nameOf(key) + HEADER_END + QLatin1Char('\n') + value + QLatin1Char('\n');
    return true;
}

bool CConfigFile::isConfigParameterNameValid(QString name, int& index)
{
    const SetKeyRow* row = setKeyRowOfWord(name, true);
    if (!row)
        return false;
    index = row->key;
    return true;
}

bool CConfigFile::isConfigParameterValueValid(int index, QString value)
{
    // `value` is the caller's copy: FORCE's rule may rewrite it.
    return index != -1 && CCommand::validateValuesSetCommandParam(index, value);
}

bool CConfigFile::carriesValue(const QString& value)
{
    const QString line = value.trimmed();
    return !isSkipped(line) && !isHeader(line);
}

bool CConfigFile::readConfigFileContents(QString path, QList<QSharedPointer<CHIntent> >& records, RefusedValue* refused)
{
    QString text;
    if (!CGlobal::readFromFile(text, path))
        return refuse(QStringLiteral("File read operation failed"));
    records.clear();

    QSharedPointer<CHIntent> pending;   // a header waiting for its value
    for (QString line : text.split(QLatin1Char('\n'))) {
        line = line.trimmed();
        if (isSkipped(line))
            continue;
        if (isHeader(line)) {
            const QString name = CGlobal::extractStringWithinSubstrings(line, HEADER_START, HEADER_END).toUpper();
            if (name.isEmpty())
                return refuse(QStringLiteral("Parameter name is an empty string; config file incorrect"));
            int index = -1;
            if (!isConfigParameterNameValid(name, index))
                return refuse(QStringLiteral("Parameter name %1 is invalid").arg(name));
            pending = QSharedPointer<CHIntent>::create();
            pending->amm(PARAMETER_NAME_TAG, name);
            pending->amm(PARAMETER_INDEX_TAG, index);
            continue;
        }
        if (!pending)
            return refuse(QStringLiteral("Parameter followed by multiple values"));
        bool ok = false;
        const int index = pending->gi(PARAMETER_INDEX_TAG, ok);
        // Whatever comes of the record, the credentials in its address are hidden from now on.
        if (index == KEY_BASELINEURI)
            rememberAddressCredentials(line);
        // A value the writer could not give back as one line (a NUL, a carriage return inside it)
        // is no value of this file, whatever its key's rule says.
        const QString unwritable = lineValueFault(line);
        if (!unwritable.isEmpty() || !isConfigParameterValueValid(index, line)) {
            const QString name = pending->gs(PARAMETER_NAME_TAG, ok);
            if (refused)
                *refused = RefusedValue{name, line};
            const QString message = QStringLiteral("Parameter value %1 for parameter %2 is invalid")
                                        .arg(shownRecordValue(index, line), name);
            return refuse(unwritable.isEmpty() ? message : message + QStringLiteral(": it ") + unwritable);
        }
        pending->amm(PARAMETER_VALUE_TAG, line);
        records << pending;
        pending.reset();
    }
    return true;
}
