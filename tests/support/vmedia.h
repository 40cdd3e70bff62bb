#ifndef ORVZELT_TEST_VMEDIA_H
#define ORVZELT_TEST_VMEDIA_H

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "testsupport.h"

namespace orvtest {

// Runs the test baseline image builder (tests/doubles/baseline/make-baseline-image.sh) with the
// build's test trust folder: makes <out>/<name>/ and, with "--iso" among the options,
// <out>/<name>.iso. Gives the builder's exit code (0 made); its standard error goes to `errors`.
int makeBaselineImage(const QString& out, const QString& name, const QStringList& options = QStringList(),
                      QByteArray* errors = nullptr);

// The host side of the controller's virtual DVD drive for one test, as the fake host tools play
// it (tests/doubles/hosttools/README.md): while the fake controller holds an image, `mount`
// shows it as `mode` says ("automount", "device", ...). Images live in "<root>/vmedia"; the mount
// table starts empty ("<root>/vmedia-mounts"); "sr0" is a CD-ROM drive that is always there; the
// virtual drive's vendor and model are the agent's own constants. Put the host tools on PATH beside it (HostTools). The variables are restored when
// it goes.
class FakeVirtualMedia
{
public:
    FakeVirtualMedia(const TestRoot& root, const QByteArray& mode);

    // Builds a baseline image named `name` with the builder's options where the fake finds it,
    // and gives the URL that has the fake controller insert it, with credentials whose password
    // is kSeededPassword (percent-encoded). An empty URL when the build
    // failed (the test has failed then too).
    QString addImage(const QString& name, const QStringList& options = QStringList()) const;
    static QString urlOf(const QString& name);
    // The offline environment's medium: an image built the same way straight into
    // "<root>/mnt/boot", where the offline agent finds it already mounted and nothing is ever
    // attached. Gives a URL for the request, empty when the build failed.
    QString addOfflineImage(const QStringList& options = QStringList()) const;
    QString imagesDir() const { return m_root + QStringLiteral("/vmedia"); }
    // The image's root folder, as an automount shows it.
    QString imageRoot(const QString& name) const { return imagesDir() + QLatin1Char('/') + name; }
    // The table lines that `mount` prints first, each "<device> on <dir> type <fs> (<options>)".
    void setMountTable(const QByteArray& lines) const;

private:
    QString m_root;
    ScopedEnv m_mode;
    ScopedEnv m_images;
    ScopedEnv m_table;
    ScopedEnv m_drives;
    ScopedEnv m_vendor;
    ScopedEnv m_model;
};

}  // namespace orvtest

#endif
