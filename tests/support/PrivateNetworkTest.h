#pragma once

#include "PrivateNetwork.h"

#include <QCoreApplication>
#include <QTest>

namespace PrivateNetwork {

// A test's whole main(): enters the private network before the application
// object, while the process has one thread, and runs Test(entered, why).
template <typename Test>
int runTest(int argc, char** argv)
{
    QString why;
    const bool entered = enter(&why);
    QCoreApplication application(argc, argv);
    Test test(entered, why);
    return QTest::qExec(&test, argc, argv);
}

} // namespace PrivateNetwork

// In a test of such a program: skips without the private network, but fails
// on CI, which runs as root, so a missing network cannot pass unseen there.
#define REQUIRE_PRIVATE_NETWORK(entered, why)                                                         \
    do {                                                                                             \
        if (!(entered)) {                                                                            \
            if (qEnvironmentVariableIsSet("CI"))                                                     \
                QFAIL(qPrintable(QStringLiteral("no private network on CI: ") + (why)));             \
            QSKIP(qPrintable(why));                                                                  \
        }                                                                                            \
    } while (false)
