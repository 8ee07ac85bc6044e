/*
 * Runs the test objects one after another under a single QApplication, deleting each before the
 * next is made, and exits with 1 if any test failed.
 */
#include <QApplication>
#include <QtTest>
#include <memory>

QObject* makeStoreTest();
QObject* makeDefaultTest();
QObject* makeComplexityTest();
QObject* makeGeneratorTest();
QObject* makeChooserTest();

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    int failed = 0;
    for (auto make :
         {makeStoreTest, makeDefaultTest, makeComplexityTest, makeGeneratorTest, makeChooserTest}) {
        std::unique_ptr<QObject> test(make());
        failed += QTest::qExec(test.get(), argc, argv);
    }
    return failed == 0 ? 0 : 1;
}
