// The dialog controls as Qt widgets: push buttons, static texts and group boxes, entry fields,
// list boxes, combo boxes, and plain containers for dialogs and unknown classes.
#include <QAbstractItemView>
#include <QComboBox>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QGroupBox>
#include <QItemSelection>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPen>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStringList>
#include <algorithm>

#include "platform/view_qt/accessibility.h"
#include "platform/view_qt/fonts.h"
#include "platform/view_qt/mirror.h"

namespace view_qt {

namespace {

void SetFocusPolicy(QWidget* w, ULONG style) {
  w->setFocusPolicy((style & WS_TABSTOP) ? Qt::StrongFocus : Qt::ClickFocus);
}

QStringList ToStringList(const std::vector<std::string>& items) {
  QStringList out;
  out.reserve(static_cast<qsizetype>(items.size()));
  for (const std::string& s : items) out << FromModel(s);
  return out;
}

// ---------------------------------------------------------------------------------------------
// A button with colours of its own is drawn flat in them, as they are given: the style's
// gradient lightens the face until light text on it can no longer be read. A disabled button
// fades face and text into the window's background, so it is never taken for an enabled one.
// The style's focus frame is drawn in the highlight colour, which vanishes on a coloured face; a
// ring in black or white, whichever stands out from the face, does not.
class ButtonWidget final : public QPushButton {
 public:
  using QPushButton::QPushButton;

 protected:
  void paintEvent(QPaintEvent* e) override {
    if (autoFillBackground()) {
      PaintFlat();
    } else {
      QPushButton::paintEvent(e);
    }
    if (!hasFocus()) return;
    QPainter painter(this);
    const QColor face = palette().color(QPalette::Button);
    QPen pen(face.lightnessF() > 0.5 ? Qt::black : Qt::white, 1, Qt::DashLine);
    painter.setPen(pen);
    painter.drawRect(rect().adjusted(3, 3, -4, -4));
    painter.drawRect(rect().adjusted(4, 4, -5, -5));
  }

  // Return presses the focused button, as Space does, as in the desktop's own dialogs.
  void keyPressEvent(QKeyEvent* e) override {
    if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && !e->isAutoRepeat() &&
        (e->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
      e->accept();
      click();
      return;
    }
    QPushButton::keyPressEvent(e);
  }

 private:
  void PaintFlat() {
    QPainter painter(this);
    const QPalette::ColorGroup group = isEnabled() ? QPalette::Active : QPalette::Disabled;
    const QColor face = palette().color(group, QPalette::Button);
    const QColor text = palette().color(group, QPalette::ButtonText);
    const bool down = isDown() || isChecked();
    painter.fillRect(rect(), down ? face.darker(125) : face);
    // A thin frame that stands out from the window around it and from the face.
    const QColor window = parentWidget() ? parentWidget()->palette().color(QPalette::Window) : face;
    painter.setPen(window.lightnessF() > 0.5 ? QColor(0, 0, 0, isEnabled() ? 200 : 90)
                                             : QColor(255, 255, 255, 160));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
    painter.setPen(text);
    const QRect inner = rect().adjusted(2, 2, -2, -2);
    painter.setFont(FaceFont(inner));
    const int flags = Qt::AlignCenter | Qt::TextShowMnemonic | Qt::TextSingleLine;
    painter.drawText(inner.translated(down ? 1 : 0, down ? 1 : 0), flags, this->text());
  }

