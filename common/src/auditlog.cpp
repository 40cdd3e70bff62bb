/*
 * Sends audit text to the controller's health log through the blackbox library calls. The
 * constructor makes one BbInitData record per code type, then initialises the library, allocates
 * the ORVZELT class and registers the feeder, and sets m_initialized only when all three succeed.
 * Before each record goes out, its code type is described again (code, three fields, feeder code)
 * and only then sent with LogBlackboxData. write() and writeLogger() cut the text into chunks
 * bounded both in characters and in UTF-8 bytes, all sharing one GUID. The destructor unregisters
 * and terminates when initialised, then deletes the three records.
 */
#include "auditlog.h"

#include <cstring>

#include "blackbox.h"
#include "global.h"

// Source name that log() hands to the logger for this file's messages.
static const char kOrvLogSource[] = "../common/src/auditlog";

// The writer's own messages go to the on-demand log file of the work directory.
#define WRITERLOG(level, message) log(CLogger::level, __LINE__, (message))

namespace {

// Passed unchanged as the flags argument of RegisterBlackboxFeeder.
const quint32 kFeederFlags = 0x2000000;
// Severity shared by all three code types; registerCodeType keeps only its low four bits.
const int kSeverity = 5;
// A chunk holds at most this many characters less the GUID's length.
const int kChunkBase = 971;

// The length in UTF-16 units of the chunk that starts at `from`: at most maxUnits units whose
// UTF-8 form takes at most maxBytes bytes. A surrogate pair is never split. At least one
// character is taken, so that the text always advances.
int chunkLength(const QString& text, int from, int maxUnits, int maxBytes)
{
    // The scan never passes maxUnits units or the text's end: from 0 with maxUnits 5 in a 10-unit
    // text stops at 5.
    const int end = qMin(text.size(), from + maxUnits);
    int at = from;
    int bytes = 0;
    while (at < end) {
        const ushort unit = text.at(at).unicode();
        int units = 1;
        // Any other unit counts as three bytes, a lone surrogate or a high surrogate with no low
        // one after it included.
        int size = 3;
        if (unit < 0x80) {
            size = 1;
        } else if (unit < 0x800) {
            size = 2;
        } else if (QChar::isHighSurrogate(unit) && at + 1 < text.size()
                   && QChar::isLowSurrogate(text.at(at + 1).unicode())) {
            units = 2;
            size = 4;
        }
        // Worked case: maxBytes 4 and text "aé€" take a (1 byte) and é (3 bytes in all); € would
        // make 6, so the chunk is 2 units.
        if (at + units > end || bytes + size > maxBytes) {
            // When even the first character does not fit, it is taken anyway, so a surrogate pair
            // comes out whole even when maxUnits is 1.
            if (at == from)
                return qMin(units, text.size() - from);
            break;
        }
        bytes += size;
        at += units;
    }
    return at - from;
}

// Clears the whole area, then copies the name's UTF-8 bytes, cut at `room` bytes when longer.
void putName(char* target, std::size_t room, const QString& name)
{
    std::memset(target, 0, room);
    const QByteArray bytes = name.toUtf8();
    std::memcpy(target, bytes.constData(), qMin(static_cast<std::size_t>(bytes.size()), room));
}

}  // namespace

// Each entry is {type, size, name}; the fields are uploaded in this order, so the order fixes
// their indices 0, 1 and 2.
const CAuditLog::OrvmavoField CAuditLog::installationLogFields[3] = {
    {2, 2, "Installation Flags"},
    {1, 36, "Installation GUID"},
    {1, 255, "Installation Data"},
};

// One name used both to allocate the class and to register the feeder.
const char CAuditLog::BB_CLASS_ORVZELT[] = "ORVZELT";

// The log key is a file in g_engineTmpDir, so the work directory must be set (setTempDir) before a
// writer is made.
CAuditLog::CAuditLog()
    : QObject(nullptr), m_logKey(CGlobal::g_engineTmpDir.absoluteFilePath(QStringLiteral("orvzelt.log")))
{
    // The result is dropped; whether set-up worked is seen only through m_initialized.
    checkPreReqs();
}

CAuditLog::~CAuditLog()
{
    cleanup();
    // The records are freed only after cleanup(), and each slot is left null.
    for (BbInitData*& data : m_codeTypes) {
        delete data;
        data = nullptr;
    }
}

void CAuditLog::log(int level, int line, const QString& message) const
{
    // Without a global logger the writer's own messages are dropped.
    if (CGlobal::gp_logger)
        CGlobal::gp_logger->postLog(m_logKey, static_cast<CLogger::LogType>(level), QByteArray(kOrvLogSource),
                                    line, message, CLogger::AUDIT_NONE);
}

