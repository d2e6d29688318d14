// Message boxes of the model shown as window-modal Qt message boxes; the button the user picks
// goes back to the thread that waits in the box's modal loop.
#include <QAbstractButton>
#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QSpacerItem>
#include <QVariant>

#include "platform/view_qt/fonts.h"
#include "platform/view_qt/mirror.h"

namespace view_qt {

namespace {

constexpr ULONG kButtonMask = 0x000F;
constexpr ULONG kIconMask = 0x00F0;
constexpr ULONG kDefaultMask = 0x0F00;

ULONG AnswerOf(QMessageBox::StandardButton b) {
  switch (b) {
    case QMessageBox::Ok:
      return MBID_OK;
    case QMessageBox::Cancel:
      return MBID_CANCEL;
    case QMessageBox::Yes:
      return MBID_YES;
    case QMessageBox::No:
      return MBID_NO;
    default:
      return MBID_ERROR;
  }
}

QMessageBox::Icon IconOf(ULONG style) {
  switch (style & kIconMask) {
    case MB_ICONQUESTION:
      return QMessageBox::Question;
    case MB_ICONEXCLAMATION:
      return QMessageBox::Warning;
    case MB_ICONASTERISK:
      return QMessageBox::Information;
    case MB_ICONHAND:
      return QMessageBox::Critical;
    default:
      return QMessageBox::NoIcon;
  }
}

// A box sized to its text alone lets the window manager cut its title short; a strut in the
// box's layout keeps it wide enough for the title in a bold face and the title bar's buttons.
void KeepTitleWhole(QMessageBox* box) {
  QFont bold = QApplication::font();
  bold.setBold(true);
  const QFontMetrics fm(bold);
  const int width = fm.horizontalAdvance(box->windowTitle()) + 8 * fm.height();
  auto* grid = qobject_cast<QGridLayout*>(box->layout());
  if (!grid) {
    box->setMinimumWidth(width);
    return;
  }
  grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                grid->columnCount());
}

class MessageBoxMirror final : public Mirror {
 public:
  MessageBoxMirror(Registry& r, const pm::WindowState& s, QWidget* parent)
      : Mirror(r, s.hwnd), box_(new QMessageBox(parent)) {
    const pm::MessageBoxState& mb = *s.messageBox;
    box_->setTextFormat(Qt::PlainText);
    box_->setWindowTitle(FromModel(mb.caption));
    box_->setText(FromModel(mb.text));
    box_->setIcon(IconOf(mb.style));

    QList<QMessageBox::StandardButton> buttons;
    switch (mb.style & kButtonMask) {
      case MB_OKCANCEL:
        buttons = {QMessageBox::Ok, QMessageBox::Cancel};
        break;
      case MB_YESNO:
        buttons = {QMessageBox::Yes, QMessageBox::No};
        break;
      default:
        buttons = {QMessageBox::Ok};
        break;
    }
    for (QMessageBox::StandardButton b : buttons) box_->addButton(b);
    const std::size_t def = (mb.style & kDefaultMask) == MB_DEFBUTTON2 ? 1 : 0;
    if (def < static_cast<std::size_t>(buttons.size())) {
      box_->setDefaultButton(buttons[static_cast<qsizetype>(def)]);
    }
    // Escape and a close by the window manager give the same answer: the box's last button
    // (No, Cancel, or the only OK).
    const QMessageBox::StandardButton escape = buttons.back();
    box_->setEscapeButton(escape);
    KeepTitleWhole(box_);

    const HWND h = s.hwnd;
    QMessageBox* box = box_;
    QObject::connect(box_, &QDialog::finished, box_, [h, box, escape] {
      if (box->property("closedByModel").toBool()) return;
      // A close from the title bar or Alt+F4 finishes the box before it names a button.
      QAbstractButton* clicked = box->clickedButton();
      const ULONG answer = AnswerOf(clicked ? box->standardButton(clicked) : escape);
      if (answer != MBID_ERROR) pm::InputAnswer(h, answer);
    });
    // Window-modal to the window it belongs to; the waiting thread is not this one.
    box_->open();
  }
  ~MessageBoxMirror() override {
    Close();
    delete box_.data();
  }

  QWidget* Widget() const override { return box_; }
  bool TakesCommonState() const override { return false; }

  void Apply(const pm::WindowState& s, unsigned changes) override {
    if (!s.messageBox || s.messageBox->answer != 0) {
      Close();
      return;
    }
    if (changes & pm::kText) box_->setText(FromModel(s.messageBox->text));
  }

 private:
  void Close() {
    if (!box_ || !box_->isVisible()) return;
    box_->setProperty("closedByModel", true);
    box_->hide();
  }

  QPointer<QMessageBox> box_;
};

}  // namespace

std::unique_ptr<Mirror> CreateMessageBox(Registry& registry, const pm::WindowState& state, QWidget* parent) {
  return std::make_unique<MessageBoxMirror>(registry, state, parent);
}

}  // namespace view_qt
