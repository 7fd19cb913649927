// Window: a window of the program's own (frame, view, splitter) whose messages reach C++: a map
// from messages to handlers, timers by number, and user messages (WM_USER + n) posted from any
// thread and handled on the window's thread. Destroying the C++ object destroys the window.
//
// Threads: the thread that created the window, except PostUserMessage.
#pragma once

#include <functional>
#include <string>
#include <unordered_map>

#include <windows.h>

namespace app {

// Sent by our windows to an owner-drawn child with the parent's WM_DRAWITEM (same parameters), so
// that the control draws itself; the child returns TRUE when it did.
constexpr UINT kReflectedDrawItem = WM_USER + 0x1c00 + WM_DRAWITEM;

class Window {
 public:
  using MessageHandler = std::function<LRESULT(WPARAM wParam, LPARAM lParam)>;

  Window() = default;
  virtual ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  HWND hwnd() const { return hwnd_; }
  // The Window object of one of our windows; null for other windows.
  static Window* FromHandle(HWND hwnd);

  // Timers by number, ticking on this window's thread into OnTimer.
  bool StartTimer(UINT_PTR id, UINT intervalMs);
  void StopTimer(UINT_PTR id);
  // Queues WM_USER + `offset` for this window's thread (callable from any thread).
  bool PostUserMessage(UINT offset, WPARAM wParam = 0, LPARAM lParam = 0) const;

  // Registers (once) a window class of ours: our window procedure with the given icon and cursor.
  static bool RegisterClass(const wchar_t* className, HICON icon = nullptr, UINT classStyle = CS_DBLCLKS,
                            HBRUSH background = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1));

 protected:
  // Makes the window of a class registered with RegisterClass.
  bool CreateWindowOfClass(const wchar_t* className, const std::wstring& title, DWORD style, DWORD exStyle,
                           int x, int y, int width, int height, HWND parent, HMENU menuOrId);
  // The message map: `handler`'s result answers `message`.
  void OnMessage(UINT message, MessageHandler handler);
  void OnUserMessage(UINT offset, MessageHandler handler) { OnMessage(WM_USER + offset, std::move(handler)); }
  virtual void OnTimer(UINT_PTR /*id*/) {}
  // Everything the map does not answer; DefWindowProc unless overridden.
  virtual LRESULT DefaultProc(UINT message, WPARAM wParam, LPARAM lParam);
  // Called once the window is destroyed (its HWND is gone).
  virtual void OnDestroyed() {}

 private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT Dispatch(UINT message, WPARAM wParam, LPARAM lParam);

  HWND hwnd_ = nullptr;
  std::unordered_map<UINT, MessageHandler> messages_;
};

}  // namespace app