  // Thin strokes of light text on a saturated face are smoothed into it at small sizes until
  // most of each glyph is a blend of the two; a bold stroke keeps its core in the text's own
  // colour. The heaviest weight whose text still fits the face.
  QFont FaceFont(const QRect& inner) const {
    QFont f = font();
    if (f.weight() >= QFont::Bold) return f;
    for (QFont::Weight weight : {QFont::Bold, QFont::DemiBold}) {
      QFont heavier = f;
      heavier.setWeight(weight);
      const QString shown = QString(this->text()).remove(u'&');
      if (QFontMetrics(heavier).horizontalAdvance(shown) <= inner.width()) return heavier;
    }
    return f;
  }
};

class ButtonMirror final : public Mirror {
 public:
  ButtonMirror(Registry& r, const pm::WindowState& s, QWidget* parent)
      : Mirror(r, s.hwnd), button_(new ButtonWidget(parent)) {
    button_->setAutoDefault(false);
    button_->setDefault((s.style & BS_DEFAULT) != 0);
    SetFocusPolicy(button_, s.style);
    const HWND h = s.hwnd;
    QObject::connect(button_, &QPushButton::clicked, button_, [h] { pm::InputClick(h); });
  }
  ~ButtonMirror() override { delete button_.data(); }
  QWidget* Widget() const override { return button_; }
  void Apply(const pm::WindowState& s, unsigned changes) override {
    if (changes & pm::kText) button_->setText(MnemonicText(s.text));
  }

 private:
  QPointer<QPushButton> button_;
};

// ---------------------------------------------------------------------------------------------
Qt::Alignment AlignmentOf(ULONG style) {
  Qt::Alignment a;
  if (style & DT_CENTER) {
    a |= Qt::AlignHCenter;
  } else if (style & DT_RIGHT) {
    a |= Qt::AlignRight;
  } else {
    a |= Qt::AlignLeft;
  }
  if (style & DT_VCENTER) {
    a |= Qt::AlignVCenter;
  } else if (style & DT_BOTTOM) {
    a |= Qt::AlignBottom;
  } else {
    a |= Qt::AlignTop;
  }
  return a;
}

class LabelMirror final : public Mirror {
 public:
  LabelMirror(Registry& r, const pm::WindowState& s, QWidget* parent)
      : Mirror(r, s.hwnd), label_(new QLabel(parent)) {
    // The program's texts are never markup, whatever characters they hold.
    label_->setTextFormat(Qt::PlainText);
    label_->setWordWrap(false);
    label_->setAttribute(Qt::WA_TransparentForMouseEvents);
    label_->setAlignment(AlignmentOf(s.style));
  }
  ~LabelMirror() override { delete label_.data(); }
  QWidget* Widget() const override { return label_; }
  void Apply(const pm::WindowState& s, unsigned changes) override {
    if (changes & pm::kText) label_->setText(FromModel(s.text));
  }

 private:
  QPointer<QLabel> label_;
};

class GroupBoxMirror final : public Mirror {
 public:
  GroupBoxMirror(Registry& r, const pm::WindowState& s, QWidget* parent)
      : Mirror(r, s.hwnd), box_(new QGroupBox(parent)) {
    // It only frames its neighbours; clicks go to the controls it surrounds.
    box_->setAttribute(Qt::WA_TransparentForMouseEvents);
    box_->setFocusPolicy(Qt::NoFocus);
  }
  ~GroupBoxMirror() override { delete box_.data(); }
  QWidget* Widget() const override { return box_; }
  void Apply(const pm::WindowState& s, unsigned changes) override {
    if (changes & pm::kText) box_->setTitle(FromModel(s.text).replace(u'&', QStringLiteral("&&")));
  }

 private:
  QPointer<QGroupBox> box_;
};

// ---------------------------------------------------------------------------------------------
class EntryWidget final : public QLineEdit {
 public:
  EntryWidget(HWND hwnd, QWidget* parent) : QLineEdit(parent), hwnd_(hwnd) {}

 protected:
  void focusOutEvent(QFocusEvent* e) override {
    QLineEdit::focusOutEvent(e);
    // Opening a menu leaves the field focused as far as the program is concerned.
    if (e->reason() != Qt::PopupFocusReason) pm::InputKillFocus(hwnd_);
  }

