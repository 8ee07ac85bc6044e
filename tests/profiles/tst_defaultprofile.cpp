#include <QtTest>
#include <csignal>
#include <string>
#include <sys/resource.h>

#include "profiles/passwddb.h"
#include "profiletestsupport.h"

class TestDefaultProfile : public QObject {
    Q_OBJECT
private slots:
    void fixedNames()
    {
        QCOMPARE(QByteArray(KOR_FALLBACK_PROFILE), QByteArray("KorDefault.ppf"));
        QCOMPARE(QByteArray(KOR_PROTECTED_PROFILE), QByteArray("KORDefault.ppf"));
    }

    void read_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QByteArray>("name");
        QTest::newRow("name and length")
            << QByteArray("Office.ppf\n10\n") << true << QByteArray("Office.ppf");
        QTest::newRow("length cuts")
            << QByteArray("Office.ppf\n6\n") << true << QByteArray("Office");
        QTest::newRow("length extends with zeros")
            << QByteArray("Office\n8\n") << true << QByteArray("Office\0\0", 8);
        QTest::newRow("CR LF: length drops the CR")
            << QByteArray("Office.ppf\r\n10\r\n") << true << QByteArray("Office.ppf");
        QTest::newRow("only the name line") << QByteArray("Office.ppf\n") << true << QByteArray("");
        QTest::newRow("no digits on line 2")
            << QByteArray("Office.ppf\nten\n") << true << QByteArray("");
        QTest::newRow("empty file") << QByteArray() << true << QByteArray("");
        QTest::newRow("negative length")
            << QByteArray("Office.ppf\n-1\n") << false << QByteArray("kept");
        QTest::newRow("length beyond any name")
            << QByteArray("Office.ppf\n4294967296\n") << false << QByteArray("kept");
        QTest::newRow("longest name") << QByteArray(255, 'n') + "\n255\n"
                                      << true << QByteArray(255, 'n');
        QTest::newRow("one past the longest") << QByteArray(256, 'n') + "\n256\n"
                                              << false << QByteArray("kept");
    }
    void read()
    {
        QFETCH(QByteArray, file);
        QFETCH(bool, ok);
        QFETCH(QByteArray, name);
        ProfileRoot root;
        root.put("KorDefInit.ini", file);
        std::string got = "kept";
        QCOMPARE(root.store().getDefProfile(got), ok);
        QCOMPARE(QByteArray(got.data(), int(got.size())), name);
    }

    void missingFile()
    {
        ProfileRoot root;
        std::string got = "kept";
        QVERIFY(!root.store().getDefProfile(got));
        QCOMPARE(got, std::string("kept"));
    }

    void write_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("file");
        QTest::newRow("Office.ppf") << QByteArray("Office.ppf") << QByteArray("Office.ppf\n10\n");
        QTest::newRow("stops at a zero character")
            << QByteArray("Off\0ice.ppf", 11) << QByteArray("Off\n3\n");
        QTest::newRow("empty") << QByteArray() << QByteArray("\n0\n");
    }
    void write()
    {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, file);
        ProfileRoot root;
        root.store().setDefProfile(name.toStdString());
        QCOMPARE(root.get("KorDefInit.ini"), file);
        std::string back;
        QVERIFY(root.store().getDefProfile(back));
        QCOMPARE(QByteArray::fromStdString(back),
                 name.left(name.indexOf('\0') < 0 ? name.size() : name.indexOf('\0')));
        QCOMPARE(QDir(root.dir()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{"KorDefInit.ini"});
    }

    void failedWriteKeepsOldDefault()
    {
        ProfileRoot root;
        root.store().setDefProfile("Office.ppf");
        {
            rlimit old{};
            getrlimit(RLIMIT_FSIZE, &old);
            auto handler = std::signal(SIGXFSZ, SIG_IGN);
            rlimit lim = old;
            lim.rlim_cur = 4;
            setrlimit(RLIMIT_FSIZE, &lim);
            root.store().setDefProfile("Somewhere-else.ppf");
            setrlimit(RLIMIT_FSIZE, &old);
            std::signal(SIGXFSZ, handler);
        }
        QCOMPARE(root.get("KorDefInit.ini"), QByteArray("Office.ppf\n10\n"));
        QCOMPARE(QDir(root.dir()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{"KorDefInit.ini"});
        // A directory that does not exist: nothing happens, nothing is reported.
        QVERIFY(QDir(root.dir()).removeRecursively());
        root.store().setDefProfile("Office.ppf");
        QVERIFY(!QFileInfo::exists(root.dir()));
    }
};

QObject* makeDefaultTest() { return new TestDefaultProfile; }
#include "tst_defaultprofile.moc"
