// Where windows open: the geometry decision as a table of screens and scale factors, and a
// window on the offscreen screen that takes its remembered geometry only when that still fits.
#include "client/version.h"
#include "client/widgets/common/screen_fit.h"
#include "client/widgets/common/settings_writer.h"

#include <QLabel>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

using namespace orben;

// Test data columns keep their cells by metatype, which this supplies for the "remembered" column
// of the table below.
Q_DECLARE_METATYPE(std::optional<QRect>)

namespace {

using Areas = QList<QRect>;
const QRect SMALL(0, 0, 1366, 768);
const QRect SMALL_S2(0, 0, 683, 384); // 1366x768 at scale factor 2, in logical pixels
const QRect LARGE(0, 0, 1600, 1000);
const QRect LARGE_S2(0, 0, 800, 500);

// A window whose content asks for `wanted` but can shrink to a tenth of it.
std::unique_ptr<QWidget> window_wanting(QSize wanted) {
    // The caller owns the window. The layout is created on it, and the label becomes its child
    // when it joins the layout, so deleting the window frees both.
    auto window = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(window.get());
    auto* content = new QLabel(QStringLiteral("content"));
    // For a wanted size of 500x400 this gives a minimum of 50x40, the lower bound that the
    // "smaller than the content allows" row goes below.
    content->setMinimumSize(wanted / 10);
    // With the Ignored policy the label's own text size plays no part, so the layout may give it
    // more or less space down to the minimum.
    content->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    layout->addWidget(content);
    window->setProperty("wanted", wanted);
    return window;
}

class Sized : public QWidget {
public:
    // The hint is reported unchanged however large it is, while the minimum of 200x150 leaves room
    // to shrink a hint like 5000x4000 to the size of a screen.
    explicit Sized(QSize hint) : m_hint(hint) { setMinimumSize(200, 150); }
    QSize sizeHint() const override { return m_hint; }

private:
    QSize m_hint;
};

} // namespace

// The placedGeometry table feeds plain rectangles to placed_geometry, so it can describe screens
// the machine lacks. The remaining cases use the stored geometry, most of them through
// fit_and_remember and a window that is really shown.
class TestScreenFit : public QObject {
    Q_OBJECT
    QTemporaryDir m_home;

private slots:
    void initTestCase() {
        QVERIFY(m_home.isValid());
        // QSettings looks for the user's native-format files under this directory on Linux. It has
        // to be set before the first store is opened, or the cases would read and write the real
        // configuration of whoever runs them.
        qputenv("XDG_CONFIG_HOME", m_home.path().toUtf8());
    }
    // The flush has to happen here, while m_home still exists: the directory is deleted with the
    // test object.
    void cleanupTestCase() { SettingsWriter::instance().flush(); }

