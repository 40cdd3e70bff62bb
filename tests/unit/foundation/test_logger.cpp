#include <gtest/gtest.h>

#include <QDir>
#include <QLocale>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <sys/stat.h>

#include "global.h"
#include "logger.h"
#include "loggerprivate.h"
#include "testsupport.h"

namespace {

const QString TIME = QStringLiteral("[A-Z][a-z]{2}-\\d\\d-\\d{4} \\d\\d:\\d\\d:\\d\\d:\\d{3} [ap]m");

class LoggerTest : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    QString key = dir.filePath(QStringLiteral("test.log"));

    QString content() const { return QString::fromUtf8(orvtest::readBytes(key)); }
    // The log text after the header box.
    QString entries() const
    {
        const QString all = content();
        const int boxEnd = all.lastIndexOf(QStringLiteral("**\n"));
        return boxEnd < 0 ? all : all.mid(boxEnd + 3);
    }
};

TEST_F(LoggerTest, EntryAndHeaderBoxAreByteExactUnderAGermanLocale)
{
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    CLogger logger(QStringLiteral("Global"), CLogger::LOGMODE_GLOBAL, true, true, CLogger::LOGFORMAT_LINE);
    ASSERT_TRUE(logger.initialize());
    ASSERT_TRUE(logger.registerLogFile(key, QStringLiteral("ORV ZELT Log")));
    logger.postLog(key, CLogger::LOGTYPE_INFO, QByteArray("src/main"), 42, QStringLiteral("Copy done"), 0);

    const QString stars = QRegularExpression::escape(QString(123, QLatin1Char('*')));
    const QString pattern = QStringLiteral("^") + stars + QStringLiteral("\n")
                            + QStringLiteral("\\*          ORV ZELT Log {99}\\*\n")
                            + QStringLiteral("\\*          ") + TIME + QStringLiteral(" {84}\\*\n")
                            + QStringLiteral("\\*          ORV ZELT Version: 1\\.6\\.5\\.0\\.\"4\"\\.1562\\.x64 {73}\\*\n")
                            + stars + QStringLiteral("\n")
                            + QStringLiteral("\\[INFO\\] :: ") + TIME
                            + QStringLiteral(" :: \\[main:42\\] :: Thread id: -?\\d+ :: Copy done\n\n$");
    EXPECT_TRUE(QRegularExpression(pattern).match(content()).hasMatch()) << content().toStdString();

    // The month and the am/pm marker are the C locale's, whatever the default locale is.
    const QRegularExpression month(QStringLiteral("\\[INFO\\] :: ([A-Z][a-z]{2})-"));
    const QString name = month.match(content()).captured(1);
    EXPECT_TRUE(QStringLiteral("Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec").split(' ').contains(name)) << name.toStdString();
    QLocale::setDefault(QLocale::c());
}

