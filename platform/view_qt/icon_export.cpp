// The program's icon as PNG files for the desktop, drawn from its own icon resource.
#include <QImage>
#include <QString>

#include "platform/view_qt/mirror.h"
#include "platform/view_qt/qt_view.h"

namespace {

// Whole multiples keep the pixel art crisp; a size between multiples (48 from 32) is first
// blown up to the next whole multiple and then smoothed down, so every source pixel keeps one
// colour and only the seams between them blend.
QImage Scaled(const QImage& source, int size) {
  if (source.width() == size && source.height() == size) return source;
  const int factor = (size + source.width() - 1) / source.width();
  QImage sharp = source.scaled(source.width() * factor, source.height() * factor, Qt::IgnoreAspectRatio,
                               Qt::FastTransformation);
  if (sharp.width() == size && sharp.height() == size) return sharp;
  return sharp.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

}  // namespace

bool ExportPointerPng(const POINTERDEF* pointer, int size, const char* path) {
  if (!pointer || !path || !*path || size <= 0 || size > 4096) return false;
  if (pointer->cx != pointer->cy) return false;  // the desktop's icon sizes are square
  const QImage source = view_qt::ImageFromPointer(*pointer);
  if (source.isNull()) return false;
  const QImage image = Scaled(source.convertToFormat(QImage::Format_ARGB32), size);
  return image.save(QString::fromLocal8Bit(path), "PNG");
}