    // In each row the first seven columns are the input of placed_geometry, in the order it takes
    // them. When a window is moved inside, its far edge meets the area's edge: 400x300 at (1200,
    // 700) on 1366x768 lands at 1366 - 400 = 966 and 768 - 300 = 468.
    void placedGeometry_data() {
        QTest::addColumn<QSize>("wanted");
        QTest::addColumn<QSize>("minimum");
        QTest::addColumn<QRect>("current");
        QTest::addColumn<QMargins>("frame");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<std::optional<QRect>>("remembered");
        QTest::addColumn<Areas>("areas");
        QTest::addColumn<QRect>("expected");
        const QMargins none;
        // Left, top, right and bottom. In an 800x500 area the frame leaves 500 - 28 - 4 = 468 for
        // a window's height, and the window itself can start no further up or left than (4, 28).
        const QMargins frame(4, 28, 4, 4);
        const std::optional<QRect> nothing;
        // What the content asks for, where the screen has room.
        QTest::newRow("fits as asked") << QSize(900, 600) << QSize(400, 300) << QRect(0, 0, 1000, 600) << none << LARGE
                                       << nothing << Areas{LARGE} << QRect(0, 0, 900, 600);
        // The transfer window's content at scale 2: the area bounds it, on both screens.
        QTest::newRow("scale 2 on 1366x768") << QSize(1100, 650) << QSize(420, 300) << QRect(0, 0, 1000, 600) << none
                                             << SMALL_S2 << nothing << Areas{SMALL_S2} << QRect(0, 0, 683, 384);
        // 1100x650 exceeds 800x500 in both directions, so both are cut to the area. The minimum of
        // 420x300 is smaller and has no effect.
        QTest::newRow("scale 2 on 1600x1000") << QSize(1100, 650) << QSize(420, 300) << QRect(0, 0, 1000, 600) << none
                                              << LARGE_S2 << nothing << Areas{LARGE_S2} << QRect(0, 0, 800, 500);
        // The window manager's frame counts against the area: the title bar stays on screen.
        QTest::newRow("frame counted") << QSize(700, 600) << QSize(300, 200) << QRect(0, 30, 700, 600) << frame
                                       << LARGE_S2 << nothing << Areas{LARGE_S2} << QRect(4, 28, 700, 468);
        // Opened near the bottom right: moved inside, size kept.
        QTest::newRow("moved inside") << QSize(400, 300) << QSize(200, 100) << QRect(1200, 700, 400, 300) << none
                                      << SMALL << nothing << Areas{SMALL} << QRect(966, 468, 400, 300);
        // A minimum larger than the area is kept although the window then overhangs it: 500x500 on
        // 400x400. The top left corner stays at the area's origin, so the overhang is at the right
        // and bottom.
        QTest::newRow("minimum wins") << QSize(900, 900) << QSize(500, 500) << QRect(0, 0, 900, 900) << none
                                      << QRect(0, 0, 400, 400) << nothing << Areas{QRect(0, 0, 400, 400)}
                                      << QRect(0, 0, 500, 500);
        // Remembered geometries: used while they fit one of the current screens.
        QTest::newRow("remembered fits") << QSize(900, 600) << QSize(400, 300) << QRect(0, 0, 900, 600) << none << LARGE
                                         << std::optional(QRect(100, 120, 700, 500)) << Areas{LARGE}
                                         << QRect(100, 120, 700, 500);
        // The second area starts at x = 1366, and the remembered rectangle spans x 1500 to 2299
        // there. It counts as fitting although the area passed as available is the first screen.
        QTest::newRow("remembered on the second screen")
            << QSize(900, 600) << QSize(400, 300) << QRect(0, 0, 900, 600) << none << SMALL
            << std::optional(QRect(1500, 100, 800, 600)) << Areas{SMALL, LARGE.translated(1366, 0)}
            << QRect(1500, 100, 800, 600);
        // The same rectangle with the second screen removed lies in no area, so the window falls
        // back to its wanted size at its current position.
        QTest::newRow("remembered screen gone")
            << QSize(900, 600) << QSize(400, 300) << QRect(0, 0, 900, 600) << none << SMALL
            << std::optional(QRect(1500, 100, 800, 600)) << Areas{SMALL} << QRect(0, 0, 900, 600);
        // 1200x800 no longer fits 800x500. The remembered rectangle is dropped as a whole rather
        // than trimmed, so the result starts at (0, 0) and not at (50, 50); its size is the wanted
        // 900x600 cut to the area.
        QTest::newRow("remembered at scale 1, now scale 2")
            << QSize(900, 600) << QSize(400, 300) << QRect(0, 0, 900, 600) << none << LARGE_S2
            << std::optional(QRect(50, 50, 1200, 800)) << Areas{LARGE_S2} << QRect(0, 0, 800, 500);
        // The rectangle lies inside the screen, but 300x200 is below the minimum of 400x300, which
        // is enough to reject it.
        QTest::newRow("remembered below the minimum")
            << QSize(900, 600) << QSize(400, 300) << QRect(0, 0, 900, 600) << none << LARGE
            << std::optional(QRect(10, 10, 300, 200)) << Areas{LARGE} << QRect(0, 0, 900, 600);
        // The window alone would fit at y = 5, but its frame would begin at 5 - 28 = -23. The
        // fallback moves the current position (0, 0) to (4, 28) to make room for the frame.
        QTest::newRow("remembered, title bar above the area")
            << QSize(600, 400) << QSize(300, 200) << QRect(0, 0, 600, 400) << frame << LARGE
            << std::optional(QRect(10, 5, 600, 400)) << Areas{LARGE} << QRect(4, 28, 600, 400);
    }
    void placedGeometry() {
        QFETCH(QSize, wanted);
        QFETCH(QSize, minimum);
        QFETCH(QRect, current);
        QFETCH(QMargins, frame);
        QFETCH(QRect, available);
        QFETCH(std::optional<QRect>, remembered);
        QFETCH(Areas, areas);
        QFETCH(QRect, expected);
        QCOMPARE(placed_geometry({wanted, minimum, current, frame, available, remembered, areas}), expected);
    }

    // A window whose content wants more than the screen opens inside it, shrunk to the area.
    void largeWindowFitsTheScreen() {
        Sized window(QSize(5000, 4000));
        fit_and_remember(&window, {});
        window.show();
        // The screen and the frame are read after the window is exposed, when the platform has
        // placed it.
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QRect area = window.screen()->availableGeometry();
        QVERIFY2(area.contains(window.frameGeometry()), qPrintable(QStringLiteral("%1x%2 on %3x%4")
                                                                       .arg(window.width())
                                                                       .arg(window.height())
                                                                       .arg(area.width())
                                                                       .arg(area.height())));
        QCOMPARE(window.frameGeometry().size(), area.size()); // as large as the area allows
    }