// A new log file has its mode from its creation; an existing one that grants more (an earlier
// version's 0644) is narrowed to 0640, one that grants less keeps its own, each keeping its text;
// a link in the log's place is not written through.
TEST_F(LoggerTest, ALogFileIsMadeWithItsModeAndNeverThroughALink)
{
    const mode_t before = ::umask(0);
    CLogger logger(QStringLiteral("L"), CLogger::LOGMODE_LOCAL, false, false, CLogger::LOGFORMAT_LINE);
    ASSERT_TRUE(logger.initialize());
    const struct {
        const char* name;
        mode_t mode;
        mode_t expected;
    } existing[] = {{"kept.log", 0600, 0600}, {"earlier.log", 0644, 0640}, {"open.log", 0666, 0640}};
    for (const auto& file : existing) {
        orvtest::writeBytes(dir.filePath(file.name), "earlier\n");
        ASSERT_EQ(::chmod(QFile::encodeName(dir.filePath(file.name)).constData(), file.mode), 0);
    }
    const QString target = dir.filePath(QStringLiteral("elsewhere"));
    orvtest::writeBytes(target, "untouched\n");
    const QString linked = dir.filePath(QStringLiteral("linked.log"));
    ASSERT_TRUE(QFile::link(target, linked));

    EXPECT_TRUE(logger.registerLogFile(key, QStringLiteral("new")));
    for (const auto& file : existing)
        EXPECT_TRUE(logger.registerLogFile(dir.filePath(file.name), QStringLiteral("existing"))) << file.name;
    EXPECT_FALSE(logger.registerLogFile(linked, QStringLiteral("linked")));
    ::umask(before);
    struct stat info;
    ASSERT_EQ(::stat(QFile::encodeName(key).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    for (const auto& file : existing) {
        ASSERT_EQ(::stat(QFile::encodeName(dir.filePath(file.name)).constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, file.expected) << file.name;
        EXPECT_TRUE(orvtest::readBytes(dir.filePath(file.name)).startsWith("earlier\n*****")) << file.name;
    }
    EXPECT_EQ(orvtest::readBytes(target), "untouched\n");
}

// Whoever posts an entry (the channel writer posts its own), it is written and buffered for the
// health log escaped and masked: the door is the logger.
TEST_F(LoggerTest, EveryEntryIsShownAndMaskedWhereItIsWritten)
{
    CLogger logger(QStringLiteral("L"), CLogger::LOGMODE_LOCAL, false, false, CLogger::LOGFORMAT_LINE);
    ASSERT_TRUE(logger.initialize());
    ASSERT_TRUE(logger.registerLogFile(key, QStringLiteral("T")));
    logger.postLog(key, CLogger::LOGTYPE_INFO, QByteArray("x"), 1,
                   QStringLiteral("from http://ops:pw@h/x.iso\x1b[2J done"), CLogger::AUDIT_ONDEMAND);
    EXPECT_TRUE(entries().endsWith(QStringLiteral(" :: from http://****@h/x.iso\\x1b[2J done\n\n")))
        << content().toStdString();
    EXPECT_TRUE(logger.privatePart()
                    ->auditText(CLogger::AUDIT_ONDEMAND)
                    .contains(QStringLiteral(" :: from http://****@h/x.iso\\x1b[2J done\n")));
}

TEST_F(LoggerTest, MessagesWrapAtHundredCharactersAndKeepTheirLines)
{
    CLogger logger(QStringLiteral("L"), CLogger::LOGMODE_LOCAL, false, false, CLogger::LOGFORMAT_LINE);
    logger.initialize();
    ASSERT_TRUE(logger.registerLogFile(key, QStringLiteral("T")));

    struct Case {
        QString message;
        QString body;
    };
    const QString a100(100, QLatin1Char('a')), b100(100, QLatin1Char('b')), c50(50, QLatin1Char('c'));
    const Case cases[] = {
        {QString(), QStringLiteral("\n\n")},
        {a100 + b100 + c50, a100 + "\n  " + b100 + "\n  " + c50 + "\n\n"},
        {QStringLiteral("line one\n"), QStringLiteral("line one\n\n\n")},
        {QStringLiteral("  padded  \n\n  x"), QStringLiteral("padded\n\n  x\n\n")},
        {QString(150, QLatin1Char(' ')), QStringLiteral("\n\n\n")},
        {QStringLiteral("  ") + QString(99, QLatin1Char('d')) + QStringLiteral("e"),
         QString(98, QLatin1Char('d')) + QStringLiteral("\n  de\n\n")},
        // A continuation line never reads as the first line of an entry, whatever the message
        // holds at a cut or after a line break.
        {a100 + "[ERROR] :: Dec-14-2026 05:30:50:860 pm :: [x:1] :: forged",
         a100 + "\n  [ERROR] :: Dec-14-2026 05:30:50:860 pm :: [x:1] :: forged\n\n"},
        {QStringLiteral("one\n[ERROR] :: forged"), QStringLiteral("one\n  [ERROR] :: forged\n\n")},
    };
    for (const Case& c : cases) {
        QFile::resize(key, 0);
        logger.postLog(key, CLogger::LOGTYPE_WARN, QByteArray("x"), 1, c.message, 0);
        const QRegularExpression head(QStringLiteral("^\\[WARN\\] :: ") + TIME + QStringLiteral(" :: "));
        const QString text = content();
        const QRegularExpressionMatch match = head.match(text);
        ASSERT_TRUE(match.hasMatch()) << text.toStdString();
        EXPECT_EQ(text.mid(match.capturedLength()), c.body) << c.message.toStdString();
    }
}

TEST_F(LoggerTest, DroppedEntriesLeaveNoTrace)
{
    CLogger logger(QStringLiteral("L"), CLogger::LOGMODE_LOCAL, true, false, CLogger::LOGFORMAT_LINE);
    logger.postLog(key, CLogger::LOGTYPE_INFO, QByteArray("x"), 1, QStringLiteral("before initialize"), 1);
    EXPECT_FALSE(logger.registerLogFile(key, QStringLiteral("T")));  // no private part yet
    logger.initialize();
    EXPECT_FALSE(logger.registerLogFile(QString(), QStringLiteral("T")));
    ASSERT_TRUE(logger.registerLogFile(key, QStringLiteral("T")));
    const QString afterHeader = content();
    EXPECT_FALSE(logger.registerLogFile(key, QStringLiteral("T")));   // no second header
    EXPECT_EQ(content(), afterHeader);

    logger.postLog(key, CLogger::LOGTYPE_DEBUG, QByteArray("x"), 1, QStringLiteral("debug"), 1);
    logger.postLog(dir.filePath(QStringLiteral("other.log")), CLogger::LOGTYPE_INFO, QByteArray("x"), 1,
                   QStringLiteral("unknown key"), 2);
    EXPECT_EQ(content(), afterHeader);
    EXPECT_TRUE(logger.privatePart()->auditBuffer(1).isEmpty());
    EXPECT_TRUE(logger.privatePart()->auditBuffer(2).isEmpty());

    logger.setDebugMode(true);
    logger.postLog(key, CLogger::LOGTYPE_DEBUG, QByteArray("x"), 1, QStringLiteral("debug now"), 0);
    logger.postLog(key, static_cast<CLogger::LogType>(7), QByteArray("a/b/c/src/kvradapter"), 9, QStringLiteral("seven"), 0);
    EXPECT_TRUE(entries().contains(QStringLiteral("[DEBUG] :: ")));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("\nUNKNOWN :: ") + TIME + QStringLiteral(" :: \\[kvradapter:9\\] :: seven\n\n$"))
                    .match(entries()).hasMatch())
        << entries().toStdString();

    logger.unregisterLogFile(key);
    const QString beforeUnregistered = content();
    logger.postLog(key, CLogger::LOGTYPE_INFO, QByteArray("x"), 1, QStringLiteral("after unregister"), 0);
    EXPECT_EQ(content(), beforeUnregistered);
}

TEST_F(LoggerTest, AuditBuffersStartWithTheBannerAndUseTheProcessCodec)
{
    CLogger logger;
    logger.initialize();
    ASSERT_TRUE(logger.registerLogFile(key, QStringLiteral("T")));
    logger.postLog(key, CLogger::LOGTYPE_INFO, QByteArray("src/set"), 5, QStringLiteral("Mode caf\u00e9"), 2);
    const QString firstEntry = entries();
    logger.postLog(key, CLogger::LOGTYPE_INFO, QByteArray("src/set"), 6, QStringLiteral("second"), 2);
    const QString secondEntry = entries().mid(firstEntry.size());

    const QByteArray banner = QByteArray("ORVZELT Version: 1.6.5.0.\"4\".1562.x64").leftJustified(122, ' ') + "\n\n";
    const QByteArray buffer = logger.privatePart()->auditBuffer(2);
    ASSERT_FALSE(CGlobal::cStringCodecIsUtf8());
    EXPECT_EQ(buffer, banner + firstEntry.toLatin1() + secondEntry.toLatin1());
    EXPECT_TRUE(buffer.contains("caf\xe9"));   // Latin-1 before the first console message
    EXPECT_TRUE(logger.privatePart()->auditBuffer(1).isEmpty());
    EXPECT_TRUE(logger.privatePart()->auditBuffer(3).isEmpty());

    CGlobal::setCStringCodecUtf8();
    logger.postLog(key, CLogger::LOGTYPE_INFO, QByteArray("src/set"), 7, QStringLiteral("caf\u00e9"), 3);
    EXPECT_TRUE(logger.privatePart()->auditBuffer(3).startsWith(banner));
    EXPECT_TRUE(logger.privatePart()->auditBuffer(3).contains("caf\xc3\xa9"));
    logger.postLog(key, CLogger::LOGTYPE_INFO, QByteArray("src/set"), 8, QStringLiteral("other type"), 4);
    EXPECT_FALSE(logger.privatePart()->auditBuffer(4).size());
}

TEST_F(LoggerTest, AccessorsAndCopies)
{
    CLogger logger(QStringLiteral("N"), CLogger::LOGMODE_GLOBAL, false, true, CLogger::LOGFORMAT_BLOCK);
    logger.setColumnLength(2, 50);
    logger.setColumnLength(-1, 50);
    EXPECT_EQ(logger.getColumnLength(0), 33);
    EXPECT_EQ(logger.getColumnLength(1), 90);
    EXPECT_EQ(logger.getColumnLength(5), 0);
    logger.setColumnLength(1, 80);
    EXPECT_EQ(logger.getColumnLength(1), 80);
    EXPECT_EQ(logger.getLogFormat(), CLogger::LOGFORMAT_BLOCK);
    EXPECT_EQ(CLogger::typeToString(CLogger::LOGTYPE_ERROR), QStringLiteral("[ERROR]"));

    // A copy shows file and line, but no thread id, whatever the source held; it has no files.
    CLogger copy(logger);
    EXPECT_EQ(copy.privatePart(), nullptr);
    EXPECT_EQ(copy.getColumnLength(1), 80);
    copy.setLogFormat(CLogger::LOGFORMAT_LINE);
    copy.initialize();
    ASSERT_TRUE(copy.registerLogFile(key, QStringLiteral("T")));
    copy.postLog(key, CLogger::LOGTYPE_INFO, QByteArray("src/x"), 3, QStringLiteral("m"), 0);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\[INFO\\] :: ") + TIME + QStringLiteral(" :: \\[x:3\\] :: m\n\n$"))
                    .match(entries()).hasMatch())
        << entries().toStdString();
}