 private:
  HWND hwnd_;
};

class EntryMirror final : public Mirror {
 public:
  EntryMirror(Registry& r, const pm::WindowState& s, QWidget* parent)
      : Mirror(r, s.hwnd), edit_(new EntryWidget(s.hwnd, parent)) {
    edit_->setFrame((s.style & ES_MARGIN) != 0);
    SetFocusPolicy(edit_, s.style);
    const HWND h = s.hwnd;
    QObject::connect(edit_, &QLineEdit::textEdited, edit_, [this, h](const QString& text) {
      std::string typed = ToModel(text);
      typed_.Sent(typed);
      pm::InputType(h, typed);
    });
  }
  ~EntryMirror() override { delete edit_.data(); }
  QWidget* Widget() const override { return edit_; }

  // A field a few dialog units tall is shorter than its font: it grows about its middle until
  // its text fits, descenders included.
  QRect AdjustGeometry(const QRect& r) const override {
    const int needed = edit_->sizeHint().height();
    if (r.height() >= needed) return r;
    return QRect(r.x(), r.y() - (needed - r.height()) / 2, r.width(), needed);
  }
  void Apply(const pm::WindowState& s, unsigned changes) override {
    const int limit = s.textLimit > 0 ? s.textLimit : 32767;
    if (edit_->maxLength() != limit) {
      QSignalBlocker block(edit_);
      edit_->setMaxLength(limit);
    }
    if ((changes & pm::kText) && typed_.ShouldApply(s.text)) {
      const QString text = FromModel(s.text);
      if (edit_->text() != text) {
        QSignalBlocker block(edit_);
        edit_->setText(text);
      }
    }
  }

 private:
  QPointer<EntryWidget> edit_;
  PendingInput<std::string> typed_;
};

// ---------------------------------------------------------------------------------------------
class ListWidget final : public QListWidget {
 public:
  ListWidget(HWND hwnd, QWidget* parent) : QListWidget(parent), hwnd_(hwnd) {}

 protected:
  void keyPressEvent(QKeyEvent* e) override {
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
      pm::InputEnter(hwnd_);
      e->accept();
      return;
    }
    // Space marks the line the cursor is on. Qt's own handling also takes the blank as the start
    // of a keyboard search, and every track line starts with one: the cursor jumped to the next
    // line and selected that instead.
    if (e->key() == Qt::Key_Space && (e->modifiers() & ~(Qt::ControlModifier | Qt::KeypadModifier)) == 0) {
      ToggleCurrent();
      e->accept();
      return;
    }
    QListWidget::keyPressEvent(e);
  }

 private:
  void ToggleCurrent() {
    const QModelIndex current = currentIndex();
    if (!current.isValid() || !selectionModel()) return;
    if (selectionMode() == QAbstractItemView::SingleSelection) {
      selectionModel()->select(current, QItemSelectionModel::ClearAndSelect);
    } else {
      selectionModel()->select(current, QItemSelectionModel::Toggle);
    }
  }

  HWND hwnd_;
};

class ListMirror final : public Mirror {
 public:
  ListMirror(Registry& r, const pm::WindowState& s, QWidget* parent)
      : Mirror(r, s.hwnd), list_(new ListWidget(s.hwnd, parent)) {
    if (s.style & LS_EXTENDEDSEL) {
      list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    } else if (s.style & LS_MULTIPLESEL) {
      list_->setSelectionMode(QAbstractItemView::MultiSelection);
    } else {
      list_->setSelectionMode(QAbstractItemView::SingleSelection);
    }
    list_->setUniformItemSizes(true);
    // Every list is reached with Tab, one that is no tab stop after those that are (the
    // registry orders them): its lines are read with the keyboard.
    list_->setFocusPolicy(Qt::StrongFocus);
    const HWND h = s.hwnd;
    QObject::connect(list_, &QListWidget::itemSelectionChanged, list_, [this, h] {
      std::vector<int> lines;
      for (const QModelIndex& index : list_->selectionModel()->selectedIndexes()) {
        lines.push_back(index.row());
      }
      std::sort(lines.begin(), lines.end());
      lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
      selected_.Sent(lines);
      pm::InputSelect(h, lines);
    });
    QObject::connect(list_, &QListWidget::itemDoubleClicked, list_,
                     [h](QListWidgetItem*) { pm::InputEnter(h); });
  }
  ~ListMirror() override { delete list_.data(); }
  QWidget* Widget() const override { return list_; }

