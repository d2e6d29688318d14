// Presentation parameters and texts of the window model turned into Qt fonts, palettes and
// labels.
#include "platform/view_qt/fonts.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QPalette>
#include <QStringList>
#include <algorithm>
#include <cctype>
#include <cmath>

namespace view_qt {

QString FromModel(const std::string& text) { return QString::fromStdString(text); }

std::string ToModel(const QString& text) { return text.toStdString(); }

QString MnemonicText(const std::string& text) {
  QString out;
  out.reserve(static_cast<qsizetype>(text.size()) + 1);
  const QString in = FromModel(text);
  for (QChar c : in) {
    if (c == u'&') {
      out += QStringLiteral("&&");
    } else if (c == u'~') {
      out += u'&';
    } else {
      out += c;
    }
  }
  return out;
}

QColor ColorFromRgb(ULONG rgb) {
  return QColor(static_cast<int>((rgb >> 16) & 0xFF), static_cast<int>((rgb >> 8) & 0xFF),
                static_cast<int>(rgb & 0xFF));
}

namespace {

QColor Blend(const QColor& a, const QColor& b) {
  return QColor((a.red() + b.red()) / 2, (a.green() + b.green()) / 2, (a.blue() + b.blue()) / 2);
}

bool SameFace(const QString& a, const char* b) {
  return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0;
}

}  // namespace

double RelativeLuminance(const QColor& c) {
  const auto channel = [](int v) {
    const double s = v / 255.0;
    return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}

double ContrastRatio(const QColor& a, const QColor& b) {
  const double la = RelativeLuminance(a), lb = RelativeLuminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor GreyOf(const QColor& c) {
  const double l = RelativeLuminance(c);
  const double s = l <= 0.0031308 ? 12.92 * l : 1.055 * std::pow(l, 1 / 2.4) - 0.055;
  const int v = std::clamp(static_cast<int>(s * 255 + 0.5), 0, 255);
  return QColor(v, v, v);
}

bool FontFromSpec(const std::string& spec, QFont* font) {
  const QStringList parts = FromModel(spec).split(u'.');
  if (parts.size() < 2) return false;
  bool ok = false;
  const int points = parts[0].trimmed().toInt(&ok);
  const QString face = parts[1].trimmed();
  if (!ok || points <= 0 || face.isEmpty()) return false;

  QFont f;
  if (SameFace(face, "Helv") || SameFace(face, "Helvetica") || SameFace(face, "System Proportional") ||
      SameFace(face, "WarpSans")) {
    f.setFamilies({QStringLiteral("DejaVu Sans"), QStringLiteral("Sans Serif")});
    f.setStyleHint(QFont::SansSerif);
  } else if (SameFace(face, "System VIO") || SameFace(face, "System Monospaced") ||
             SameFace(face, "Courier")) {
    f.setFamilies({QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Monospace")});
    f.setStyleHint(QFont::TypeWriter);
    f.setFixedPitch(true);
  } else if (SameFace(face, "Tms Rmn") || SameFace(face, "Times New Roman")) {
    f.setFamilies({QStringLiteral("DejaVu Serif"), QStringLiteral("Serif")});
    f.setStyleHint(QFont::Serif);
  } else {
    f.setFamily(face);
  }
  f.setPointSize(std::max(points, kMinimumPointSize));
  for (qsizetype i = 2; i < parts.size(); ++i) {
    const QString attr = parts[i].trimmed();
    if (SameFace(attr, "Bold")) f.setBold(true);
    if (SameFace(attr, "Italic")) f.setItalic(true);
    if (SameFace(attr, "Underscore")) f.setUnderline(true);
    if (SameFace(attr, "Strikeout")) f.setStrikeOut(true);
  }
  *font = f;
  return true;
}

void ApplyPresParams(QWidget* widget, const pm::PresParams& pp) {
  // A palette built from nothing resolves only the roles set here; Qt takes the rest from the
  // parent, so removing a parameter falls back to the inherited colour.
  QPalette palette;
  palette.setResolveMask(0);
  const QColor text = pp.foreground ? ColorFromRgb(*pp.foreground)
                                    : QApplication::palette().color(QPalette::Active, QPalette::ButtonText);
  // A disabled face of the window's own colour turns grey, as light or dark as the colour
  // was, and its text halfway into that grey: light grey on blue, enabled, must not be what
  // disabled looks like, and the word must still be there to be read, faintly.
  const QColor background = pp.background ? ColorFromRgb(*pp.background) : QColor();
  const QColor greyFace = pp.background ? GreyOf(background) : QColor();
  for (QPalette::ColorRole r : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    if (pp.foreground) {
      for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive}) palette.setColor(g, r, text);
    }
    // Disabled text keeps the style's grey where the window keeps the style's background.
    if (pp.background) {
      palette.setColor(QPalette::Disabled, r,
                       r == QPalette::ButtonText ? Blend(text, greyFace) : Blend(text, background));
    }
  }
  if (pp.background) {
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
      for (QPalette::ColorRole r : {QPalette::Window, QPalette::Base, QPalette::Button}) {
        palette.setColor(g, r, g == QPalette::Disabled && r == QPalette::Button ? greyFace : background);
      }
    }
    // Selected lines on the window's own colours: the style's highlight, darkened until white
    // on it reads at 7:1, so that the small fixed-pitch text, smoothed, still reads at 4.5:1;
    // the same whether the list has the focus or not.
    QColor highlight = QApplication::palette().color(QPalette::Active, QPalette::Highlight);
    for (int i = 0; i < 12 && ContrastRatio(Qt::white, highlight) < 7.0; ++i) {
      highlight = highlight.darker(115);
    }
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive}) {
      palette.setColor(g, QPalette::Highlight, highlight);
      palette.setColor(g, QPalette::HighlightedText, Qt::white);
    }
  }
  if (qobject_cast<QAbstractItemView*>(widget)) {
    // A list disabled while a job runs is still the one view of what is being read: its lines
    // keep their own colours, selected ones too. It takes no input all the same.
    for (QPalette::ColorRole r : {QPalette::Text, QPalette::WindowText, QPalette::Base, QPalette::Window,
                                  QPalette::Highlight, QPalette::HighlightedText}) {
      if (palette.isBrushSet(QPalette::Active, r)) {
        palette.setColor(QPalette::Disabled, r, palette.color(QPalette::Active, r));
      }
    }
  }
  widget->setPalette(palette);
  widget->setAutoFillBackground(pp.background.has_value());

  QFont font;
  if (!pp.font.empty() && FontFromSpec(pp.font, &font)) {
    widget->setFont(font);
  } else {
    widget->setFont(QFont());
  }
}

}  // namespace view_qt