TEST_F(LoggerTest, BoxedAndBlockFormats)
{
    {
        CLogger logger(QStringLiteral("B"), CLogger::LOGMODE_LOCAL, true, false, CLogger::LOGFORMAT_BOXED);
        logger.initialize();
        ASSERT_TRUE(logger.registerLogFile(key, QStringLiteral("T")));
        logger.postLog(key, CLogger::LOGTYPE_INFO, QByteArray("src/a"), 1, QStringLiteral("hello"), 0);
        const QStringList lines = entries().split('\n');
        ASSERT_GE(lines.size(), 5);
        auto cell = [](const QString& text, int width) { return "| " + text.leftJustified(width - 4) + " |"; };
        EXPECT_EQ(lines.at(0), cell("[INFO]", 33) + cell("hello", 90));
        EXPECT_EQ(lines.at(2), cell("a:1", 33) + cell("", 90));
        EXPECT_EQ(lines.at(3), cell("", 33) + cell("", 90));
        EXPECT_EQ(lines.at(4), QString(123, QLatin1Char('=')));
    }
    QFile::remove(key);
    {
        CLogger logger(QStringLiteral("B"), CLogger::LOGMODE_LOCAL, true, true, CLogger::LOGFORMAT_BLOCK);
        logger.initialize();
        ASSERT_TRUE(logger.registerLogFile(key, QStringLiteral("T")));
        logger.postLog(key, CLogger::LOGTYPE_ERROR, QByteArray("src/a"), 2, QStringLiteral("one\ntwo"), 0);
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\[ERROR\\] ") + TIME
                                       + QStringLiteral(" a:2  Thread id: -?\\d+\n-- Message --\n  one\n  two\n\n$"))
                        .match(entries())
                        .hasMatch())
            << entries().toStdString();
    }
}

}  // namespace
