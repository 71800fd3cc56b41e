// component_dialog.cpp - the component dialog on Qt Widgets.
#include "component_dialog.h"

#include <QCloseEvent>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLinearGradient>
#include <QListWidget>
#include <QMetaObject>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <algorithm>

#include "texts.h"

namespace pkgremove {

namespace {

// Shows the component dialog, built from the template table, and runs the removal on a second
// thread. Open loads the component list and fills the controls, selection signals are passed to
// ComponentList for the enable rules, and OnRemove copies the inputs and starts the worker. The
// worker reaches the list and the title through WorkerBridge, then posts OnCompletion, which joins
// it, shows the final message and ends the dialog. From OnRemove to OnCompletion busy_ is set and
// holds off selection handling, cancelling and closing.
QString q(const std::string& s) { return QString::fromStdString(s); }

// The product picture beside the list.
QPixmap ProductPicture(const QSize& size, const QFont& font) {
  QPixmap pixmap(size);
  QPainter p(&pixmap);
  QLinearGradient g(0, 0, 0, size.height());
  g.setColorAt(0, QColor(0, 48, 112));
  g.setColorAt(1, QColor(0, 128, 160));
  p.fillRect(pixmap.rect(), g);
  QFont big = font;
  big.setPointSize(font.pointSize() * 2);
  big.setBold(true);
  p.setFont(big);
  p.setPen(Qt::white);
  // The text is turned to read upwards from the bottom edge. Half the ascent shifts the baseline
  // right so the letters sit centred: with width 100 and ascent 20 the baseline is at x = 60 and
  // the letters cover about 40 to 60.
  p.translate(size.width() / 2 + p.fontMetrics().ascent() / 2, size.height() - 12);
  p.rotate(-90);
  p.drawText(0, 0, "Norvane");
  return pixmap;
}

}  // namespace

// The worker's view of the dialog: every call runs on the dialog's thread
// and the worker waits for it.
class CComponentDlg::WorkerBridge : public WorkerView {
 public:
  explicit WorkerBridge(CComponentDlg* dlg) : dlg_(dlg) {}
  int EntryCount() override {
    int n = 0;
    Call([&] { n = dlg_->List()->count(); });
    return n;
  }
  std::string EntryText(int index) override {
    std::string s;
    Call([&] {
      // An index outside the list gives a null item, and the text stays empty.
      if (auto* item = dlg_->List()->item(index)) s = item->text().toStdString();
    });
    return s;
  }
  std::vector<int> SelectedEntries() override {
    std::vector<int> rows;
    Call([&] { rows = dlg_->SelectedRows(); });
    return rows;
  }
  void DeleteEntry(int index) override {
    // takeItem hands ownership to the caller, hence the delete. Later rows move up by one: after
    // deleting row 1 of three, the old row 2 is row 1, while the slots in the worker's input keep
    // their places.
    Call([&] { delete dlg_->List()->takeItem(index); });
  }
  void SetTitle(const std::string& title) override {
    Call([&] { dlg_->setWindowTitle(q(title)); });
  }