const CAuditLog::BbInitData* CAuditLog::codeTypeData(int type) const
{
    // Code types 1 to 3 sit at indices 0 to 2.
    return (type >= 1 && type <= 3) ? m_codeTypes[type - 1] : nullptr;
}

// ---- set-up ---------------------------------------------------------------------------------

bool CAuditLog::checkPreReqs()
{
    m_codeTypes[0] = generateBbInitData(CODETYPE_ONDEMAND);
    m_codeTypes[1] = generateBbInitData(CODETYPE_SERVICE);
    m_codeTypes[2] = generateBbInitData(CODETYPE_INSTALLER);
    // The three records are made even when the library set-up fails, so registration can still
    // find them later.
    return blackboxInit();
}

CAuditLog::BbInitData* CAuditLog::generateBbInitData(CodeType type)
{
    const char* name = nullptr;
    switch (type) {
    case CODETYPE_ONDEMAND: name = "ORVZELT OnDemand Logs"; break;
    case CODETYPE_SERVICE: name = "ORVZELT Service Logs"; break;
    case CODETYPE_INSTALLER: name = "ORVZELT Installer Logs"; break;
    default: return nullptr;
    }
    // The record starts unregistered; registerCodeType sets the flag on its first full success.
    return new BbInitData{kSeverity, QString::fromLatin1(name), type, false};
}

bool CAuditLog::blackboxInit()
{
    // Stops at the first failing step, leaving m_initialized false.
    if (!initializeBlackboxLib() || !allocateClass() || !registerWithFeeder())
        return false;
    m_initialized = true;
    return true;
}

bool CAuditLog::initializeBlackboxLib()
{
    // Any non-zero result counts as success here.
    if (InitBlackboxLibrary() != 0)
        return true;
    WRITERLOG(LOGTYPE_INFO, QStringLiteral("InitBlackboxLibrary failed"));
    WRITERLOG(LOGTYPE_ERROR, QStringLiteral("Initialize blackbox lib failed"));
    return false;
}

bool CAuditLog::allocateClass()
{
    // Only -1 is a failure; any other value, 0 included, is the class id.
    m_classId = AllocateBlackboxClass(BB_CLASS_ORVZELT);
    if (m_classId != -1)
        return true;
    WRITERLOG(LOGTYPE_INFO, QStringLiteral("AllocateBlackboxClass failed"));
    WRITERLOG(LOGTYPE_ERROR, QStringLiteral("ORVZELT Allocation class Failed"));
    return false;
}

bool CAuditLog::registerWithFeeder()
{
    // BLACKBOX_MAX_DATA_LENGTH also bounds each record in writeToBlackbox; the handle is written
    // through the pointer.
    const int result = RegisterBlackboxFeeder(BB_CLASS_ORVZELT, m_classId, kFeederFlags, BLACKBOX_MAX_DATA_LENGTH,
                                              &m_feederHandle);
    if (result == 0)
        return true;
    WRITERLOG(LOGTYPE_INFO, QStringLiteral("RegisterBlackboxFeeder failed %1").arg(result));
    WRITERLOG(LOGTYPE_INFO, QStringLiteral("Feeder Registration failed %1").arg(m_feederHandle));
    return false;
}

bool CAuditLog::registerCodeType(BbInitData* data)
{
    if (!data) {
        WRITERLOG(LOGTYPE_INFO, QStringLiteral("bb init data object is NULL"));
        return false;
    }
    BLACKBOX_CODE_DESCRIPTOR descriptor;
    std::memset(&descriptor, 0, sizeof descriptor);
    descriptor.kind = 0x84;
    descriptor.classId = static_cast<quint8>(m_classId & 0xFF);
    descriptor.code = static_cast<quint8>(data->codeType);
    // Severity fills the low nibble. uploadFieldDescriptors later puts each field's type in the
    // high nibble of the same byte.
    descriptor.typeSeverity = static_cast<quint8>(data->severity & 0x0F);
    descriptor.format = 1;
    putName(descriptor.name, sizeof descriptor.name, data->name);

    // All three steps run even when an earlier one failed, so that every record is preceded by
    // the same five requests.
    const bool codeDescribed = describeCode(descriptor);
    const bool fieldsDescribed = describeFieldDescriptor(descriptor, data);
    const bool codeSet = setOrvzeltCode(data);
    if (codeDescribed && fieldsDescribed && codeSet)
        data->registered = true;
    else if (!data->registered)
        WRITERLOG(LOGTYPE_INFO, QStringLiteral("Describe code failed."));
    // A code type once registered stays registered.
    return data->registered;
}

