// Runs every file of a fuzz corpus through its target's entry function.
#include <QDirIterator>
#include <QtTest>
#include <cstdint>

// Defined by the fuzz target linked into this test, so the same class serves any target with this
// entry.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

class ReplayCorpus : public QObject {
    Q_OBJECT
private slots:
    void replay()
    {
        int files = 0;
        // Without the subdirectories flag, only files directly in the folder are run.
        QDirIterator it(QStringLiteral(NK_CORPUS_DIR), QDir::Files);
        while (it.hasNext()) {
            QFile f(it.next());
            QVERIFY(f.open(QIODevice::ReadOnly));
            const QByteArray bytes = f.readAll();
            QCOMPARE(LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.constData()),
                                            size_t(bytes.size())),
                     0);
            ++files;
        }
        // A missing folder yields no files and no error, so the count has to catch it.
        QVERIFY2(files > 0, "empty corpus");
    }
};

QTEST_GUILESS_MAIN(ReplayCorpus)
#include "replaycorpus.moc"
