// CChildView: the tag list of the receiver: the tags of the group selected in the tree, one row
// per tag, with the columns "变量名称", "数值", "类型", "质量代码" and "长变量名". The list is
// virtual (owner data): it asks for the cells it shows. Every 2 s (timer 1) it repaints its
// visible rows right of column 0, so new values appear without any selection change.
//
// The cells come from the rows the store gives for the group (copies, so drawing never holds the
// store's lock); they are taken again at every selection and every refresh tick.
//
// Threads: the user-interface thread.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <string>
#include <vector>

#include "platform/app/view.h"
#include "receiver/views/receiver_document.h"

namespace views {

class CChildView : public app::View {
 public:
  static constexpr UINT_PTR kRefreshTimer = 1;
  static constexpr UINT kTagListBitmap = 148;
  static constexpr int kColumns = 5;

  explicit CChildView(IReceiverDocument& document);
  ~CChildView() override;

  void OnInitialUpdate() override;
  void OnUpdate(app::View* sender, const app::UpdateHint& hint) override;

  HWND list() const { return content(); }
  const std::string& groupName() const { return groupName_; }
  // The column widths for a client `width` pixels wide.
  static int ColumnWidth(int column, int width);

 protected:
  bool OnCreate() override;
  void OnTimer(UINT_PTR id) override;

 private:
  LRESULT OnNotify(const NMHDR& header);
  void ShowGroup(const std::string& name);
  void TakeRows();
  void RepaintValues();

  IReceiverDocument& receiver_;
  HIMAGELIST images_ = nullptr;
  bool columnsMade_ = false;
  std::string groupName_;
  bool groupFound_ = false;
  std::size_t groupIndex_ = 0;
  int groupState_ = 0;
  std::vector<tagstore::TagRow> rows_;
};

}  // namespace views
