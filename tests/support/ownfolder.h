#ifndef ORVZELT_TEST_OWNFOLDER_H
#define ORVZELT_TEST_OWNFOLDER_H

#include <QString>

#include <gtest/gtest.h>

#include "stagingfolder.h"

namespace orvtest {

// The agent's own folder in the staging directory `path` as STAGE makes it (the named folder and
// its parents made when missing; CStagingFolder::makeOwn), for a test that lays out what a staging
// left there, in the test process's work directory: its path, or empty (a failure added).
inline QString ownStagingFolder(const QString& path)
{
    CStagingFolder staging(path, CSafeFolder::MAKE_FOLDER_AND_PARENTS);
    if (!staging.makeOwn()) {
        ADD_FAILURE() << "no own folder in " << path.toStdString();
        return QString();
    }
    return staging.ownPath();
}

// The agent's own folder that the work directory's record names in `path`, as it stands; empty
// when there is none.
inline QString recordedOwnFolder(const QString& path)
{
    const CStagingFolder staging(path);
    return staging.hasOwn() ? staging.ownPath() : QString();
}

}  // namespace orvtest

#endif
