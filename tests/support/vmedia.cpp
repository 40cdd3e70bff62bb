/*
 * Gives one test a fake host side for a virtual DVD drive. The constructor exports the variables
 * the fake host tools read: mode, image folder, mount table file, CD-ROM drives, vendor and model.
 * The ScopedEnv members hold these variables for the object's lifetime. Images come from an
 * external shell builder that makeBaselineImage runs to completion under a time ceiling. addImage
 * and addOfflineImage call it and, on success, return the credentialed URL that urlOf forms.
 */
#include "vmedia.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include "hostdevices.h"

namespace orvtest {

int makeBaselineImage(const QString& out, const QString& name, const QStringList& options, QByteArray* errors)
{
    QProcess builder;
    builder.setProgram(QStringLiteral("sh"));
    // The caller's options sit between the fixed trust arguments and "--", with the output folder
    // and name after it.
    builder.setArguments(QStringList{QStringLiteral(ORVZELT_TEST_DOUBLES_DIR "/baseline/make-baseline-image.sh"),
                                     QStringLiteral("--trust"), QStringLiteral(ORVZELT_TEST_TRUST_DIR)}
                         + options + QStringList{QStringLiteral("--"), out, name});
    builder.start();
    // A run past kCeilingMs or a crash gives -1. The process is killed and waited for once more so
    // it does not outlive the call, and `errors` is left untouched.
    if (!builder.waitForFinished(kCeilingMs) || builder.exitStatus() != QProcess::NormalExit) {
        builder.kill();
        builder.waitForFinished(kCeilingMs);
        return -1;
    }
    if (errors)
        *errors = builder.readAllStandardError();
    return builder.exitCode();
}

FakeVirtualMedia::FakeVirtualMedia(const TestRoot& root, const QByteArray& mode)
    : m_root(root.path()),
      m_mode("FAKE_VMEDIA_MODE", mode),
      m_images("FAKE_VMEDIA_IMAGES", QFile::encodeName(root.path() + QStringLiteral("/vmedia"))),
      m_table("FAKE_MOUNT_TABLE", QFile::encodeName(root.path() + QStringLiteral("/vmedia-mounts"))),
      m_drives("FAKE_CDROM_DRIVES", "sr0"),
      m_vendor("FAKE_VMEDIA_VENDOR", ORV_VMEDIA_VENDOR),
      m_model("FAKE_VMEDIA_MODEL", ORV_VMEDIA_MODEL)
{
    // The builder writes into this folder, so it must exist before the first addImage.
    QDir().mkpath(imagesDir());
}

QString FakeVirtualMedia::addImage(const QString& name, const QStringList& options) const
{
    QByteArray errors;
    const int code = makeBaselineImage(imagesDir(), name, options, &errors);
    if (code != 0) {
        // ADD_FAILURE marks the test failed but lets it go on, hence the empty URL that callers
        // must check.
        ADD_FAILURE() << "the baseline image builder gave " << code << ": " << errors.constData();
        return QString();
    }
    return urlOf(name);
}

QString FakeVirtualMedia::addOfflineImage(const QStringList& options) const
{
    QByteArray errors;
    // Built under <root>/mnt as "boot", while the URL is formed from the name alone, as in
    // addImage.
    const int code = makeBaselineImage(m_root + QStringLiteral("/mnt"), QStringLiteral("boot"), options, &errors);
    if (code != 0) {
        ADD_FAILURE() << "the baseline image builder gave " << code << ": " << errors.constData();
        return QString();
    }
    return urlOf(QStringLiteral("boot"));
}

QString FakeVirtualMedia::urlOf(const QString& name)
{
    // With credentials: the agent must show the password nowhere (AgentRunner looks).
    return QStringLiteral("http://updates:%1@10.0.0.5/baselines/%2.iso").arg(kSeededPasswordInUrl, name);
}

void FakeVirtualMedia::setMountTable(const QByteArray& lines) const
{
    // This is the same path the constructor gives FAKE_MOUNT_TABLE, so the fake mount reads what
    // is written here.
    writeBytes(m_root + QStringLiteral("/vmedia-mounts"), lines);
}

}  // namespace orvtest
