// A tiny program for the framework's tests: a document, two views side by side in a splitter, a
// frame with a menu, a tool-bar button, four status panes and keys, made through the
// single-document template of an application. Every target records the commands it runs and the
// hints it gets, and maps the commands a test gives it.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <windows.h>

#include "platform/app/application.h"
#include "platform/app/splitter.h"
#include "platform/app/view.h"

namespace app::testing {

constexpr UINT kCommandDelete = 32775;
constexpr UINT kCommandAlwaysOnTop = 32843;
constexpr UINT kCommandRun = 182;
constexpr UINT kCommandNewConnection = 32771;
constexpr UINT kViewMenu = 1;  // position of the "view" submenu

// What ran where, in order: "frame:32775", "left:hint 1022".
using Trace = std::vector<std::string>;

// Lets a test map commands on a target from outside.
class ProgrammableTarget {
 public:
  virtual ~ProgrammableTarget() = default;
  virtual void Map(UINT id, std::function<void(CommandUi&)> update = {}) = 0;
};

class TestDocument : public Document, public ProgrammableTarget {
 public:
  explicit TestDocument(Trace& trace) : trace_(trace) {}
  void Map(UINT id, std::function<void(CommandUi&)> update = {}) override {
    OnCommand(id, [this, id] { trace_.push_back("document:" + std::to_string(id)); }, std::move(update));
  }
  bool OnOpenDocument(const std::wstring& path) override;
  std::vector<std::wstring> opened;
  bool failOpen = false;

 private:
  Trace& trace_;
};

class TestView : public View, public ProgrammableTarget {
 public:
  TestView(std::string name, Trace& trace) : name_(std::move(name)), trace_(trace) {}
  void Map(UINT id, std::function<void(CommandUi&)> update = {}) override {
    OnCommand(id, [this, id] { trace_.push_back(name_ + ":" + std::to_string(id)); }, std::move(update));
  }
  void OnInitialUpdate() override { ++initialUpdates; }
  void OnUpdate(View* sender, const UpdateHint& hint) override;
  void OnTimer(UINT_PTR id) override { timerIds.push_back(id); }
  using Window::StartTimer;
  using Window::StopTimer;

  int initialUpdates = 0;
  std::vector<UINT_PTR> timerIds;
  // Each hint as "code" plus "/record" with the record's name when it carries a TestRecord*.
  std::vector<std::string> hints;
  std::vector<View*> hintSenders;

 protected:
  bool OnCreate() override;

 private:
  std::string name_;
  Trace& trace_;
};

// A record as a model would pass it with a hint.
struct TestRecord {
  std::string name;
};

class TestFrame : public FrameWindow, public ProgrammableTarget {
 public:
  explicit TestFrame(Trace& trace) : trace_(trace) {}
  bool Build(TestDocument& document);
  void Map(UINT id, std::function<void(CommandUi&)> update = {}) override {
    OnCommand(id, [this, id] { trace_.push_back("frame:" + std::to_string(id)); }, std::move(update));
  }
  using Window::OnUserMessage;

  TestView* left = nullptr;
  TestView* right = nullptr;
  HWND runButton = nullptr;
  std::unique_ptr<Splitter> splitter;

 private:
  Trace& trace_;
  std::unique_ptr<TestView> left_, right_;
};

class TestApplication : public Application, public ProgrammableTarget {
 public:
  explicit TestApplication(Trace& trace) : trace_(trace) {}
  void Map(UINT id, std::function<void(CommandUi&)> update = {}) override {
    OnCommand(id, [this, id] { trace_.push_back("application:" + std::to_string(id)); }, std::move(update));
  }

 private:
  Trace& trace_;
};

// The program: application, template, document and frame, made as a program's start makes them.
class TestProgram {
 public:
  TestProgram();
  TestApplication app{trace};
  Trace trace;
  TestDocument* document() const;
  TestFrame* frame() const;

  // Runs the message loop as Application::Run does (keys first, idle work when empty) until
  // `done()` or the deadline.
  bool RunUntil(const std::function<bool()>& done, DWORD deadlineMs = 10000);
};

}  // namespace app::testing