bool CAuditLog::describeCode(BLACKBOX_CODE_DESCRIPTOR& descriptor)
{
    const int result = DescribeBlackboxCode(m_feederHandle, sizeof descriptor, &descriptor);
    if (result == 0)
        return true;
    WRITERLOG(LOGTYPE_INFO, QStringLiteral("DescribeBlackboxCode failed %1").arg(result));
    return false;
}

bool CAuditLog::describeFieldDescriptor(BLACKBOX_CODE_DESCRIPTOR& descriptor, BbInitData* data)
{
    if (!data || data->codeType < CODETYPE_ONDEMAND || data->codeType > CODETYPE_INSTALLER)
        return false;
    // Every code type in range gets the same three fields.
    return uploadFieldDescriptors(descriptor, installationLogFields, 3);
}

// The code descriptor is reused as is, since the two types are the same struct. Class, code and
// format stay; the kind switches to field and the index counts from 0. It stops at the first
// failed field, so later fields are left undescribed.
bool CAuditLog::uploadFieldDescriptors(BLACKBOX_FIELD_DESCRIPTOR& descriptor, const OrvmavoField* fields, int count)
{
    descriptor.kind = 0x8C;
    descriptor.fieldIndex = 0;
    for (int i = 0; i < count; ++i) {
        // With severity 5 and type 2: (2 << 4) | 5 = 0x25.
        descriptor.typeSeverity = static_cast<quint8>((fields[i].type << 4) | (descriptor.typeSeverity & 0x0F));
        descriptor.fieldSize = static_cast<quint8>(fields[i].size & 0xFF);
        // The whole name area is cleared, so no tail of a longer earlier name remains.
        putName(descriptor.name, sizeof descriptor.name, QString::fromLatin1(fields[i].name));
        if (!uploadSingleFieldDescriptor(descriptor))
            return false;
        ++descriptor.fieldIndex;
    }
    return true;
}

bool CAuditLog::uploadSingleFieldDescriptor(BLACKBOX_FIELD_DESCRIPTOR& descriptor)
{
    int result = DescribeBlackboxField(m_feederHandle, sizeof descriptor, &descriptor);
    if (result == 5) {
        // The controller no longer knows the feeder: register again and describe once more.
        // The descriptor keeps the class id it was built with.
        WRITERLOG(LOGTYPE_INFO, QStringLiteral("UploadFieldDescriptor: Invalid handle; calling InitFeeders"));
        // If the class cannot be allocated again, result stays 5 and the call fails below.
        m_feederHandle = -1;
        if (allocateClass()) {
            if (!registerWithFeeder())
                return false;
            result = DescribeBlackboxField(m_feederHandle, sizeof descriptor, &descriptor);
        }
    }
    if (result == 0)
        return true;
    WRITERLOG(LOGTYPE_INFO, QStringLiteral("UploadFieldDescriptor: DescribeBlackboxField failed %1").arg(result));
    return false;
}

bool CAuditLog::setOrvzeltCode(BbInitData* data)
{
    if (!data)
        return false;
    // The code type itself is the feeder code.
    const int result = SetBlackboxFeederCode(m_feederHandle, data->codeType);
    if (result == 0)
        return true;
    WRITERLOG(LOGTYPE_INFO, QStringLiteral("SetBlackboxFeederCode failed %1").arg(result));
    return false;
}

// ---- records --------------------------------------------------------------------------------

int CAuditLog::writeLogger(QString text, int type)
{
    // Returns 1 whether or not anything was sent; the result of writeToBlackbox is dropped.
    if (!m_initialized)
        return 1;
    // Each call makes a new GUID and keeps it in m_guid.
    m_guid = CGlobal::generateUUID();
    writeToBlackbox(type, text, m_guid, QString(), false);
    return 1;
}

