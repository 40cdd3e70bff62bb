#ifndef ORVZELT_FUZZCHECK_H
#define ORVZELT_FUZZCHECK_H

// Shared by the fuzz drivers: a broken promise ends the run with the input saved by libFuzzer.

#include "hintent.h"
#include "treedump.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace orvfuzz {

inline void require(bool holds, const char* promise, const QString& detail = QString())
{
    if (holds)
        return;
    std::fprintf(stderr, "broken: %s\n%s\n", promise, detail.toUtf8().constData());
    std::abort();
}

// A tree read back from its own written form is stable from then on: writing it and reading it
// once more gives the same tree (the first round may drop what the form cannot carry).
template <class Write, class Read>
void requireStableRoundTrip(const QSharedPointer<CHIntent>& second, Write write, Read read)
{
    const QString text = write(*second);
    const QSharedPointer<CHIntent> third = read(text);
    require(!third.isNull(), "a tree read back from its own text is written readably", text);
    require(orvtest::dumpTree(third) == orvtest::dumpTree(second), "a tree read back writes and reads back unchanged",
            orvtest::dumpTree(second) + QStringLiteral("\n") + orvtest::dumpTree(third));
}

// A folder of the run's own, made at the first call, that stands in for the machine's root
// (ORVZELT_TEST_ROOT): the readers that look at fixed system paths look below it.
inline QString testRoot()
{
    static QTemporaryDir root(QDir::tempPath() + QStringLiteral("/orvzelt-fuzz-XXXXXX"));
    static const bool set = root.isValid() && qputenv("ORVZELT_TEST_ROOT", QFile::encodeName(root.path()));
    require(set, "a test root is made", root.errorString());
    return root.path();
}

// Replaces the file at `path` (its folders made) with the input's bytes.
inline void writeInput(const QString& path, const std::uint8_t* data, std::size_t size)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    const bool opened = file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    const qint64 length = static_cast<qint64>(size);
    require(opened && file.write(reinterpret_cast<const char*>(data), length) == length, "the input is written", path);
}

}  // namespace orvfuzz

#endif
