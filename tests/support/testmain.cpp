#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    // Every test starts from the fixed system paths, the unscaled waits and the fixed search path:
    // it sets what it needs, never inheriting the caller's (a shell that ran the demo's set-up).
    for (const char* variable : {"ORVZELT_TEST_ROOT", "ORVZELT_TEST_TIME_SCALE", "ORVZELT_TEST_PATH"})
        qunsetenv(variable);
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
