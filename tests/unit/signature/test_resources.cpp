/*
 * Checks that the trust files embedded as Qt resources match their source copies in the embedded
 * trust directory byte for byte. It also checks that they can be read and copied from the ":/"
 * root without any setup call, that they appear verbatim inside the built agent, and that each has
 * the exact layout the verifiers rely on. embeddedNames gives the shared list of ten file names,
 * and resource reads one of them from the resource root.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "testsupport.h"

using orvtest::readBytes;

namespace {
// The directory comes from a compile definition and holds the source copies that the resources
// must equal.
const QString EMBEDDED = QStringLiteral(ORVZELT_EMBEDDED_TRUST_DIR);
const QStringList ENGINE_VERSIONS = {QStringLiteral("740"), QStringLiteral("741"), QStringLiteral("742"),
                                     QStringLiteral("750"), QStringLiteral("751"), QStringLiteral("752"),
                                     QStringLiteral("753")};

// The list has one key, then one SHA-512 manifest per engine version in ENGINE_VERSIONS order,
// then the unsigned-component list and the key archive: ten names.
QStringList embeddedNames()
{
    QStringList names{QStringLiteral("ZIRM5.rsa")};
    for (const QString& version : ENGINE_VERSIONS)
        names << QStringLiteral("mavo%1.sha512").arg(version);
    names << QStringLiteral("brixUnsignedComponents.sha512") << QStringLiteral("ORVANE-GPG-Public-Keys.tar.gz");
    return names;
}

QByteArray resource(const QString& name)
{
    QFile file(QStringLiteral(":/") + name);
    // A resource that cannot be opened yields an empty array, so a missing entry shows up as a
    // mismatch rather than an error.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Nothing in the test program registers the collections: they are there from the start.
TEST(EmbeddedResources, OpenAsFilesWithoutInitialisation)
{
    for (const QString& name : embeddedNames()) {
        const QByteArray expected = readBytes(EMBEDDED + QLatin1Char('/') + name);
        // This guards against a vacuous pass in which both the source copy and the resource are
        // empty.
        ASSERT_FALSE(expected.isEmpty()) << name.toStdString();
        EXPECT_EQ(resource(name), expected) << name.toStdString();
    }
    // The verifiers copy them out as files.
    QTemporaryDir dir;
    const QString copy = dir.filePath(QStringLiteral("ZIRM5.rsa"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(":/ZIRM5.rsa"), copy));
    EXPECT_EQ(readBytes(copy), resource(QStringLiteral("ZIRM5.rsa")));
}

TEST(EmbeddedResources, CompiledIntoTheAgent)
{
    // Each file's full content is searched for as raw bytes, so the check fails for any file the
    // executable does not hold verbatim.
    const QByteArray agent = readBytes(QStringLiteral(ORVZELT_AGENT_EXECUTABLE));
    ASSERT_FALSE(agent.isEmpty());
    for (const QString& name : embeddedNames())
        EXPECT_TRUE(agent.contains(readBytes(EMBEDDED + QLatin1Char('/') + name))) << name.toStdString();
}

TEST(EmbeddedResources, FormsOfTheTrustFiles)
{
    const QByteArray key = resource(QStringLiteral("ZIRM5.rsa"));
    EXPECT_EQ(key.size(), 788);
    // Thirteen CRLF pairs and thirteen line feeds in all mean that every line ends in CRLF and
    // there is no bare LF.
    EXPECT_EQ(key.count("\r\n"), 13);
    EXPECT_EQ(key.count('\n'), 13);
    EXPECT_TRUE(key.startsWith("-----BEGIN RSA PUBLIC KEY-----\r\n"));
    EXPECT_TRUE(key.endsWith("-----END RSA PUBLIC KEY-----\r\n"));

    const QStringList enginePaths = {QStringLiteral("gatherlogs.sh"), QStringLiteral("x64/orvoncfg"),
                                     QStringLiteral("x64/orvmavo_bin_x64"), QStringLiteral("x64/orvmavo_service_x64"),
                                     QStringLiteral("x64/orvmavo_drop_table_x64"), QStringLiteral("x64/liborvoncfg64.so"),
                                     QStringLiteral("x64/orvmavo_migration_x64")};
    // A SHA-512 digest is 128 hex digits, followed by two spaces and a path that is either
    // top-level or directly under x64/.
    const QRegularExpression line(QStringLiteral("^[0-9a-f]{128}  ([^/]+|x64/[^/]+)$"));
    for (const QString& version : ENGINE_VERSIONS) {
        const QString manifest = QString::fromLatin1(resource(QStringLiteral("mavo%1.sha512").arg(version)));
        EXPECT_TRUE(manifest.endsWith(QLatin1Char('\n'))) << version.toStdString();
        const QStringList lines = manifest.trimmed().split(QLatin1Char('\n'));
        ASSERT_EQ(lines.size(), 7) << version.toStdString();
        for (int i = 0; i < 7; ++i) {
            EXPECT_TRUE(line.match(lines.at(i)).hasMatch()) << lines.at(i).toStdString();
            // The path starts at offset 130, after the 128 digits and the two spaces, and it must
            // follow enginePaths in exactly this order.
            EXPECT_EQ(lines.at(i).mid(130), enginePaths.at(i));
        }
    }

    const QByteArray unsignedList = resource(QStringLiteral("brixUnsignedComponents.sha512"));
    ASSERT_FALSE(unsignedList.isEmpty());
    // Without a trailing newline, splitting yields no empty last entry, which would fail bareName.
    EXPECT_FALSE(unsignedList.endsWith('\n'));
    const QRegularExpression bareName(QStringLiteral("^[0-9a-f]{128}  [^/]+\\.(rpm|zvexe)$"));
    for (const QString& entry : QString::fromLatin1(unsignedList).split(QLatin1Char('\n')))
        EXPECT_TRUE(bareName.match(entry).hasMatch()) << entry.toStdString();

    // The key archive: "<KEYID>.pub" files at its root.
    QProcess tar;
    // The archive is piped to tar on standard input, and only the member listing is read back.
    tar.start(QStringLiteral("tar"), {QStringLiteral("-tzf"), QStringLiteral("-")});
    tar.write(resource(QStringLiteral("ORVANE-GPG-Public-Keys.tar.gz")));
    tar.closeWriteChannel();
    ASSERT_TRUE(tar.waitForFinished(orvtest::kCeilingMs));
    EXPECT_EQ(tar.exitCode(), 0);
    const QStringList members = QString::fromLatin1(tar.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    EXPECT_FALSE(members.isEmpty());
    for (const QString& member : members)
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}\\.pub$")).match(member).hasMatch()) << member.toStdString();
}
}  // namespace
