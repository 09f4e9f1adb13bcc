// The resolution choices of the cluster window: the screen's area first, presets, Custom, and
// the rules that keep the combo box and the spin boxes in step.
#include "client/widgets/cluster/cluster_window.h"

#include <QComboBox>
#include <QSpinBox>
#include <QTest>

using namespace orben;

namespace {
// The widgets come before rc, so they exist when rc receives their addresses and are still alive
// when it is destroyed. apply_first() runs here, so a test starts with the first choice already
// applied.
struct Controls {
    QComboBox combo;
    QSpinBox width, height;
    ResolutionControls rc;
    explicit Controls(QSize screen) : rc(&combo, &width, &height, screen) { rc.apply_first(); }
};
} // namespace

class TestClusterResolution : public QObject {
    Q_OBJECT
private slots:
    void choices() {
        QCOMPARE(resolution_choices(QSize(1920, 1040)),
                 (QStringList{"1920 x 1040 [Screen Res]", "1024 x 768", "1280 x 1024", "1600 x 1200", "1680 x 1050",
                              "1920 x 1080", "Custom"}));
    }

    void resolutionOf_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QSize>("size");
        QTest::newRow("screen") << "1920 x 1040 [Screen Res]" << QSize(1920, 1040);
        QTest::newRow("preset") << "1280 x 1024" << QSize(1280, 1024);
        QTest::newRow("custom") << "CUSTOM" << QSize();
        QTest::newRow("one number") << "1280 x" << QSize();
        // Words with a sign do not count as numbers: +5 and -3 are passed over, and 800 and 600
        // become the size.
        QTest::newRow("signed words skipped") << "+5 -3 800 x 600" << QSize(800, 600);
    }
    void resolutionOf() {
        QFETCH(QString, text);
        QFETCH(QSize, size);
        // A text without two usable numbers gives no value, which value_or() turns into the
        // invalid QSize() that the rows expect.
        QCOMPARE(resolution_of(text).value_or(QSize()), size);
    }

    void startsOnTheScreenArea_data() {
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QSize>("spins");
        QTest::newRow("fits") << QSize(1920, 1040) << "1920 x 1040 [Screen Res]" << QSize(1920, 1040);
        // Clamped width and a height that differs from the spin box's start: Custom at once.
        QTest::newRow("too wide") << QSize(6000, 1200) << "Custom" << QSize(5760, 1200);
        // Only the width leaves the choice: the preset stays.
        QTest::newRow("too wide, 480 high") << QSize(6000, 480) << "6000 x 480 [Screen Res]" << QSize(5760, 480);
    }
    void startsOnTheScreenArea() {
        QFETCH(QSize, screen);
        Controls c(screen);
        QTEST(c.combo.currentText(), "shown");
        QTEST(QSize(c.width.value(), c.height.value()), "spins");
        QCOMPARE(c.width.maximum(), 5760);
        QCOMPARE(c.height.minimum(), 480);
    }

    void presetThenSpinBoxes() {
        Controls c(QSize(1920, 1040));
        c.combo.setCurrentText("1280 x 1024");
        QCOMPARE(QSize(c.width.value(), c.height.value()), QSize(1280, 1024));
        QCOMPARE(c.combo.currentText(), QString("1280 x 1024"));
        // 1280 x 900 still shares its width with the preset, so the preset stays. At 1000 x 900
        // neither number matches, and the combo box turns to Custom without touching the spin
        // boxes.
        c.height.setValue(900);
        QCOMPARE(c.combo.currentText(), QString("1280 x 1024"));
        c.width.setValue(1000);
        QCOMPARE(c.combo.currentText(), QString("Custom"));
        QCOMPARE(QSize(c.width.value(), c.height.value()), QSize(1000, 900));
    }

    void customKeepsValues() {
        Controls c(QSize(1920, 1040));
        c.combo.setCurrentText("1600 x 1200");
        // Custom names no size, so choosing it must leave the 1600 x 1200 of the preset in the
        // spin boxes.
        c.combo.setCurrentText("Custom");
        QCOMPARE(QSize(c.width.value(), c.height.value()), QSize(1600, 1200));
    }
};

QTEST_MAIN(TestClusterResolution)
#include "test_cluster_resolution.moc"
