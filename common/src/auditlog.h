#ifndef ORVZELT_AUDITLOG_H
#define ORVZELT_AUDITLOG_H

#include <QObject>
#include <QString>
#include <QtGlobal>

// A 96-byte descriptor of the controller's health log. A code descriptor names one record code
// of the agent's class; a field descriptor is made from it and names one field of that code.
struct BLACKBOX_CODE_DESCRIPTOR {
    quint8 kind;          // 0x84 code, 0x8C field
    quint8 classId;       // low 8 bits of the class id
    quint8 code;          // the code type
    quint8 fieldIndex;    // 0 for a code; the field's index
    quint8 typeSeverity;  // bits 0-3 the severity, bits 4-7 the field type
    quint8 fieldSize;     // the field's size in bytes (low 8 bits)
    quint8 format;        // 1
    quint8 reserved;
    char name[87];        // zero-padded
    quint8 end;
};
typedef BLACKBOX_CODE_DESCRIPTOR BLACKBOX_FIELD_DESCRIPTOR;
static_assert(sizeof(BLACKBOX_CODE_DESCRIPTOR) == 96, "a health-log descriptor is 96 bytes");

// The health-log writer: registers the agent as class and feeder "ORVZELT" with the controller's
// health log, describes one record code per audit type, and sends audit text as records tied
// together by a GUID. It is set up once, in its constructor; a writer whose set-up failed stays
// uninitialised and sends nothing.
class CAuditLog : public QObject
{
    Q_OBJECT

public:
    // The audit types of the logger.
    enum CodeType { CODETYPE_ONDEMAND = 1, CODETYPE_SERVICE = 2, CODETYPE_INSTALLER = 3 };
    // Modes of write(): a mode sharing the LOGMODE_BLACKBOX bit with the writer's mode flags is sent.
    enum LogMode { LOGMODE_NONE = 0, LOGMODE_FILE = 1, LOGMODE_BLACKBOX = 2 };
    enum LogTo { LOGTO_BLACKBOX = 0 };

    struct BbInitData {
        int severity;
        QString name;
        int codeType;
        bool registered;
    };

    struct OrvmavoField {
        int type;
        int size;
        const char* name;
    };
    // The three fields of every code type: flags, GUID and data.
    static const OrvmavoField installationLogFields[3];
    static const char BB_CLASS_ORVZELT[];

    CAuditLog();
    ~CAuditLog() override;
    CAuditLog(const CAuditLog&) = delete;
    CAuditLog& operator=(const CAuditLog&) = delete;

    bool isInitialized() const { return m_initialized; }
    int classId() const { return m_classId; }
    int feederHandle() const { return m_feederHandle; }
    QString guid() const { return m_guid; }
    QString logKey() const { return m_logKey; }
    // The record of code type 1, 2 or 3; null for any other.
    const BbInitData* codeTypeData(int type) const;

    // Sends the text under a new GUID; does nothing when not initialised. Always 1.
    int writeLogger(QString text, int type);
    // Sends the text in chunks; false when any of its records failed.
    bool writeToBlackbox(int type, QString text, QString guid, const QString& extra, bool noFlag);
    // Sends one record; the result of the request, 0 when sent.
    int logToBlackbox(int type, const QString& chunk, const QString& guid, int index, int count, bool noFlag);
    static int getFlagValue(int index, int count);
    int write(QString text, int type, const QString& extra, LogMode mode, LogTo target);

    // Set-up steps.
    bool checkPreReqs();
    static BbInitData* generateBbInitData(CodeType type);
    bool blackboxInit();
    bool initializeBlackboxLib();
    bool allocateClass();
    bool registerWithFeeder();
    bool registerCodeType(BbInitData* data);
    bool describeCode(BLACKBOX_CODE_DESCRIPTOR& descriptor);
    bool describeFieldDescriptor(BLACKBOX_CODE_DESCRIPTOR& descriptor, BbInitData* data);
    bool uploadFieldDescriptors(BLACKBOX_FIELD_DESCRIPTOR& descriptor, const OrvmavoField* fields, int count);
    bool uploadSingleFieldDescriptor(BLACKBOX_FIELD_DESCRIPTOR& descriptor);
    bool setOrvzeltCode(BbInitData* data);

    // Clean-up steps.
    void cleanup();
    void unregisterWithFeeder();
    void terminateBlackboxLib();

private:
    void log(int level, int line, const QString& message) const;

    int m_modeFlags = LOGMODE_FILE | LOGMODE_BLACKBOX;
    bool m_initialized = false;
    BbInitData* m_codeTypes[3] = {nullptr, nullptr, nullptr};
    QString m_guid;
    QString m_logKey;
    int m_classId = 0;
    int m_feederHandle = 0;
};

#endif
