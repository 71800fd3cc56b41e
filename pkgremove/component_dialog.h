// component_dialog.h - CComponentDlg, the dialog of the dialog route, on Qt
// Widgets: the component list, the remove type, Remove and Cancel, and the
// worker thread that removes the selection and reports back through queued
// calls.
//
// The decisions live in ComponentList; this class shows its state and
// forwards the user's actions. While the worker runs (busy), every control
// is disabled, the cursor over the dialog is the wait cursor, and the
// dialog can't be closed.
#pragma once

#include <QDialog>
#include <atomic>
#include <thread>

#include "component_list.h"
#include "dialog_template.h"
#include "qt_messages.h"

class QListWidget;

namespace pkgremove {

class CComponentDlg : public QDialog {
 public:
  // Results of the dialog.
  static constexpr int kCompleted = 0;   // the removal ran
  static constexpr int kCancelled = kIdCancel;
  static constexpr int kNoComponentsKey = -1;

  CComponentDlg(const RemovalContext& ctx, MessageSink* messages, QWidget* parent = nullptr);
  ~CComponentDlg() override;

  // Fills the dialog as it opens. False when the Components key can't be
  // opened: the registry message has been shown and the result is -1.
  bool Open();
  // Open, then run modally; the result.
  int Run();

  bool Busy() const { return busy_; }
  QWidget* Control(int id) const;
  QListWidget* List() const;
  const DialogUnits& Units() const { return units_; }
  int LanguageBaseInUse() const { return languageBase_; }

  void reject() override;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  class WorkerBridge;

  void BuildControls();
  void OnSelectionChange();
  void OnRemove();
  void OnCompletion();
  std::vector<int> SelectedRows() const;

  RemovalContext ctx_;
  MessageSink* messages_;
  ComponentList list_;
  DialogUnits units_{};
  int languageBase_ = kEnglishBase;
  bool dataFlag_ = false;
  bool executablesOnlyFlag_ = true;
  std::atomic<bool> busy_{false};
  WorkerInput input_;
  std::thread worker_;
};

}  // namespace pkgremove
