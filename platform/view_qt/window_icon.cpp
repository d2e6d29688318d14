// The window icon at every installed size, so the window manager, the task bar and the
// window switcher each take a rendering made for their size instead of scaling one.
#include "platform/view_qt/window_icon.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPixmap>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>

namespace view_qt {

QIcon WindowIcon(const QImage& own) {
  QIcon icon;
  QSet<int> sizes;
  if (!own.isNull()) {
    icon.addPixmap(QPixmap::fromImage(own));
    sizes.insert(own.width());
  }
  const QString program = QCoreApplication::applicationDirPath();
  const QString name = QFileInfo(QCoreApplication::applicationFilePath()).fileName() + QStringLiteral(".png");
  static const QRegularExpression sizeDir(QStringLiteral("^([1-9][0-9]*)x\\1$"));
  for (const QString& theme :
       {program + QStringLiteral("/icons/hicolor"), program + QStringLiteral("/../share/icons/hicolor")}) {
    bool found = false;
    for (const QString& dir : QDir(theme).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
      const QRegularExpressionMatch match = sizeDir.match(dir);
      const QString file = theme + u'/' + dir + QStringLiteral("/apps/") + name;
      if (!match.hasMatch() || !QFileInfo::exists(file)) continue;
      found = true;
      const int size = match.captured(1).toInt();
      // The resource is the icon itself; a file of its size only repeats it.
      if (sizes.contains(size)) continue;
      const QPixmap pixmap(file);
      if (pixmap.width() != size || pixmap.height() != size) continue;
      icon.addPixmap(pixmap);
      sizes.insert(size);
    }
    if (found) break;  // one installation's icons, not a mixture
  }
  return icon;
}

}  // namespace view_qt
