// Loads Drumlin the way every host does and says from where: "loaded <path>" (exit 0), or the
// failure text (exit 1).
#include <cstdio>
#include <string>

#include "drumlin/host/drumlin_library.h"
#include "platform/text/text_convert.h"

int main() {
  drumlin_host::CDrumlinLibrary library;
  const char* error = nullptr;
  if (!library.Load(&error)) {
    std::printf("%s\n", error);
    return 1;
  }
  wchar_t path[MAX_PATH * 4];
  const DWORD length = GetModuleFileNameW(library.module(), path, MAX_PATH * 4);
  std::printf("loaded %s\n", text::ToNarrow(std::wstring_view(path, length)).c_str());
  return 0;
}
