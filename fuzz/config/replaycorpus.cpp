// Replays the committed seed corpus through the fuzz entry, as an ordinary test.
#include <QDir>
#include <QFile>
#include <QtTest>

#include "fuzz/config/fuzzconfigdb.h"

// Needs no fuzzing engine. A failed check inside NkFuzzConfigDb aborts the whole test program, so
// the comparison with 0 is reached only by completed runs.
class TestConfigDbCorpus : public QObject {
    Q_OBJECT
private slots:
    void replay()
    {
        QDir corpus(QStringLiteral(NK_CORPUS_DIR));
        const QStringList files = corpus.entryList(QDir::Files);
        // The minimum count keeps a wrong NK_CORPUS_DIR or an emptied folder from passing with
        // little or nothing replayed.
        QVERIFY2(files.size() >= 5, qPrintable(corpus.path()));
        for (const QString& name : files) {
            QFile file(corpus.filePath(name));
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QByteArray data = file.readAll();
            QCOMPARE(NkFuzzConfigDb(reinterpret_cast<const uint8_t*>(data.constData()),
                                    static_cast<size_t>(data.size())),
                     0);
        }
    }
};

QTEST_GUILESS_MAIN(TestConfigDbCorpus)
#include "replaycorpus.moc"
