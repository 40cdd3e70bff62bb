// The configuration file reader on any bytes: it never crashes, every record it accepts is a known
// key with a value that passes the key's rule, and the records it read, written back as records,
// read again as the same records.
#include "fuzzcheck.h"

#include "command.h"
#include "configfile.h"

#include <cstddef>
#include <cstdint>

namespace {

// A flat copy of one node's index, name and value, so that two reads can be compared as text; the
// index stays -1 until a node fills it.
struct Record {
    int index = -1;
    QString name;
    QString value;
};

// Copies the nodes in order and aborts the run on a null node or on one that lacks any of the
// three tags.
QList<Record> recordsOf(const QList<QSharedPointer<CHIntent> >& nodes)
{
    QList<Record> records;
    for (const QSharedPointer<CHIntent>& node : nodes) {
        orvfuzz::require(!node.isNull(), "every record is a node");
        bool indexOk = false;
        bool nameOk = false;
        bool valueOk = false;
        Record record;
        record.index = node->gi(PARAMETER_INDEX_TAG, indexOk);
        record.name = node->gs(PARAMETER_NAME_TAG, nameOk);
        record.value = node->gs(PARAMETER_VALUE_TAG, valueOk);
        orvfuzz::require(indexOk && nameOk && valueOk, "a record has its index, name and value",
                         orvtest::dumpTree(node));
        records << record;
    }
    return records;
}

// One line per record in list order, e.g. index 3, name "Port", value "80" gives "3|Port|80\n", so
// comparing two texts also compares order.
QString shown(const QList<Record>& records)
{
    QString text;
    for (const Record& record : records)
        text += QStringLiteral("%1|%2|%3\n").arg(record.index).arg(record.name, record.value);
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Both are made once and reused: every input overwrites the same file, and the reader serves
    // every run.
    static const QString path = orvfuzz::testRoot() + QStringLiteral("/config.dat");
    static CConfigFile reader;
    orvfuzz::writeInput(path, data, size);
    QList<QSharedPointer<CHIntent> > nodes;
    // Input the reader rejects ends the run without a check.
    if (!reader.readConfigFileContents(path, nodes))
        return 0;

    const QList<Record> first = recordsOf(nodes);
    QString written;
    for (const Record& record : first) {
        int index = -1;
        // The reader must map the name back to the very index the record carried.
        orvfuzz::require(reader.isConfigParameterNameValid(record.name, index) && index == record.index,
                         "a record's name is the key of its index", shown(first));
        QString value = record.value;
        orvfuzz::require(!value.isEmpty() && value == value.trimmed(), "a value is trimmed and not empty",
                         shown(first));
        orvfuzz::require(CCommand::validateValuesSetCommandParam(record.index, value), "a value passes its key's rule",
                         shown(first));
        // Builds the file's written form record by record, in the order the reader gave them.
        CConfigFile::appendRecord(written, static_cast<SetKey>(record.index), record.value);
    }

    const QByteArray bytes = written.toUtf8();
    // Overwrites the fuzz input's file with the written form, so the second read sees only the
    // records.
    orvfuzz::writeInput(path, reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                        static_cast<std::size_t>(bytes.size()));
    QList<QSharedPointer<CHIntent> > again;
    orvfuzz::require(reader.readConfigFileContents(path, again), "records written back read again", written);
    const QList<Record> second = recordsOf(again);
    // Compares the texts, so lost, added or reordered records and changed fields all fail.
    orvfuzz::require(shown(second) == shown(first), "records written back read as the same records",
                     shown(first) + QStringLiteral("--\n") + shown(second));
    return 0;
}
