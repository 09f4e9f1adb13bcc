// Icons: image paths, the shipped image files, resampling and the cache.
#include "client/constants.h"
#include "client/widgets/common/icons.h"

#include <QFileInfo>
#include <QTest>

using namespace orben;

// The tests go from file to icon: first the path, then whether each image draws, then the sizes an
// icon offers, and last the cache. ICON_CACHE is global and outlives a single test, so what one
// test loads is still there for the next.
class TestWidgetsIcons : public QObject {
    Q_OBJECT
private slots:
    void image_path();
    void shipped_images_data();
    void shipped_images();
    void resampled_sizes();
    void cache_by_name_and_flag();
    void missing_file_gives_empty_icon();
};

void TestWidgetsIcons::image_path() {
    const QString path = get_image_path(QStringLiteral("close.svg"));
    QVERIFY(!path.contains(QLatin1Char('\\')));
    QCOMPARE(path, client_directory() + QStringLiteral("/images/close.svg"));
    QVERIFY(QFileInfo(path).isFile());
}

void TestWidgetsIcons::shipped_images_data() {
    QTest::addColumn<QString>("name");
    // Each file name is also the row's tag, so a failure names the image.
    for (const char* name : {"close.svg", "infooutline.svg", "world.svg", "pallix_logo.png", "tessik_logo.png",
                             "visibility.svg", "visibility_off.svg", "refresh.svg", "edit.svg", "help.svg"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

// Every image the windows expect exists and draws something at a button's size.
void TestWidgetsIcons::shipped_images() {
    QFETCH(QString, name);
    QVERIFY(QFileInfo(get_image_path(name)).isFile());
    const QIcon icon = get_icon(name, false);
    QVERIFY(!icon.isNull());
    // The explicit ratio of 1.0 keeps a high-density screen from changing the number of pixels
    // that are counted.
    const QImage image = icon.pixmap(QSize(32, 32), 1.0).toImage();
    QVERIFY(!image.isNull());
    // Counts pixels that are not fully transparent. An image that loads but draws nothing gives 0;
    // the test asks for more than 20 of at most 32 x 32 = 1024.
    int painted = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            painted += qAlpha(image.pixel(x, y)) > 0;
    QVERIFY2(painted > 20, qPrintable(QStringLiteral("%1 painted pixels").arg(painted)));
}

void TestWidgetsIcons::resampled_sizes() {
    const QIcon icon = get_icon(QStringLiteral("refresh.svg"));
    // Built in the order of ICON_SIZES, and list comparison respects order, so the icon must
    // report its sizes in that order too.
    QList<QSize> expected;
    for (const int s : ICON_SIZES)
        expected << QSize(s, s);
    QCOMPARE(icon.availableSizes(), expected);
    // A square logo gets the same ready-made sizes.
    QCOMPARE(get_icon(QStringLiteral("pallix_logo.png")).availableSizes(), expected);
}

void TestWidgetsIcons::cache_by_name_and_flag() {
    const QString name = QStringLiteral("help.svg");
    // shipped_images() has already loaded this name with the flag false. Without clearing both
    // entries, the check that only the true entry exists would fail.
    ICON_CACHE.remove({name, true});
    ICON_CACHE.remove({name, false});
    const QIcon first = get_icon(name);
    QVERIFY(ICON_CACHE.contains({name, true}));
    QVERIFY(!ICON_CACHE.contains({name, false}));
    // Equal cache keys mean the same shared icon data, so this proves a cache hit and not merely a
    // second icon that looks alike.
    QCOMPARE(get_icon(name).cacheKey(), first.cacheKey());
    QCOMPARE(get_icon(name, true).cacheKey(), first.cacheKey());

    const QIcon plain = get_icon(name, false);
    QVERIFY(ICON_CACHE.contains({name, false}));
    QVERIFY(plain.cacheKey() != first.cacheKey());
    QCOMPARE(get_icon(name, false).cacheKey(), plain.cacheKey());
    // Loading the plain variant must leave the resampled entry untouched.
    QCOMPARE(ICON_CACHE.value({name, true}).cacheKey(), first.cacheKey());
}

// A failed load is cached like any other, under its own flag, and yields an empty icon instead of
// an error.
void TestWidgetsIcons::missing_file_gives_empty_icon() {
    for (const bool resample : {true, false}) {
        const QIcon icon = get_icon(QStringLiteral("no_such_image.svg"), resample);
        QVERIFY(icon.isNull());
        QVERIFY(icon.availableSizes().isEmpty());
        QVERIFY(ICON_CACHE.contains({QStringLiteral("no_such_image.svg"), resample}));
    }
}

QTEST_MAIN(TestWidgetsIcons)
#include "test_widgets_icons.moc"
