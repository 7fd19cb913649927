// The about box of both programs: a dialog resource whose static controls get their texts (UTF-8,
// from each program's string table) when it opens; OK and Cancel close it.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace uicommon {

struct AboutText {
  int control;
  std::string text;
};

void ShowAboutBox(HWND owner, UINT dialog, const std::vector<AboutText>& texts);

}  // namespace uicommon
