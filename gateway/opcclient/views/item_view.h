// CKItemView: the item list. A virtual report list of the items of the selected group: item ID,
// name, data type, value, time stamp and quality, built from the records when the list paints and
// repainted on a timer (not the item ID column). Carries the item commands (new, properties,
// delete, cut, copy, paste) and their context menu.
//
// Threads: the user-interface thread. The view lock guards the array of items that the cell
// queries read; the records' live state is read through their own lock.
#pragma once

#include <mutex>
#include <vector>

#include <windows.h>
#include <commctrl.h>

#include "gateway/opcclient/views/view_context.h"
#include "platform/app/view.h"

namespace opcclient::views {

class CKItemView : public app::View {
 public:
  static constexpr UINT kRefreshTimer = 1;
  static constexpr int kColumns = 6;

  explicit CKItemView(ViewContext context);
  ~CKItemView() override = default;

  HWND list() const { return content(); }
  std::vector<CKItem*> Items() const;
  std::vector<CKItem*> SelectedItems() const;
  UINT UpdateInterval() const { return updateInterval_; }
  // The tooltip that shows the text of the cell under the mouse.
  HWND cellTip() const { return cellTip_; }

  void OnUpdate(app::View* sender, const app::UpdateHint& hint) override;

 protected:
  bool OnCreate() override;
  void OnTimer(UINT_PTR id) override;

 private:
  void Empty();
  void Fill(CKGroup* group);
  void Append(const std::vector<CKItem*>& items);
  void RepaintVisibleRows();
  void SaveSettings();
  // The mouse moved over the list: the tip takes the text of the cell now under it.
  void TrackCell(POINT point);
  static LRESULT CALLBACK ListProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                   DWORD_PTR self);
  LRESULT OnNotify(NMHDR& header);
  void OnContextMenu(LPARAM lParam);
  void MapCommands();

  bool Idle() const;
  bool Configuring() const { return context_.InConfigurationMode(); }
  CKServer* CurrentServer() const;
  CKGroup* CurrentGroup() const;
  HWND Owner() const { return GetAncestor(hwnd(), GA_ROOT); }
  void Copy();
  void Delete();

  ViewContext context_;
  ScopedImageList images_;
  HWND cellTip_ = nullptr;  // destroyed with the view
  int tipRow_ = -1, tipColumn_ = -1;
  UINT updateInterval_ = 250;
  int sortColumn_ = 0;
  int sortOrder_ = 0;
  CKGroup* group_ = nullptr;  // the group whose items are shown

  mutable std::mutex lock_;  // the view lock: guards items_; never held while the list is called
  std::vector<CKItem*> items_;
};

}  // namespace opcclient::views
