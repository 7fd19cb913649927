#include "tools/serverlist/class_registry.h"

#include <objbase.h>

#include <algorithm>

namespace serverlist {
namespace {

// Closes a registry key when it goes out of scope.
class RegistryKey {
 public:
  RegistryKey() = default;
  ~RegistryKey() {
    if (key_) RegCloseKey(key_);
  }
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;

  bool Open(HKEY parent, const std::wstring& path) {
    return RegOpenKeyExW(parent, path.c_str(), 0, KEY_READ, &key_) == ERROR_SUCCESS;
  }
  HKEY get() const { return key_; }

  // The names of the direct subkeys.
  std::vector<std::wstring> SubkeyNames() const {
    std::vector<std::wstring> names;
    wchar_t name[256];  // registry key names are at most 255 characters
    for (DWORD index = 0;; ++index) {
      DWORD length = static_cast<DWORD>(std::size(name));
      const LSTATUS status = RegEnumKeyExW(key_, index, name, &length, nullptr, nullptr, nullptr, nullptr);
      if (status == ERROR_MORE_DATA) continue;  // not a key name we could mean; skip it
      if (status != ERROR_SUCCESS) break;
      names.emplace_back(name, length);
    }
    return names;
  }

 private:
  HKEY key_ = nullptr;
};

// The default (unnamed) string value of HKCR\<path>; nullopt when the key is missing, an empty
// text when the key has no default value.
std::optional<std::wstring> DefaultValue(const std::wstring& path) {
  RegistryKey key;
  if (!key.Open(HKEY_CLASSES_ROOT, path)) return std::nullopt;
  for (int attempt = 0; attempt < 3; ++attempt) {
    DWORD bytes = 0;
    LSTATUS status = RegGetValueW(key.get(), nullptr, nullptr, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND,
                                  nullptr, nullptr, &bytes);
    if (status == ERROR_FILE_NOT_FOUND) return std::wstring();
    if (status != ERROR_SUCCESS) return std::wstring();
    std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
    bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    status = RegGetValueW(key.get(), nullptr, nullptr, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND,
                          nullptr, value.data(), &bytes);
    if (status == ERROR_MORE_DATA) continue;  // the value grew between the two calls
    if (status != ERROR_SUCCESS) return std::wstring();
    value.resize(wcsnlen(value.c_str(), value.size()));
    return value;
  }
  return std::wstring();
}

bool Contains(const std::vector<GUID>& list, const GUID& guid) {
  return std::any_of(list.begin(), list.end(), [&](const GUID& g) { return IsEqualGUID(g, guid); });
}

// A ProgID is one key name directly under HKCR: a backslash would reach into other keys.
bool IsPlausibleProgId(const std::wstring& progId) {
  return !progId.empty() && progId.size() < 256 && progId.find(L'\\') == std::wstring::npos;
}

}  // namespace

std::wstring ClassRegistry::GuidText(const GUID& guid) {
  wchar_t text[40];
  const int length = StringFromGUID2(guid, text, static_cast<int>(std::size(text)));
  return length > 0 ? std::wstring(text, length - 1) : std::wstring();
}

std::optional<GUID> ClassRegistry::ParseGuid(const std::wstring& text) {
  if (text.size() != 38 || text.front() != L'{' || text.back() != L'}') return std::nullopt;
  GUID guid;
  // IIDFromString parses the braced form only; CLSIDFromString would also look up ProgIDs.
  if (FAILED(IIDFromString(text.c_str(), &guid))) return std::nullopt;
  return guid;
}

std::vector<CLSID> ClassRegistry::ClassesOfCategories(const CategoryFilter& implemented,
                                                      const CategoryFilter& required) {
  std::vector<CLSID> classes;
  RegistryKey root;
  if (!root.Open(HKEY_CLASSES_ROOT, L"CLSID")) return classes;
  for (const std::wstring& name : root.SubkeyNames()) {
    const std::optional<GUID> clsid = ParseGuid(name);
    if (!clsid) continue;
    if (implemented) {
      bool any = false;
      for (const GUID& category : *implemented) {
        RegistryKey key;
        if (key.Open(root.get(), name + L"\\Implemented Categories\\" + GuidText(category))) {
          any = true;
          break;
        }
      }
      if (!any) continue;
    }
    if (required) {
      RegistryKey key;
      bool satisfied = true;
      if (key.Open(root.get(), name + L"\\Required Categories")) {
        for (const std::wstring& needed : key.SubkeyNames()) {
          const std::optional<GUID> category = ParseGuid(needed);
          if (!category || !Contains(*required, *category)) {
            satisfied = false;
            break;
          }
        }
      }
      if (!satisfied) continue;
    }
    classes.push_back(*clsid);
  }
  return classes;
}

std::optional<std::wstring> ClassRegistry::ProgIdOf(const CLSID& clsid) {
  std::optional<std::wstring> progId = DefaultValue(L"CLSID\\" + GuidText(clsid) + L"\\ProgID");
  if (progId && progId->empty()) return std::nullopt;
  return progId;
}

std::optional<std::wstring> ClassRegistry::UserTypeOf(const CLSID& clsid) {
  return DefaultValue(L"CLSID\\" + GuidText(clsid));
}

std::optional<CLSID> ClassRegistry::ClassOfProgId(const std::wstring& progId) {
  if (!IsPlausibleProgId(progId)) return std::nullopt;
  if (std::optional<std::wstring> text = DefaultValue(progId + L"\\CLSID")) {
    if (std::optional<GUID> clsid = ParseGuid(*text)) return clsid;
  }
  // A version-independent ProgID may name its class only through its current version.
  const std::optional<std::wstring> current = DefaultValue(progId + L"\\CurVer");
  if (!current || !IsPlausibleProgId(*current) || *current == progId) return std::nullopt;
  if (std::optional<std::wstring> text = DefaultValue(*current + L"\\CLSID")) return ParseGuid(*text);
  return std::nullopt;
}

}  // namespace serverlist
