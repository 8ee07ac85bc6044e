#include <QComboBox>
#include <QtTest>

#include "app/profilechooser.h"
#include "profiles/passwddb.h"
#include "profiletestsupport.h"

class TestChooser : public QObject {
    Q_OBJECT
private slots:
    void refresh_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QByteArray>("defaultFile");  // "none": no KorDefInit.ini
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QString>("selected");  // empty: index -1
        QTest::newRow("name order ignoring case, other extensions left out")
            << QStringList{"b.ppf", "A.ppf", "c.txt"} << QByteArray("none")
            << QStringList{"A.ppf", "b.ppf"} << QString();
        QTest::newRow("default selected by exact name")
            << QStringList{"A.ppf", "Office.ppf", "KorDefault.ppf"}
            << QByteArray("Office.ppf\n10\n")
            << QStringList{"A.ppf", "KorDefault.ppf", "Office.ppf"} << QString("Office.ppf");
        QTest::newRow("a.ppf does not select A.ppf")
            << QStringList{"A.ppf"} << QByteArray("a.ppf\n5\n") << QStringList{"A.ppf"}
            << QString();
        QTest::newRow("nothing remembered: KorDefault.ppf")
            << QStringList{"x.ppf", "KorDefault.ppf"} << QByteArray("none")
            << QStringList{"KorDefault.ppf", "x.ppf"} << QString("KorDefault.ppf");
        QTest::newRow("fallback is case-sensitive too")
            << QStringList{"KORDefault.ppf"} << QByteArray("none") << QStringList{"KORDefault.ppf"}
            << QString();
        QTest::newRow("negative length: fallback")
            << QStringList{"KorDefault.ppf", "Office.ppf"} << QByteArray("Office.ppf\n-1\n")
            << QStringList{"KorDefault.ppf", "Office.ppf"} << QString("KorDefault.ppf");
        QTest::newRow("only a name line: empty name, nothing selected")
            << QStringList{"KorDefault.ppf", "Office.ppf"} << QByteArray("Office.ppf\n")
            << QStringList{"KorDefault.ppf", "Office.ppf"} << QString();
        QTest::newRow("default without its file")
            << QStringList{"Office.ppf"} << QByteArray("Gone.ppf\n8\n") << QStringList{"Office.ppf"}
            << QString();
        QTest::newRow("hidden files are not listed")
            << QStringList{".hidden.ppf", ".nk-1-0-2.tmp", "Z.ppf"} << QByteArray("none")
            << QStringList{"Z.ppf"} << QString();
        QTest::newRow("empty directory")
            << QStringList{} << QByteArray("none") << QStringList{} << QString();
    }
    void refresh()
    {
        QFETCH(QStringList, files);
        QFETCH(QByteArray, defaultFile);
        QFETCH(QStringList, entries);
        QFETCH(QString, selected);
        ProfileRoot root;
        for (const QString& f : files)
            root.put(f, "x\n");
        if (defaultFile != "none")
            root.put("KorDefInit.ini", defaultFile);
        QComboBox chooser;
        refreshProfileChooser(&chooser, root.store());
        QStringList shown;
        for (int i = 0; i < chooser.count(); ++i)
            shown << chooser.itemText(i);
        QCOMPARE(shown, entries);
        QCOMPARE(chooser.currentIndex(), selected.isEmpty() ? -1 : entries.indexOf(selected));
        QCOMPARE(chooser.currentText(), selected);
    }

    void missingDirectory()
    {
        ProfileRoot root;
        QVERIFY(QDir(root.dir()).removeRecursively());
        QComboBox chooser;
        refreshProfileChooser(&chooser, root.store());
        QCOMPARE(chooser.count(), 0);
        QCOMPARE(chooser.currentIndex(), -1);
    }

    void refreshAfterClearFollowsTheDirectory()
    {
        ProfileRoot root;
        root.put("KorDefault.ppf", "x\n");
        QComboBox chooser;
        refreshProfileChooser(&chooser, root.store());
        QCOMPARE(chooser.count(), 1);
        root.put("Office.ppf", "x\n");
        root.store().setDefProfile("Office.ppf");
        chooser.clear();
        refreshProfileChooser(&chooser, root.store());
        QCOMPARE(chooser.count(), 2);
        QCOMPARE(chooser.currentText(), QString("Office.ppf"));
    }
};

QObject* makeChooserTest() { return new TestChooser; }
#include "tst_chooser.moc"