bool CAuditLog::writeToBlackbox(int type, QString text, QString guid, const QString& extra, bool noFlag)
{
    Q_UNUSED(extra);
    // A chunk holds at most 971 characters less the GUID's length, and fewer when its UTF-8 form
    // would make the record longer than the health log takes.
    const int maxUnits = qMax(1, kChunkBase - guid.size());
    // Bytes around the chunk: two flag bytes, the GUID, and the zero after the GUID and after the
    // chunk. With a 36-character ASCII GUID that is 2 + 36 + 2 = 40, and maxUnits is 971 - 36 =
    // 935.
    const int header = (noFlag ? 0 : 2) + guid.toUtf8().size() + 2;
    const int maxBytes = BLACKBOX_MAX_DATA_LENGTH - header;

    QStringList chunks;
    int from = 0;
    // A do-while, so an empty text still gives one empty chunk and one record.
    do {
        const int length = chunkLength(text, from, maxUnits, maxBytes);
        chunks << text.mid(from, length);
        from += length;
    } while (from < text.size());

    bool allSent = true;
    const int count = chunks.size();
    // The index is 1-based because getFlagValue numbers chunks from 1.
    for (int index = 1; index <= count; ++index) {
        const int result = logToBlackbox(type, chunks.at(index - 1), guid, index, count, noFlag);
        WRITERLOG(LOGTYPE_INFO, QStringLiteral("The return code from Blackbox is: %1").arg(result));
        // A failed chunk does not stop the later ones, but fails the whole text.
        if (result != 0)
            allSent = false;
    }
    return allSent;
}

int CAuditLog::logToBlackbox(int type, const QString& chunk, const QString& guid, int index, int count, bool noFlag)
{
    // Layout: [0, flag] GUID 0 chunk 0, where the two leading bytes appear only when noFlag is
    // false.
    QByteArray record;
    if (!noFlag) {
        record.append(char(0));
        record.append(char(getFlagValue(index, count)));
    }
    record += guid.toUtf8();
    record.append(char(0));
    record += chunk.toUtf8();
    record.append(char(0));

    int result = 1;
    // For a type outside 1 to 3 nothing is sent, and result stays 1.
    BbInitData* data = (type >= 1 && type <= 3) ? m_codeTypes[type - 1] : nullptr;
    if (data) {
        // The code type is described again before every record; its return is not used, only the
        // registered flag decides.
        registerCodeType(data);
        if (data->registered) {
            result = LogBlackboxData(m_feederHandle, record.constData(), record.size());
        } else {
            // Indexing by type - 1 is in range, because data is non-null only for types 1 to 3.
            static const char* const kinds[] = {"OnDemand", "Service", "Installer"};
            WRITERLOG(LOGTYPE_INFO, QStringLiteral("Registering ORVZELT Code Type for %1 log, failed")
                                        .arg(QString::fromLatin1(kinds[type - 1])));
        }
    }
    if (result != 0)
        WRITERLOG(LOGTYPE_INFO, QStringLiteral("Failed to Logged the Message to Blackbox with error code %1").arg(result));
    return result;
}

// A single chunk gets 3; three chunks get 1, 2 and 3; an index past count gets 0.
int CAuditLog::getFlagValue(int index, int count)
{
    if (index == count)
        return 3;
    if (index > count)
        return 0;
    return index == 1 ? 1 : 2;
}

int CAuditLog::write(QString text, int type, const QString& extra, LogMode mode, LogTo target)
{
    Q_UNUSED(target);
    // Returns 1 without sending when the mode lacks the blackbox bit; m_modeFlags has it set from
    // the start.
    if ((mode & m_modeFlags & LOGMODE_BLACKBOX) == 0)
        return 1;
    if (!m_initialized) {
        WRITERLOG(LOGTYPE_INFO, QStringLiteral("Blackbox initialization failed. Cannot log to Blackbox"));
        return 0;
    }
    // Both passes below share this GUID. The flagless pass has a header two bytes shorter, so it
    // can cut the text into different chunks.
    m_guid = CGlobal::generateUUID();
    // First without the two leading bytes, then, when that went through, with them.
    if (!writeToBlackbox(type, text, m_guid, extra, true))
        return 0;
    return writeToBlackbox(type, text, m_guid, extra, false) ? 1 : 0;
}

// ---- clean-up -------------------------------------------------------------------------------

void CAuditLog::cleanup()
{
    // Does nothing unless set-up succeeded, so a second call is harmless.
    if (!m_initialized)
        return;
    unregisterWithFeeder();
    terminateBlackboxLib();
    m_initialized = false;
}

void CAuditLog::unregisterWithFeeder()
{
    // A handle of 0 counts as "not registered". It is reset to 0 afterwards even when
    // unregistering failed.
    if (m_feederHandle == 0)
        return;
    const int result = UnregisterBlackboxFeeder(m_feederHandle);
    if (result != 0)
        WRITERLOG(LOGTYPE_INFO, QStringLiteral("UnregisterBlackboxFeeder failed %1").arg(result));
    m_feederHandle = 0;
}

void CAuditLog::terminateBlackboxLib()
{
    TerminateBlackboxLibrary();
}