  void SiblingsChanged() override { DescribeRows(0); }

  void Apply(const pm::WindowState& s, unsigned changes) override {
    QSignalBlocker block(list_);
    bool rebuilt = false;
    bool appended = false;
    int first = 0;
    if ((changes & pm::kItems) && s.items != items_) {
      const bool grows =
          s.items.size() > items_.size() && std::equal(items_.begin(), items_.end(), s.items.begin());
      if (grows) {
        // The message list only ever grows at its end; keep the lines already shown.
        QStringList more;
        for (std::size_t i = items_.size(); i < s.items.size(); ++i) more << FromModel(s.items[i]);
        first = list_->count();
        list_->addItems(more);
        appended = true;
        // A list out of the keyboard's reach only reports: its news is read out, errors included.
        if (!(s.style & WS_TABSTOP)) AnnounceNewLines(list_, first, list_->count() - 1, more.join(u'\n'));
      } else {
        list_->clear();
        list_->addItems(ToStringList(s.items));
        rebuilt = true;
      }
      items_ = s.items;
      DescribeRows(appended ? first : 0);
    }
    if (rebuilt || ((changes & pm::kSelection) && selected_.ShouldApply(s.selection))) {
      QItemSelection selection;
      for (int line : s.selection) {
        if (line < 0 || line >= list_->count()) continue;
        const QModelIndex index = list_->model()->index(line, 0);
        selection.select(index, index);
      }
      list_->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
      if (rebuilt) selected_.Clear();
    }
    ScrollToTop(s.topIndex, rebuilt, appended);
  }

 private:
  // The names of the list's columns: the words of the text line right above it, across its
  // width, as the track list's column header is.
  QStringList ColumnNames() const {
    const SWP& list = state.pos;
    for (const Mirror* m : registry_.ChildrenOf(state.parent)) {
      const pm::WindowState& h = m->state;
      if (h.cls != WC_STATIC || (h.style & 0x7F) != SS_TEXT || h.text.empty()) continue;
      const SWP& r = h.pos;
      const LONG top = list.y + list.cy;
      if (r.y < top - 2 || r.y > top + r.cy || r.x < list.x - 2 || r.x + r.cx > list.x + list.cx + 2)
        continue;
      return FromModel(h.text).split(u' ', Qt::SkipEmptyParts);
    }
    return {};
  }

  // A line of a list with a column header is read with its columns' names ("Tr 01, BegSec 0,
  // ..."): its raw text alone is a row of numbers.
  void DescribeRows(int from) {
    const QStringList names = ColumnNames();
    if (names.isEmpty()) return;  // the message list: no header, nothing to describe
    for (int row = from; row < list_->count(); ++row) {
      QListWidgetItem* item = list_->item(row);
      const QStringList fields = item->text().split(u' ', Qt::SkipEmptyParts);
      QStringList parts;
      if (fields.size() == names.size()) {
        for (qsizetype i = 0; i < names.size(); ++i) parts << names[i] + u' ' + fields[i];
      }
      item->setData(Qt::AccessibleDescriptionRole,
                    parts.isEmpty() ? QVariant() : QVariant(parts.join(u", ")));
    }
  }

  void ScrollToTop(int top, bool rebuilt, bool appended) {
    const int count = list_->count();
    const bool atEnd = count > 0 && top >= count - 1;
    // The user's own scrolling stays until the program moves the top line or adds at the end.
    if (top == shownTop_ && !rebuilt && !(appended && atEnd)) return;
    shownTop_ = top;
    if (atEnd) {
      list_->scrollToBottom();
    } else if (top >= 0 && top < count) {
      list_->scrollToItem(list_->item(top), QAbstractItemView::PositionAtTop);
    }
  }

