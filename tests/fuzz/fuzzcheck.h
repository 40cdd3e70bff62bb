#ifndef ORVZELT_FUZZCHECK_H
#define ORVZELT_FUZZCHECK_H

// Shared by the fuzz drivers: a broken promise ends the run with the input saved by libFuzzer.

#include "hintent.h"
#include "treedump.h"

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

}  // namespace orvfuzz

#endif