    // A window opens at its content's size, not at the size its form was drawn with.
    void sizeComesFromContent() {
        Sized window(QSize(420, 260));
        // This stands for the size from a form. The window has to end at its hint of 420x260,
        // which shows that the earlier resize does not survive fit_and_remember.
        window.resize(700, 500);
        fit_and_remember(&window, {});
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.size(), QSize(420, 260));
    }

    void restoredOnlyWhenItFits_data() {
        QTest::addColumn<QRect>("remembered");
        QTest::addColumn<bool>("restored");
        QTest::newRow("inside the screen") << QRect(40, 50, 300, 200) << true;
        QTest::newRow("off the screen") << QRect(5000, 50, 300, 200) << false;
        QTest::newRow("larger than the screen") << QRect(0, 0, 5000, 4000) << false;
        // 10x10 lies on the screen but is smaller than the label's minimum of 50x40.
        QTest::newRow("smaller than the content allows") << QRect(40, 50, 10, 10) << false;
    }
    void restoredOnlyWhenItFits() {
        QFETCH(QRect, remembered);
        QFETCH(bool, restored);
        // The row's tag makes the name unique, so no row finds a geometry stored by another one.
        const QString name = QStringLiteral("test/") + QTest::currentDataTag();
        remember_geometry(name, remembered);
        std::unique_ptr<QWidget> window = window_wanting(QSize(500, 400));
        fit_and_remember(window.get(), name);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        const QRect area = window->screen()->availableGeometry();
        if (restored)
            QCOMPARE(window->geometry(), remembered);
        else
            QVERIFY(window->geometry() != remembered);
        // This holds for both outcomes: a rejected geometry must still leave the window and its
        // frame on the screen.
        QVERIFY(area.contains(window->frameGeometry()));
    }

    // Hiding remembers the geometry the user left; the next window of that name opens there,
    // and so does one of a later run (the store's file, under the version-prefixed key).
    void hiddenGeometryIsRemembered() {
        const QString name = QStringLiteral("test/hidden");
        {
            // The first window lives in its own scope, so it is gone before the second one opens
            // and the name is the only link between them.
            std::unique_ptr<QWidget> window = window_wanting(QSize(500, 400));
            fit_and_remember(window.get(), name);
            window->show();
            QVERIFY(QTest::qWaitForWindowExposed(window.get()));
            // This takes the place of the user moving and resizing the window; the hide that
            // follows is what stores the result.
            window->setGeometry(60, 70, 320, 240);
            window->hide();
        }
        QCOMPARE(remembered_geometry(name), std::optional(QRect(60, 70, 320, 240)));
        std::unique_ptr<QWidget> again = window_wanting(QSize(500, 400));
        fit_and_remember(again.get(), name);
        again->show();
        QVERIFY(QTest::qWaitForWindowExposed(again.get()));
        QCOMPARE(again->geometry(), QRect(60, 70, 320, 240));

        // The store is opened separately below, so pending writes have to be in the file first.
        // The lookup above came before this flush and so did not need it.
        SettingsWriter::instance().flush();
        const QSettings store(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("veltrane"),
                              QStringLiteral("pallix_client"));
        QCOMPARE(store.value(program_version() + QStringLiteral(":window/test/hidden/geometry")).toRect(),
                 QRect(60, 70, 320, 240));
    }

    void storedGeometryOfAnEarlierRun() {
        {
            // The scope ends before the lookups, because the QSettings destructor writes pending
            // changes to the file.
            QSettings store(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("veltrane"),
                            QStringLiteral("pallix_client"));
            store.setValue(program_version() + QStringLiteral(":window/test/earlier/geometry"), QRect(5, 6, 400, 300));
            // Same layout of the key, but under another version's prefix. The lookup below must
            // not find it, so a geometry saved by one version is not applied by another.
            store.setValue(QStringLiteral("0.0.1:window/test/other_version/geometry"), QRect(5, 6, 400, 300));
        }
        QCOMPARE(remembered_geometry(QStringLiteral("test/earlier")), std::optional(QRect(5, 6, 400, 300)));
        QCOMPARE(remembered_geometry(QStringLiteral("test/other_version")), std::nullopt);
    }
};

// This main creates a QApplication, which the widgets in these cases need.
QTEST_MAIN(TestScreenFit)
#include "test_screen_fit.moc"
