// Presentation parameters and texts of the window model turned into Qt fonts, palettes and
// labels.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>
#include <string>

#include "platform/pm/view.h"

namespace view_qt {

// The smallest point size the view draws; the templates' tiny fixed-pitch fonts are raised to it.
inline constexpr int kMinimumPointSize = 7;

QString FromModel(const std::string& text);
std::string ToModel(const QString& text);

// "~F~ile" marks the mnemonic with '~'; Qt marks it with '&' and wants a literal '&' doubled.
QString MnemonicText(const std::string& text);

QColor ColorFromRgb(ULONG rgb);  // 0x00RRGGBB

// The contrast of two colours as the web's accessibility guidelines measure it, 1 to 21; text
// reads well from 4.5 on.
inline constexpr double kReadableContrast = 4.5;
double RelativeLuminance(const QColor& c);
double ContrastRatio(const QColor& a, const QColor& b);
// The grey as light or dark as `c`: what a disabled coloured face turns into.
QColor GreyOf(const QColor& c);

// "N.Face[.Attribute...]": "Helv" is drawn in a proportional face, "System VIO" in a
// fixed-pitch one. Returns false when the text is not a font description.
bool FontFromSpec(const std::string& spec, QFont* font);

// Sets the widget's own palette and font from the parameters; what the parameters leave out is
// inherited from the parent, as the model's children inherit them.
void ApplyPresParams(QWidget* widget, const pm::PresParams& pp);

}  // namespace view_qt
