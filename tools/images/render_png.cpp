// Renders an SVG drawing to a square PNG with a transparent background:
//   render_png <in.svg> <out.png> <size>
// Used to produce the logos in client/images from the drawings beside this file, at 512
// pixels so that every size an icon is resampled to (up to 512) comes from a larger picture:
//   g++ -std=c++20 -fPIC render_png.cpp $(pkg-config --cflags --libs Qt6Svg Qt6Gui) -o render_png
//   ./render_png pallix_logo.svg ../../client/images/pallix_logo.png 512
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: render_png <in.svg> <out.png> <size>\n");
        return 2;
    }
    QSvgRenderer renderer(QString::fromLocal8Bit(argv[1]));
    if (!renderer.isValid()) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    const int size = QString::fromLocal8Bit(argv[3]).toInt();
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter);
    painter.end();
    return image.save(QString::fromLocal8Bit(argv[2])) ? 0 : 1;
}
