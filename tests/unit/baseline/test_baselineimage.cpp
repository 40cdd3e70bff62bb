// The test baseline image builder: the tree STAGE and the import from a bundle read, its
// variants, and the ISO made of it.

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "casename.h"
#include "testsupport.h"
#include "vmedia.h"

namespace {

const QString TRUST = QStringLiteral(ORVZELT_TEST_TRUST_DIR);
const QString IMAGE_FOLDER = QStringLiteral("orv/swpackages");

const QStringList DEFAULT_TREE = {
    "assets/signature/mavo_linux64.compsig", "assets/signature/mavo_linux64.hash", "bios-2.10.zvexe", "bp0001.xml",
    "db/BaselineDB.pdb", "gatherlogs.sh", "masterdependency.xml", "orvdrv-net-1.2.3-1.el8.x86_64.rpm",
    "orvfw-bios-2.10.zvexe", "orvfw-ctl-3.1.zvexe", "orvfw-nic-1.0.0.zvexe", "orvmavo753_b1.txt",
    "orvutil-doc-1.0-1.noarch.rpm", "platformdependency.xml", "x64/liborvoncfg64.so", "x64/orvmavo_bin_x64",
    "x64/orvmavo_drop_table_x64", "x64/orvmavo_migration_x64", "x64/orvmavo_service_x64", "x64/orvoncfg",
    "zapi_cn.qm", "zapi_en.qm", "zapi_ja.qm"};

// Every file below a folder as "<relative path> <x if executable>", sorted.
QStringList treeOf(const QString& folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files << QDir(folder).relativeFilePath(path) + (QFileInfo(path).isExecutable() ? " x" : "");
    }
    files.sort();
    return files;
}

QStringList namesOf(const QStringList& tree)
{
    QStringList names;
    for (const QString& entry : tree)
        names << entry.section(' ', 0, 0);
    return names;
}

// Whether `sha512sum -c` of a manifest passes inside a folder.
bool hashesMatch(const QString& folder, const QString& manifest)
{
    QProcess check;
    check.setWorkingDirectory(folder);
    check.start(QStringLiteral("sha512sum"), {QStringLiteral("-c"), QStringLiteral("--quiet"), manifest});
    return check.waitForFinished(orvtest::kCeilingMs) && check.exitStatus() == QProcess::NormalExit
           && check.exitCode() == 0;
}

class BaselineImage : public ::testing::Test
{
protected:
    int make(const QStringList& options, const QString& name = QStringLiteral("base1"))
    {
        return orvtest::makeBaselineImage(out.path(), name, options, &errors);
    }
    QString imageFolder(const QString& name = QStringLiteral("base1")) const
    {
        return out.path() + QLatin1Char('/') + name + QLatin1Char('/') + IMAGE_FOLDER;
    }
    QString source(const QString& name, const QByteArray& content) const
    {
        const QString path = out.path() + QStringLiteral("/sources/") + name;
        QDir().mkpath(QFileInfo(path).absolutePath());
        orvtest::writeBytes(path, content);
        return path;
    }

    QTemporaryDir out;
    QByteArray errors;
};