 private:
  // The callables capture the caller's locals by reference, which works because the call returns
  // after they have run. Qt deadlocks on a blocking queued call to an object of the calling
  // thread, so the bridge must not be used from the dialog's own thread.
  template <typename F>
  void Call(F f) {
    QMetaObject::invokeMethod(dlg_, f, Qt::BlockingQueuedConnection);
  }
  CComponentDlg* dlg_;
};

CComponentDlg::CComponentDlg(const RemovalContext& ctx, MessageSink* messages, QWidget* parent)
    : QDialog(parent), ctx_(ctx), messages_(messages) {
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  setModal(true);
  QFont font(kDialogFontFamily, kDialogFontPoints);
  setFont(font);
  QFontMetrics fm(font);
  // Must follow setFont's choice of font, since pixel sizes come from its metrics. An alphabet 338
  // pixels wide and a height of 13 give base units 7 and 13, so the dialog becomes 571 by 349
  // pixels.
  units_ = DialogUnits::FromFont(
      fm.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"), fm.height());
  setFixedSize(units_.X(kDialogWidth), units_.Y(kDialogHeight));
  BuildControls();
}

// Destroying a std::thread that is still joinable ends the program. After a completed removal
// OnCompletion has already joined it.
CComponentDlg::~CComponentDlg() {
  if (worker_.joinable()) worker_.join();
}

void CComponentDlg::BuildControls() {
  for (const ControlTemplate& t : kDialogControls) {
    QWidget* w = nullptr;
    switch (t.kind) {
      case ControlKind::Picture: {
        auto* label = new QLabel(this);
        label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        w = label;
        break;
      }
      case ControlKind::SunkenStatic:
      case ControlKind::Static: {
        auto* label = new QLabel(this);
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        if (t.kind == ControlKind::SunkenStatic) {
          label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
          label->setMargin(2);
        }
        w = label;
        break;
      }
      case ControlKind::List: {
        auto* list = new QListWidget(this);
        list->setSelectionMode(QAbstractItemView::MultiSelection);
        // Rows must stay in load order, because row k stands for slot k + 1 of the worker's input.
        list->setSortingEnabled(false);
        list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        w = list;
        break;
      }
      case ControlKind::GroupBox: w = new QGroupBox(this); break;
      case ControlKind::Radio: w = new QRadioButton(this); break;
      case ControlKind::Line: {
        auto* line = new QFrame(this);
        line->setFrameStyle(QFrame::HLine | QFrame::Sunken);
        w = line;
        break;
      }
      case ControlKind::Button: {
        auto* button = new QPushButton(this);
        // Keeps the Enter key from pressing Remove or Cancel by way of the dialog's automatic
        // default button.
        button->setAutoDefault(false);
        w = button;
        break;
      }
    }
    w->setObjectName(t.name);
    // Control finds widgets by this property, so it has to be set before the first lookup below.
    w->setProperty("controlId", t.id);
    // With a font height of 11 or less, one vertical unit rounds to a single pixel, too thin for a
    // sunken line, so lines get at least 2.
    int height = std::max(units_.Y(t.height), t.kind == ControlKind::Line ? 2 : 1);
    w->setGeometry(units_.X(t.x), units_.Y(t.y), units_.X(t.width), height);
  }
  // Radio buttons lie over the group box's frame.
  Control(kIdExecutablesAndData)->raise();
  Control(kIdExecutablesOnly)->raise();
  auto* picture = static_cast<QLabel*>(Control(kIdPicture));
  picture->setPixmap(ProductPicture(picture->size() - QSize(4, 4), font()));
  picture->setAlignment(Qt::AlignCenter);

  connect(List(), &QListWidget::itemSelectionChanged, this, [this] { OnSelectionChange(); });
  // The remove type depends on the focus entry as well as on the selection, so a move of the
  // current row alone must also refresh the controls.
  connect(List(), &QListWidget::currentRowChanged, this, [this] { OnSelectionChange(); });
  connect(static_cast<QPushButton*>(Control(kIdRemove)), &QPushButton::clicked, this,
          [this] { OnRemove(); });
  connect(static_cast<QPushButton*>(Control(kIdCancel)), &QPushButton::clicked, this,
          [this] { reject(); });
}

// Gives null for an unknown id and for -1, which marks template entries without an id. Callers
// here use the result unchecked, so an id they pass must be in the template table.
QWidget* CComponentDlg::Control(int id) const {
  for (QWidget* w : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    if (w->property("controlId").toInt() == id && id != -1) return w;
  return nullptr;
}

QListWidget* CComponentDlg::List() const {
  return static_cast<QListWidget*>(Control(kIdList));
}

// Fills the list with its signals blocked, so OnSelectionChange doesn't run on a half-built list,
// and then sets the enabled state itself.
bool CComponentDlg::Open() {
  languageBase_ = LanguageBase();
  if (!list_.Load(languageBase_)) {
    if (messages_)
      messages_->ShowMessage(ComponentList::OpenFailureText(), kRegistryFailureCaption,
                             MessageIcon::Stop);
    setResult(kNoComponentsKey);
    return false;
  }
  static_cast<QRadioButton*>(Control(kIdExecutablesOnly))->setChecked(executablesOnlyFlag_);
  static_cast<QRadioButton*>(Control(kIdExecutablesAndData))->setChecked(dataFlag_);

  setWindowTitle(q(LoadText(languageBase_, kTextTitle)));
  for (const ControlTemplate& t : kDialogControls) {
    if (!t.text) continue;
    QString text = q(LoadText(languageBase_ + t.text));
    QWidget* w = Control(t.id);
    if (auto* label = qobject_cast<QLabel*>(w)) label->setText(text);
    if (auto* box = qobject_cast<QGroupBox*>(w)) box->setTitle(text);
    if (auto* button = qobject_cast<QAbstractButton*>(w)) button->setText(text);
  }

  QListWidget* list = List();
  list->blockSignals(true);
  list->clear();
  for (const std::string& name : list_.Names()) {
    auto* item = new QListWidgetItem(q(name), list);
    item->setData(Qt::UserRole, kComponentIcon);  // attached, not drawn
  }
  list->clearSelection();
  for (int row : list_.InitialSelection()) {
    list->item(row)->setSelected(true);
    // NoUpdate moves the focus without touching the selection just made.
    list->setCurrentRow(row, QItemSelectionModel::NoUpdate);
  }
  list->blockSignals(false);

  for (int id : {kIdExecutablesAndData, kIdExecutablesOnly, kIdRemoveType, kIdRemove})
    Control(id)->setEnabled(false);
  // A single entry is preselected, but its signals were blocked, so the rule is applied by hand.
  // With more entries the controls stay disabled until the user selects something.
  if (list->count() == 1) OnSelectionChange();
  return true;
}

int CComponentDlg::Run() {
  if (!Open()) return kNoComponentsKey;
  return exec();
}

// Qt gives the selected indexes in no fixed order; the worker and the selection rule get them
// ascending.
std::vector<int> CComponentDlg::SelectedRows() const {
  std::vector<int> rows;
  for (const QModelIndex& index : List()->selectionModel()->selectedIndexes())
    rows.push_back(index.row());
  std::sort(rows.begin(), rows.end());
  return rows;
}

void CComponentDlg::OnSelectionChange() {
  // The worker's DeleteEntry calls change the selection and the current row. Without this test
  // those signals could enable Remove again in the middle of a removal.
  if (busy_) return;
  ComponentList::Enables e = list_.OnSelectionChange(SelectedRows(), List()->currentRow());
  Control(kIdRemove)->setEnabled(e.remove);
  for (int id : {kIdRemoveType, kIdExecutablesAndData, kIdExecutablesOnly})
    Control(id)->setEnabled(e.removeType);
}

void CComponentDlg::OnRemove() {
  // Assigning to a std::thread that is still joinable ends the program, so a second start is
  // refused until the first has been joined.
  if (busy_ || worker_.joinable()) return;
  dataFlag_ = static_cast<QRadioButton*>(Control(kIdExecutablesAndData))->isChecked();
  executablesOnlyFlag_ = static_cast<QRadioButton*>(Control(kIdExecutablesOnly))->isChecked();
  for (int id : {kIdRemove, kIdCancel, kIdList, kIdExecutablesAndData, kIdExecutablesOnly,
                 kIdRemoveType})
    Control(id)->setEnabled(false);
  busy_ = true;
  setCursor(Qt::WaitCursor);
  // Filled before the thread starts and not written by the dialog while it runs, so the worker can
  // read it without a lock.
  input_ = list_.MakeWorkerInput(dataFlag_, languageBase_);
  worker_ = std::thread([this] {
    WorkerBridge bridge(this);
    RemovalWorker(bridge, input_, ctx_);
    // Posted, not sent: the worker ends without waiting for the dialog.
    QMetaObject::invokeMethod(this, [this] { OnCompletion(); }, Qt::QueuedConnection);
  });
}

void CComponentDlg::OnCompletion() {
  // The worker posts this call as its last act, so the join waits briefly at most.
  if (worker_.joinable()) worker_.join();
  const std::string title = LoadText(languageBase_, kTextTitle);
  // Puts the normal title back, as the worker may have replaced it through SetTitle.
  setWindowTitle(q(title));
  busy_ = false;
  unsetCursor();
  if (messages_) messages_->ShowMessage(input_.completionMessage, title, MessageIcon::Information);
  done(kCompleted);
}

// Ends with kCancelled (2). The base class would give 0, which is kCompleted here.
void CComponentDlg::reject() {
  if (busy_) return;  // the removal can't be cancelled
  done(kCancelled);
}

// When idle, the base class turns closing into reject, so the window's close button gives the same
// result as Cancel.
void CComponentDlg::closeEvent(QCloseEvent* event) {
  if (busy_) {
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

}  // namespace pkgremove
