// The loading animation: colours, lifecycle, particle draws, the step rule and painting.
#include "client/widgets/common/loading.h"
#include "tests/support/screenshot.h"

#include <QImage>
#include <QPainter>
#include <QTest>

#include <optional>

using namespace orben;

// Lets the optional type be stored in a QVariant, which addColumn() and QFETCH rely on. The macro
// has to stand outside any namespace and before the first use.
Q_DECLARE_METATYPE(std::optional<orben::ClientSystem>)

namespace {

const QColor BACKGROUND(Qt::white);
// Pen colour expected for the links; its red value sets the lower limit when the painting test
// looks for grey pixels.
const QColor LINE(108, 106, 106);

// One frame of the animation on a white background (this advances it by one step).
QImage frame(LoadingAnimation& animation) {
    QImage image(animation.size(), QImage::Format_ARGB32);
    image.fill(BACKGROUND);
    // DrawChildren alone leaves out DrawWindowBackground, so the white fill stays as the
    // background that painted() compares with. render() paints before it returns, so the step has
    // been taken by then.
    animation.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// Whether any pixel in the rectangle differs from the background.
bool painted(const QImage& image, const QRect& rect) {
    // QRect::bottom() and right() are the last row and column inside the rectangle, hence the
    // inclusive limits.
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            if (image.pixelColor(x, y) != BACKGROUND)
                return true;
    return false;
}

} // namespace

// The tests reach the animation in three ways: start() and stop() for its lifecycle,
// set_particles() with step() or link_path() for exact arithmetic, and frame() for what is
// painted. Random draws are kept apart from the rule tests, which place their particles by hand.
class TestWidgetsLoading : public QObject {
    Q_OBJECT
private slots:
    void colours_data();
    void colours();
    void no_system_keeps_the_colour();
    void start_and_stop();
    void particles_stay_inside_the_margins_data();
    void particles_stay_inside_the_margins();
    void tiny_widget_does_not_fail_data();
    void tiny_widget_does_not_fail();
    void step_rule_data();
    void step_rule();
    void links_data();
    void links();
    void painting_joins_near_particles();
    void every_repaint_is_a_step();
    void timer_drives_frames();
};

void TestWidgetsLoading::colours_data() {
    QTest::addColumn<std::optional<ClientSystem>>("system");
    QTest::addColumn<QString>("colour");
    QTest::newRow("pallix") << std::optional(ClientSystem::PALLIX) << "#00b0d9";
    QTest::newRow("zorvin") << std::optional(ClientSystem::ZORVIN) << "#f7504d";
    QTest::newRow("tessik") << std::optional(ClientSystem::TESSIK) << "#96c941";
    // An empty optional on a fresh object shows the default colour, which is the same as that of
    // the "tessik" row.
    QTest::newRow("none keeps the default") << std::optional<ClientSystem>() << "#96c941";
}

void TestWidgetsLoading::colours() {
    QFETCH(std::optional<ClientSystem>, system);
    QFETCH(QString, colour);
    LoadingAnimation animation;
    animation.resize(200, 150);
    animation.start(system);
    QCOMPARE(animation.dot_color(), QColor(colour));
}

void TestWidgetsLoading::no_system_keeps_the_colour() {
    LoadingAnimation animation;
    animation.resize(200, 150);
    animation.start(ClientSystem::PALLIX);
    animation.stop();
    // Starting without a system must keep the colour of the last one given, even after a stop; the
    // default returns only with a new object.
    animation.start();
    QCOMPARE(animation.dot_color(), QColor(QStringLiteral("#00b0d9")));
    animation.start(ClientSystem::ZORVIN);
    QCOMPARE(animation.dot_color(), QColor(QStringLiteral("#f7504d")));
}

void TestWidgetsLoading::start_and_stop() {
    LoadingAnimation animation;
    animation.resize(300, 200);
    QVERIFY(!animation.is_running());
    QVERIFY(animation.isHidden());
    QVERIFY(animation.positions().isEmpty());
    animation.start(ClientSystem::TESSIK);
    QVERIFY(animation.is_running());
    QVERIFY(animation.isVisible());
    QCOMPARE(animation.positions().size(), LoadingAnimation::DEFAULT_PARTICLES);
    QCOMPARE(animation.velocities().size(), LoadingAnimation::DEFAULT_PARTICLES);
    const QList<QPoint> first = animation.positions();
    animation.stop();
    QVERIFY(!animation.is_running());
    QVERIFY(animation.isHidden());
    // Particles are drawn by start(), so the seed has to be set before it to have an effect on
    // this draw.
    animation.seed(7);
    animation.start(ClientSystem::TESSIK);
    QVERIFY(animation.is_running());
    QVERIFY(animation.positions() != first); // a new start draws new particles
}

void TestWidgetsLoading::particles_stay_inside_the_margins_data() {
    QTest::addColumn<QSize>("size");
    QTest::newRow("login page") << QSize(320, 240);
    // At 15 pixels the range runs from 7 to 15 - 8 = 7, a single possible value. At 16 it holds
    // just 7 and 8.
    QTest::newRow("just large enough") << QSize(15, 15);
    QTest::newRow("narrow") << QSize(16, 400);
}

// Positions from 7 to extent - 8, velocity components from -5 to 4, every value reached.
void TestWidgetsLoading::particles_stay_inside_the_margins() {
    QFETCH(QSize, size);
    LoadingAnimation animation;
    animation.resize(size);
    animation.seed(42);
    QSet<int> vx, vy;
    int min_x = INT_MAX, max_x = INT_MIN, min_y = INT_MAX, max_y = INT_MIN;
    // 300 rounds of 20 give 6000 particles. A width of 320 allows 306 x values (7 to 312), about
    // 20 hits for each, so both ends are reached; the fixed seed makes the result repeatable.
    for (int round = 0; round < 300; ++round) {
        animation.gen_particles(20);
        QCOMPARE(animation.positions().size(), 20);
        QCOMPARE(animation.velocities().size(), 20);
        for (const QPoint& p : animation.positions()) {
            min_x = std::min(min_x, p.x());
            max_x = std::max(max_x, p.x());
            min_y = std::min(min_y, p.y());
            max_y = std::max(max_y, p.y());
        }
        for (const QPoint& v : animation.velocities()) {
            vx.insert(v.x());
            vy.insert(v.y());
        }
    }
    // Comparing for equality checks two things at once: no particle lies beyond the limit, and
    // some particle lies exactly on it.
    QCOMPARE(min_x, 7);
    QCOMPARE(max_x, size.width() - 8);
    QCOMPARE(min_y, 7);
    QCOMPARE(max_y, size.height() - 8);
    const QSet<int> components{-5, -4, -3, -2, -1, 0, 1, 2, 3, 4};
    QCOMPARE(vx, components);
    QCOMPARE(vy, components);
}

// Below 15 pixels the range is empty: at 14 the upper end would be 14 - 8 = 6, under the lower end
// of 7. Drawing must still give the full number of particles.
void TestWidgetsLoading::tiny_widget_does_not_fail_data() {
    QTest::addColumn<QSize>("size");
    QTest::newRow("empty") << QSize(0, 0);
    QTest::newRow("14 wide") << QSize(14, 100);
    QTest::newRow("14 high") << QSize(100, 14);
    QTest::newRow("one pixel") << QSize(1, 1);
}

void TestWidgetsLoading::tiny_widget_does_not_fail() {
    QFETCH(QSize, size);
    LoadingAnimation animation;
    // A minimum size would make resize() stop short of the tiny sizes; the comparison below
    // confirms that the size was really taken.
    animation.setMinimumSize(0, 0);
    animation.resize(size);
    QCOMPARE(animation.size(), size);
    animation.start(ClientSystem::PALLIX);
    QCOMPARE(animation.positions().size(), LoadingAnimation::DEFAULT_PARTICLES);
    for (const QPoint& p : animation.positions()) {
        QVERIFY(p.x() >= 0 && p.x() <= std::max(0, size.width()));
        QVERIFY(p.y() >= 0 && p.y() <= std::max(0, size.height()));
    }
    for (int i = 0; i < 50; ++i)
        animation.step();
    // An image of zero size is null and cannot be painted on, so the empty widget is stepped but
    // not rendered.
    if (!size.isEmpty())
        frame(animation);
    animation.stop();
}

void TestWidgetsLoading::step_rule_data() {
    QTest::addColumn<QPoint>("position");
    QTest::addColumn<QPoint>("velocity");
    QTest::addColumn<QPoint>("moved");
    QTest::addColumn<QPoint>("velocity_after");
    // Widget 100 x 80: turning points x < 7 or x > 93, y < 7 or y > 73.
    QTest::newRow("free flight") << QPoint(50, 40) << QPoint(3, -2) << QPoint(53, 38) << QPoint(3, -2);
    // The test uses the position before the move: 7 is not below 7, so the particle keeps its
    // velocity and lands at 7 - 4 = 3, outside the margin.
    QTest::newRow("on the left margin keeps going") << QPoint(7, 40) << QPoint(-4, 0) << QPoint(3, 40) << QPoint(-4, 0);
    // The velocity is negated before it is applied: 3 is below 7, so -4 becomes 4 and the particle
    // moves to 7 in the same step. Turning after the move would give -1.
    QTest::newRow("past the left margin turns") << QPoint(3, 40) << QPoint(-4, 1) << QPoint(7, 41) << QPoint(4, 1);
    QTest::newRow("on the right margin keeps going")
        << QPoint(93, 40) << QPoint(4, 0) << QPoint(97, 40) << QPoint(4, 0);
    QTest::newRow("past the right margin turns") << QPoint(97, 40) << QPoint(4, 0) << QPoint(93, 40) << QPoint(-4, 0);
    QTest::newRow("past the top turns") << QPoint(50, 6) << QPoint(0, -5) << QPoint(50, 11) << QPoint(0, 5);
    QTest::newRow("past the bottom turns") << QPoint(50, 74) << QPoint(2, 3) << QPoint(52, 71) << QPoint(2, -3);
    // The axes are handled independently: x 2 is below 7 and y 78 is above 73, so (-1, 2) turns
    // into (1, -2) and the particle reaches (3, 76).
    QTest::newRow("corner turns both") << QPoint(2, 78) << QPoint(-1, 2) << QPoint(3, 76) << QPoint(1, -2);
    // Outside with a velocity already pointing inwards: the rule still negates it.
    QTest::newRow("outside moving in turns out") << QPoint(3, 40) << QPoint(2, 0) << QPoint(1, 40) << QPoint(-2, 0);
    QTest::newRow("standing still") << QPoint(2, 2) << QPoint(0, 0) << QPoint(2, 2) << QPoint(0, 0);
}

void TestWidgetsLoading::step_rule() {
    QFETCH(QPoint, position);
    QFETCH(QPoint, velocity);
    QFETCH(QPoint, moved);
    QFETCH(QPoint, velocity_after);
    LoadingAnimation animation;
    animation.resize(100, 80);
    // A second particle in free flight shows that each particle is handled on its own.
    animation.set_particles({position, QPoint(50, 40)}, {velocity, QPoint(1, 1)});
    animation.step();
    // The parentheses around the braced list keep the preprocessor from splitting the macro's
    // arguments at its commas.
    QCOMPARE(animation.positions(), QList<QPoint>({moved, QPoint(51, 41)}));
    QCOMPARE(animation.velocities(), QList<QPoint>({velocity_after, QPoint(1, 1)}));
}

void TestWidgetsLoading::links_data() {
    QTest::addColumn<QList<QPoint>>("positions");
    QTest::addColumn<int>("lines");
    // Distances are compared squared: 50 * 50 + 49 * 49 = 4901, which is under 5000. Every ordered
    // pair adds its own line, so two near particles give 2 lines.
    QTest::newRow("near pair joined both ways") << QList<QPoint>{{10, 10}, {60, 59}} << 2; // 4901
    QTest::newRow("exactly 5000 apart is not near") << QList<QPoint>{{10, 10}, {60, 60}} << 0;
    QTest::newRow("far pair") << QList<QPoint>{{0, 0}, {100, 0}} << 0;
    // The squared distance 0 is under the limit as well, but coinciding points are left out, which
    // also keeps a particle from being joined to itself.
    QTest::newRow("same position not joined") << QList<QPoint>{{20, 20}, {20, 20}} << 0;
    // Three particles form six ordered pairs, and even the farthest two are only 100 + 100 = 200
    // apart, squared.
    QTest::newRow("three near") << QList<QPoint>{{0, 0}, {10, 0}, {0, 10}} << 6;
    QTest::newRow("one of three far") << QList<QPoint>{{0, 0}, {10, 0}, {200, 200}} << 2;
    QTest::newRow("alone") << QList<QPoint>{{5, 5}} << 0;
}

void TestWidgetsLoading::links() {
    QFETCH(QList<QPoint>, positions);
    QFETCH(int, lines);
    const QPainterPath path = LoadingAnimation::link_path(positions);
    // Each line is a separate move and draw, so it takes two path elements and no line continues
    // from the one before.
    QCOMPARE(path.elementCount(), 2 * lines);
    for (int i = 0; i + 1 < path.elementCount(); i += 2) {
        QVERIFY(path.elementAt(i).isMoveTo());
        QVERIFY(path.elementAt(i + 1).isLineTo());
        QVERIFY(QPointF(path.elementAt(i)) != QPointF(path.elementAt(i + 1)));
    }
}

// A near pair gets a grey dotted line between the dots; a far pair nothing in between.
void TestWidgetsLoading::painting_joins_near_particles() {
    LoadingAnimation animation;
    animation.resize(300, 100);
    // Sets the dot colour; the particles it draws are then replaced by the fixed ones below.
    animation.start(ClientSystem::ZORVIN);
    // Near: 20 and 80 on row 30. Far: 150 and 280 on row 70. Standing still.
    animation.set_particles({{20, 30}, {80, 30}, {150, 70}, {280, 70}}, {{0, 0}, {0, 0}, {0, 0}, {0, 0}});
    const QImage image = frame(animation);
    // The dots cover about x 17 to 27 and 77 to 87, so columns 40 to 59 can hold only the link.
    // The pair is 60 apart, 3600 squared. The other pair is 130 apart, 16900 squared, and stays
    // unjoined.
    QVERIFY(painted(image, QRect(40, 29, 20, 3)));
    QVERIFY(!painted(image, QRect(170, 60, 90, 20)));
    // The line is the grey pen, not the dot colour, and it is dotted: gaps between dots.
    bool grey = false, gap = false;
    for (int x = 40; x < 60; ++x) {
        const QColor c = image.pixelColor(x, 30);
        // Grey means red and green differ by less than 8, which rules out the dot colour with its
        // 247 against 80. Red must lie from 106 to 229: the upper limit skips pixels blended
        // almost to white.
        grey |= qAbs(c.red() - c.green()) < 8 && c.red() < 230 && c.red() >= LINE.red() - 2;
        gap |= c == BACKGROUND;
    }
    QVERIFY(grey);
    QVERIFY(gap);
    // Each dot: a filled 10 x 10 circle from (x - 3, y - 3), in the system's colour.
    for (const QPoint& p : {QPoint(20, 30), QPoint(150, 70)}) {
        // For the dot at (20, 30) the circle starts at (17, 27), so its centre is (22, 32). The
        // next two probes, x 15 and x 29, fall just outside it, on row 32 and so off the link that
        // runs along row 30.
        QCOMPARE(image.pixelColor(p + QPoint(2, 2)), QColor(QStringLiteral("#f7504d")));
        QCOMPARE(image.pixelColor(p + QPoint(-5, 2)), BACKGROUND);
        QCOMPARE(image.pixelColor(p + QPoint(9, 2)), BACKGROUND);
    }
    orben::test::save_screenshot(animation, QStringLiteral("loading_links"));
}

// Painting itself moves the particles, without start() or a timer: (50, 50) with velocity (2, -1)
// is at (52, 49) after one frame and at (54, 48) after two.
void TestWidgetsLoading::every_repaint_is_a_step() {
    LoadingAnimation animation;
    animation.resize(200, 200);
    animation.set_particles({{50, 50}, {100, 120}}, {{2, -1}, {-3, 4}});
    frame(animation);
    QCOMPARE(animation.positions(), QList<QPoint>({{52, 49}, {97, 124}}));
    frame(animation);
    QCOMPARE(animation.positions(), QList<QPoint>({{54, 48}, {94, 128}}));
}

void TestWidgetsLoading::timer_drives_frames() {
    LoadingAnimation animation;
    animation.resize(320, 240);
    animation.seed(3);
    animation.start(ClientSystem::PALLIX);
    QVERIFY(QTest::qWaitForWindowExposed(&animation));
    // Give every particle a velocity so that any frame moves them.
    QList<QPoint> velocities(animation.positions().size(), QPoint(1, 1));
    animation.set_particles(animation.positions(), velocities);
    const QList<QPoint> before = animation.positions();
    // Runs the event loop while it waits, so the timer can fire and the widget repaint; a plain
    // loop here would block both.
    QTRY_VERIFY(animation.positions() != before);
    animation.stop();
    QVERIFY(!animation.is_running());
    // Drawing and painting must also work while the animation is stopped, with new particles for
    // each frame.
    for (int i = 0; i < 20; ++i) {
        animation.gen_particles();
        frame(animation);
    }
    animation.start(ClientSystem::PALLIX);
    // start() has already drawn unseeded particles at this point. Seeding and drawing again gives
    // the picture the same starting particles on every run.
    animation.seed(11);
    animation.gen_particles();
    orben::test::save_screenshot(animation, QStringLiteral("loading_animation"));
}

QTEST_MAIN(TestWidgetsLoading)
#include "test_widgets_loading.moc"
