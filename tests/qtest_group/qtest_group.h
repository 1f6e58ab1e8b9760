#pragma once
// Lets several QtTest files share one program. Included before every file
// of such a program (a forced include): the file's QTEST_MAIN,
// QTEST_GUILESS_MAIN or QTEST_APPLESS_MAIN then registers its test under
// the file's name instead of defining main(), and qtest_group_main.cpp
// runs the one named on the command line:
//   <program> <test name> [QtTest arguments]
// The test sets up its application object exactly as its own main() would.
// A file of the program that holds no test (moc's collected output) defines
// EDO_QTEST_GROUP_NOTHING and is spared reading the QtTest headers.
#ifndef EDO_QTEST_GROUP_NOTHING
#include <QtTest>

namespace edo::test {
using QtestMain = int (*)(int argc, char* argv[]);
// Records the test of the source file `file`; always true.
bool registerQtest(const char* file, QtestMain main);
} // namespace edo::test

#undef QTEST_MAIN_WRAPPER
#define QTEST_MAIN_WRAPPER(TestObject, ...)                                                                  \
    static int edoQtestMain_##TestObject(int argc, char* argv[]) {                                           \
        QT_PREPEND_NAMESPACE(QTest::Internal::callInitMain)<TestObject>();                                   \
        __VA_ARGS__                                                                                          \
        TestObject tc;                                                                                       \
        QTEST_SET_MAIN_SOURCE_PATH                                                                           \
        return QTest::qExec(&tc, argc, argv);                                                                \
    }                                                                                                        \
    [[maybe_unused]] static const bool edoQtestRegistered_##TestObject =                                     \
        edo::test::registerQtest(__FILE__, &edoQtestMain_##TestObject);
#endif
