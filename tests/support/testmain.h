#pragma once

// Included ahead of every source of a folder's test program (cmake/Pop3Testing.cmake), where the test
// classes of the folder share one program and one main() (testmain.cpp). QTEST_MAIN and
// QTEST_GUILESS_MAIN do here what they do in a program of its own (the same application object, the
// same call of QTest::qExec), but as an entry that main() runs when the program is started with the
// name of the test's source file first:
//
//     tst_core tst_texts [QTest options] [test functions]

#include <QtTest>

namespace TestPrograms {

using Runner = int (*)(int argc, char *argv[]);

// Makes Run the entry named after SourceFile ("/path/tst_texts.cpp" gives "tst_texts"). Called before
// main() by the macros below; a name given twice stops the program.
bool addEntry(const char *sourceFile, Runner run);

} // namespace TestPrograms

#define POP3_TEST_ENTRY(TestObject, ...)                                                                   \
    namespace {                                                                                            \
    int run##TestObject(int argc, char *argv[])                                                            \
    {                                                                                                      \
        QTest::Internal::callInitMain<TestObject>();                                                       \
        __VA_ARGS__                                                                                        \
        TestObject tc;                                                                                     \
        QTEST_SET_MAIN_SOURCE_PATH                                                                         \
        return QTest::qExec(&tc, argc, argv);                                                              \
    }                                                                                                      \
    [[maybe_unused]] const bool added##TestObject = TestPrograms::addEntry(__FILE__, run##TestObject);     \
    }

#undef QTEST_MAIN
#undef QTEST_GUILESS_MAIN
#define QTEST_MAIN(TestObject) POP3_TEST_ENTRY(TestObject, QTEST_MAIN_SETUP())
#define QTEST_GUILESS_MAIN(TestObject) POP3_TEST_ENTRY(TestObject, QTEST_QAPP_SETUP(QCoreApplication))
