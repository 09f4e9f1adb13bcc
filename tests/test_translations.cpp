// A translation can be added without touching the code: with a translator installed that
// marks every text it is asked for, every text the windows show carries the mark, and the
// counted texts take their plural forms from the translation.
#include "client/counted_text.h"
#include "client/logging.h"
#include "tests/support/window_builders.h"
#include "tests/support/translation_walk.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTest>

using namespace orben;
using test::MarkingTranslator;

namespace {

// The widgets of a window that show the user's data rather than the client's texts: a
// system's name as the heading, the system's own prompt, the entry a box describes.
QStringList data_widgets(const QString& window) {
    static const QMap<QString, QStringList> data{
        {"pallix", {"label"}},
        {"zorvin", {"label"}},
        {"change password", {"label_prompt"}},
        {"properties", {"name_value", "path_value", "kind_value", "owner_value", "group_value"}},
    };
    return data.value(window);
}

// Gives "file" and "files" the plural forms of a made-up language: one, few (2-4), many.
class PluralTranslator : public QTranslator {
public:
    bool isEmpty() const override { return false; }
    QString translate(const char*, const char* source, const char*, int n) const override {
        if (QLatin1String(source) != QLatin1String("Downloaded %n file(s)"))
            return {};
        return n == 1 ? QStringLiteral("one %n") : n < 5 ? QStringLiteral("few %n") : QStringLiteral("many %n");
    }
};

} // namespace

class TestTranslations : public QObject {
    Q_OBJECT
    QTemporaryDir m_client;

private slots:
    void initTestCase() {
        set_loglevel(LogLevel::ERROR);
        test::prepare_client_directory(m_client);
    }

    void everyTextIsTranslated_data() {
        QTest::addColumn<QString>("window");
        for (const QString& name : test::window_builders().keys())
            QTest::newRow(qPrintable(name)) << name;
    }
    void everyTextIsTranslated() {
        QFETCH(QString, window);
        MarkingTranslator marking;
        QVERIFY(QCoreApplication::installTranslator(&marking));
        const test::Built built = test::window_builders().value(window)();
        const QStringList missed = test::untranslated_texts(built.window, data_widgets(window));
        QCoreApplication::removeTranslator(&marking);
        QVERIFY2(missed.isEmpty(), qPrintable(window + ":\n  " + missed.join(QStringLiteral("\n  "))));
    }

    // Without a translation the English source reads right; with one, each count gets the
    // form the translation gives it.
    void countsTakeTheirPluralForms_data() {
        QTest::addColumn<int>("n");
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("translated");
        QTest::newRow("1") << 1 << "Downloaded 1 file"
                           << "one 1";
        QTest::newRow("3") << 3 << "Downloaded 3 files"
                           << "few 3";
        QTest::newRow("7") << 7 << "Downloaded 7 files"
                           << "many 7";
    }
    void countsTakeTheirPluralForms() {
        QFETCH(int, n);
        const char* text = QT_TRANSLATE_N_NOOP("TransferOutcome", "Downloaded %n file(s)");
        QTEST(counted("TransferOutcome", text, n), "english");
        PluralTranslator plural;
        QVERIFY(QCoreApplication::installTranslator(&plural));
        const QString translated = counted("TransferOutcome", text, n);
        QCoreApplication::removeTranslator(&plural);
        QTEST(translated, "translated");
    }
};

QTEST_MAIN(TestTranslations)
#include "test_translations.moc"