  QPointer<ListWidget> list_;
  std::vector<std::string> items_;
  PendingInput<std::vector<int>> selected_;
  int shownTop_ = 0;
};

// ---------------------------------------------------------------------------------------------
class ComboWidget final : public QComboBox {
 public:
  ComboWidget(HWND hwnd, QWidget* parent) : QComboBox(parent), hwnd_(hwnd) {}

  void showPopup() override {
    // The program hears of the list opening before the user sees it.
    pm::InputShowList(hwnd_);
    QComboBox::showPopup();
  }

 private:
  HWND hwnd_;
};

class ComboMirror final : public Mirror {
 public:
  ComboMirror(Registry& r, const pm::WindowState& s, QWidget* parent)
      : Mirror(r, s.hwnd), combo_(new ComboWidget(s.hwnd, parent)) {
    const bool editable = (s.style & (CBS_DROPDOWN | CBS_SIMPLE)) && !(s.style & CBS_DROPDOWNLIST);
    combo_->setEditable(editable);
    combo_->setInsertPolicy(QComboBox::NoInsert);
    SetFocusPolicy(combo_, s.style);
    const HWND h = s.hwnd;
    QObject::connect(combo_, &QComboBox::activated, combo_, [h](int index) {
      if (index >= 0) pm::InputPick(h, index);
    });
    if (editable) {
      QObject::connect(combo_->lineEdit(), &QLineEdit::textEdited, combo_,
                       [h](const QString& text) { pm::InputType(h, ToModel(text)); });
    }
  }
  ~ComboMirror() override { delete combo_.data(); }
  QWidget* Widget() const override { return combo_; }

  // The model's rectangle holds the dropped-down list too; the closed box sits at its top.
  QRect AdjustGeometry(const QRect& r) const override {
    return QRect(r.x(), r.y(), r.width(), std::min(r.height(), combo_->sizeHint().height()));
  }

  void Apply(const pm::WindowState& s, unsigned changes) override {
    QSignalBlocker block(combo_);
    if ((changes & pm::kItems) && s.items != items_) {
      combo_->clear();
      combo_->addItems(ToStringList(s.items));
      items_ = s.items;
    }
    if (changes & (pm::kItems | pm::kSelection)) {
      const int index = s.selection.empty() ? -1 : s.selection.front();
      if (combo_->currentIndex() != index) combo_->setCurrentIndex(index);
      FieldValueChanged(combo_);
    }
    if ((changes & pm::kText) && combo_->isEditable() && combo_->currentText() != FromModel(s.text)) {
      combo_->setEditText(FromModel(s.text));
    }
  }

 private:
  QPointer<ComboWidget> combo_;
  std::vector<std::string> items_;
};

// ---------------------------------------------------------------------------------------------
// Dialogs, clients and classes the view has no widget for: they hold and place children.
class ContainerMirror final : public Mirror {
 public:
  ContainerMirror(Registry& r, const pm::WindowState& s, QWidget* parent)
      : Mirror(r, s.hwnd), widget_(new QWidget(parent)) {}
  ~ContainerMirror() override { delete widget_.data(); }
  QWidget* Widget() const override { return widget_; }

 private:
  QPointer<QWidget> widget_;
};

}  // namespace

std::unique_ptr<Mirror> CreateControl(Registry& registry, const pm::WindowState& s, QWidget* parent) {
  if (s.cls == WC_BUTTON) return std::make_unique<ButtonMirror>(registry, s, parent);
  if (s.cls == WC_STATIC) {
    if ((s.style & 0x7F) == SS_GROUPBOX) return std::make_unique<GroupBoxMirror>(registry, s, parent);
    return std::make_unique<LabelMirror>(registry, s, parent);
  }
  if (s.cls == WC_ENTRYFIELD) return std::make_unique<EntryMirror>(registry, s, parent);
  if (s.cls == WC_LISTBOX) return std::make_unique<ListMirror>(registry, s, parent);
  if (s.cls == WC_COMBOBOX) return std::make_unique<ComboMirror>(registry, s, parent);
  return std::make_unique<ContainerMirror>(registry, s, parent);
}

}  // namespace view_qt
