#pragma once
// QtTest's names that differ between Qt 5.15 and Qt 6 (the test sources use Qt 6's).
#include <QtTest>

#if QT_VERSION < QT_VERSION_CHECK(6, 3, 0)
// Qt 6.3 renamed QVERIFY_EXCEPTION_THROWN and put the exception type first.
#define QVERIFY_THROWS_EXCEPTION(exceptiontype, ...)                                               \
    QVERIFY_EXCEPTION_THROWN((__VA_ARGS__), exceptiontype)
#endif
