// Writes the console's icon as PNG files for the desktop's icon theme, from
// the same two XPM drawings the Windows icon is made of, so that the icon has
// one source.
//
//   korrin-icon-png OUTPUT_FOLDER
//
// writes OUTPUT_FOLDER/korrin-16.png, korrin-32.png and korrin-48.png. The
// 48-pixel image is the 16-pixel drawing at three times its size, pixel for
// pixel: a drawing this small blurs when scaled by a fraction.
#include <QImage>
#include <QString>

#include <cstdio>

namespace {

#include "resources/korrin-16.xpm"
#include "resources/korrin-32.xpm"

struct IconSize {
    const char* const* drawing;
    int pixels;
};
constexpr IconSize kIconSizes[] = {{korrin_16_xpm, 16}, {korrin_32_xpm, 32}, {korrin_16_xpm, 48}};

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: korrin-icon-png OUTPUT_FOLDER\n");
        return 2;
    }
    for (const IconSize& size : kIconSizes) {
        QImage image = QImage(size.drawing).scaled(size.pixels, size.pixels, Qt::IgnoreAspectRatio,
                                                   Qt::FastTransformation);
        QString path = QString("%1/korrin-%2.png").arg(QString::fromLocal8Bit(argv[1])).arg(size.pixels);
        if (!image.save(path, "PNG")) {
            std::fprintf(stderr, "korrin-icon-png: cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