TEST_F(BaselineImage, DefaultTreeCarriesTheSignedEngine753)
{
    ASSERT_EQ(make({}), 0) << errors.constData();
    const QStringList tree = treeOf(imageFolder());
    EXPECT_EQ(namesOf(tree), DEFAULT_TREE);
    // The engine files keep their execute bits; the rest are plain files.
    EXPECT_EQ(tree.filter(QStringLiteral(" x")),
              (QStringList{"gatherlogs.sh x", "x64/liborvoncfg64.so x", "x64/orvmavo_bin_x64 x",
                           "x64/orvmavo_drop_table_x64 x", "x64/orvmavo_migration_x64 x", "x64/orvmavo_service_x64 x",
                           "x64/orvoncfg x"}));
    EXPECT_TRUE(hashesMatch(imageFolder(), TRUST + QStringLiteral("/mavo753.sha512")));
    EXPECT_EQ(orvtest::readBytes(imageFolder() + QStringLiteral("/bp0001.xml")),
              QByteArray("<bundle><version value=\"2024.09.0\" revision=\"A\"/></bundle>\n"));
    EXPECT_EQ(orvtest::readBytes(imageFolder() + QStringLiteral("/assets/signature/mavo_linux64.hash")),
              orvtest::readBytes(TRUST + QStringLiteral("/test/signed-engine/mavo_linux64.hash")));
    // Only the image is left in the output folder.
    EXPECT_EQ(QDir(out.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{"base1"});
    EXPECT_EQ(QDir(out.path() + QStringLiteral("/base1")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{"orv"});
}

struct Variant {
    const char* name;
    QStringList options;   // %T the trust folder, %S a source file "cfg.dat"
    QStringList added;     // files beside the default tree
    QStringList removed;   // default files left out
    QByteArray bundle;     // bp0001.xml's content when the variant sets it
    const char* manifest;  // a manifest that passes in the image folder, or nullptr
};

ORVTEST_PRINT_BY_NAME(Variant)

class BaselineImageVariant : public BaselineImage, public ::testing::WithParamInterface<Variant>
{
};

TEST_P(BaselineImageVariant, ChangesOnlyWhatItNames)
{
    const Variant& v = GetParam();
    const QString cfg = source(QStringLiteral("cfg.dat"), "configuration\n");
    QStringList options;
    for (QString option : v.options)
        options << option.replace(QLatin1String("%T"), TRUST).replace(QLatin1String("%S"), cfg);
    ASSERT_EQ(make(options), 0) << errors.constData();

    QStringList expected = DEFAULT_TREE;
    for (const QString& name : v.removed)
        EXPECT_EQ(expected.removeAll(name), 1) << name.toStdString();
    expected << v.added;
    expected.sort();
    EXPECT_EQ(namesOf(treeOf(imageFolder())), expected);
    if (!v.bundle.isNull()) {
        EXPECT_EQ(orvtest::readBytes(imageFolder() + QStringLiteral("/bp0001.xml")), v.bundle);
    }
    if (v.manifest) {
        EXPECT_TRUE(hashesMatch(imageFolder(), TRUST + QLatin1Char('/') + QLatin1String(v.manifest)));
    }
}

const QStringList SIGNATURE = {"assets/signature/mavo_linux64.compsig", "assets/signature/mavo_linux64.hash"};
const QStringList DEFAULT_COMPONENTS = {"bios-2.10.zvexe", "orvdrv-net-1.2.3-1.el8.x86_64.rpm", "orvfw-bios-2.10.zvexe",
                                        "orvfw-ctl-3.1.zvexe", "orvfw-nic-1.0.0.zvexe",
                                        "orvutil-doc-1.0-1.noarch.rpm"};

INSTANTIATE_TEST_SUITE_P(
    Options, BaselineImageVariant,
    ::testing::Values(
        Variant{"other_engine", {"--engine", "%T/test/engines/740"}, {}, {}, {}, "mavo740.sha512"},
        Variant{"no_engine_binary", {"--no-engine-binary"}, {}, {"x64/orvmavo_bin_x64"}, {}, nullptr},
        Variant{"no_signature", {"--signature", "none"}, {}, SIGNATURE, {}, "mavo753.sha512"},
        Variant{"other_marker", {"--marker", "orvmavo760_b3.txt"}, {"orvmavo760_b3.txt"}, {"orvmavo753_b1.txt"}, {},
                "mavo753.sha512"},
        Variant{"no_marker", {"--marker", "none"}, {}, {"orvmavo753_b1.txt"}, {}, "mavo753.sha512"},
        Variant{"bundle_without_revision", {"--bundle", "2025.01.0"}, {}, {},
                "<bundle><version value=\"2025.01.0\"/></bundle>\n", "mavo753.sha512"},
        Variant{"bundle_escaped", {"--bundle", "1<2&\"3\":R\"1"}, {}, {},
                "<bundle><version value=\"1&lt;2&amp;&quot;3&quot;\" revision=\"R&quot;1\"/></bundle>\n", "mavo753.sha512"},
        Variant{"no_bundle", {"--bundle", "none"}, {}, {"bp0001.xml"}, {}, "mavo753.sha512"},
        Variant{"chosen_components",
                {"--component", "%T/test/components/alternate/orvfw-nic-1.0.0.zvexe", "--component",
                 "%T/test/components/orvfw-ctl-3.1.zvexe"},
                {"orvfw-ctl-3.1.zvexe", "orvfw-nic-1.0.0.zvexe"}, DEFAULT_COMPONENTS, {}, "mavo753.sha512"},
        Variant{"files_below",
                {"--file", "orvzelt-1.0.1-3.linux.x86_64_conf/orvzelt_cfg.dat=%S", "--file", "sub/orvfw-bios-2.10.zvexe=%S"},
                {"orvzelt-1.0.1-3.linux.x86_64_conf/orvzelt_cfg.dat", "sub/orvfw-bios-2.10.zvexe"}, {}, {},
                "mavo753.sha512"}),
    orvtest::CaseName());

TEST_F(BaselineImage, RefusesAndLeavesNothingBehind)
{
    struct Row {
        const char* what;
        QStringList options;
        const char* name;
        int code;
    };
    const QString cfg = source(QStringLiteral("cfg.dat"), "x\n");
    const QList<Row> rows = {
        {"path above the image folder", {"--file", "../x=" + cfg}, "base1", 1},
        {"absolute path", {"--file", "/x=" + cfg}, "base1", 1},
        {"missing source", {"--file", "x=" + cfg + ".missing"}, "base1", 1},
        {"missing component", {"--component", cfg + ".missing"}, "base1", 1},
        {"engine without a file", {"--engine", TRUST + "/test/signed-engine"}, "base1", 1},
        {"signature folder without the pair", {"--signature", TRUST + "/test"}, "base1", 1},
        {"marker that is no marker", {"--marker", "x/orvmavo.txt"}, "base1", 1},
        {"blank in the name", {}, "base 1", 1},
        {"name like an option", {}, "-base1", 1},
        {"unknown option", {"--frobnicate"}, "base1", 2},
    };
    const QStringList before = QDir(out.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(make(row.options, row.name), row.code);
        EXPECT_FALSE(errors.isEmpty());
        EXPECT_EQ(QDir(out.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), before);
    }
    // An image that exists is never replaced.
    ASSERT_EQ(make({"--bundle", "1"}), 0);
    EXPECT_EQ(make({}), 1);
    EXPECT_EQ(orvtest::readBytes(imageFolder() + QStringLiteral("/bp0001.xml")),
              QByteArray("<bundle><version value=\"1\"/></bundle>\n"));
}

TEST_F(BaselineImage, IsoGivesTheFolderBack)
{
    const QString xorriso = QStandardPaths::findExecutable(QStringLiteral("xorriso"));
    if (xorriso.isEmpty())
        GTEST_SKIP() << "xorriso is not installed (tests/install-deps.sh installs it)";
    ASSERT_EQ(make({"--iso", "--file", "sub/a-long-lower-case-component-name.zvexe=" +
                                           source(QStringLiteral("c"), "component\n")}),
              0)
        << errors.constData();
    const QString iso = out.path() + QStringLiteral("/base1.iso");
    ASSERT_TRUE(QFileInfo(iso).isFile());
    const QString extracted = out.path() + QStringLiteral("/extracted");
    QProcess extract;
    extract.start(xorriso, {"-osirrox", "on", "-indev", iso, "-extract", "/", extracted});
    ASSERT_TRUE(extract.waitForFinished(orvtest::kCeilingMs));
    ASSERT_EQ(extract.exitCode(), 0) << extract.readAllStandardError().constData();

    const QString folder = out.path() + QStringLiteral("/base1");
    const QStringList tree = treeOf(folder);
    EXPECT_EQ(treeOf(extracted), tree);
    for (const QString& entry : tree) {
        const QString path = entry.section(' ', 0, 0);
        EXPECT_EQ(orvtest::readBytes(extracted + '/' + path), orvtest::readBytes(folder + '/' + path)) << path.toStdString();
    }
}

TEST_F(BaselineImage, WithoutXorrisoOnlyTheFolder)
{
    orvtest::ScopedEnv missing("XORRISO", QFile::encodeName(out.path() + QStringLiteral("/no-such-xorriso")));
    ASSERT_EQ(make({"--iso"}), 0);
    EXPECT_TRUE(errors.contains("xorriso not found")) << errors.constData();
    EXPECT_EQ(namesOf(treeOf(imageFolder())), DEFAULT_TREE);
    EXPECT_FALSE(QFileInfo::exists(out.path() + QStringLiteral("/base1.iso")));
}

}  // namespace
