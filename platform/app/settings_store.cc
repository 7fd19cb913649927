/*
 * Implements one settings interface twice: on the current user's registry and on the profile
 * functions of Windows with a file. Both turn section, name and text from UTF-8 into UTF-16 on the
 * way in and back on the way out, and give the caller's default when a value is missing. The
 * registry store opens its key anew in each call, so the root path is the only thing it holds.
 * Callers get either one through the factory functions at the end.
 */
#include "platform/app/settings_store.h"

#include <windows.h>

#include "platform/text/text_convert.h"
#include "platform/win/replace_file.h"
#include "platform/win/scoped_handle.h"

namespace app {
namespace {

using text::ToNarrow;
using text::ToWide;

class RegistrySettings : public SettingsStore {
 public:
  RegistrySettings(std::string_view company, std::string_view application)
      : root_(L"Software\\" + ToWide(company) + L"\\" + ToWide(application)) {}

  int GetInt(std::string_view section, std::string_view name, int defaultValue) const override {
    DWORD value = 0, size = sizeof(value), type = 0;
    win::ScopedRegistryKey key = Open(section, KEY_READ);
    // A value of another type, or one longer than the four bytes offered, gives the default as a
    // missing one does.
    if (!key || RegQueryValueExW(key.get(), ToWide(name).c_str(), nullptr, &type,
                                 reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
        type != REG_DWORD)
      return defaultValue;
    return static_cast<int>(value);
  }
  bool SetInt(std::string_view section, std::string_view name, int value) override {
    win::ScopedRegistryKey key = Create(section);
    // Negative numbers keep their bits: -1 is stored as 0xFFFFFFFF, and the cast in GetInt turns
    // it back into -1.
    const DWORD raw = static_cast<DWORD>(value);
    return key && RegSetValueExW(key.get(), ToWide(name).c_str(), 0, REG_DWORD,
                                 reinterpret_cast<const BYTE*>(&raw), sizeof(raw)) == ERROR_SUCCESS;
  }
  std::string GetString(std::string_view section, std::string_view name,
                        std::string_view defaultValue) const override {
    win::ScopedRegistryKey key = Open(section, KEY_READ);
    const std::wstring valueName = ToWide(name);
    DWORD type = 0, size = 0;
    if (!key || RegQueryValueExW(key.get(), valueName.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        type != REG_SZ)
      return std::string(defaultValue);
    // One character more than the stored size, because a REG_SZ need not end in a null. "abc"
    // stored with its null has 8 bytes, so the buffer gets 5 characters.
    std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
    size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    if (RegQueryValueExW(key.get(), valueName.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(value.data()),
                         &size) != ERROR_SUCCESS)
      return std::string(defaultValue);
    // The second query has set `size` to the bytes copied. Cutting at the first null drops the
    // terminator: 8 bytes are 4 characters, of which 3 stay.
    value.resize(wcsnlen(value.c_str(), size / sizeof(wchar_t)));
    return ToNarrow(value);
  }
  bool SetString(std::string_view section, std::string_view name, std::string_view value) override {
    win::ScopedRegistryKey key = Create(section);
    const std::wstring wide = ToWide(value);
    // The size counts bytes and includes the terminating null: "abc" gives (3 + 1) * 2 = 8.
    return key && RegSetValueExW(key.get(), ToWide(name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(wide.c_str()),
                                 static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
  }

 private:
  // Reading goes through here and never creates a key; a section not yet written gives an empty
  // handle and so the default.
  win::ScopedRegistryKey Open(std::string_view section, REGSAM access) const {
    win::ScopedRegistryKey key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, SectionPath(section).c_str(), 0, access, key.put()) != ERROR_SUCCESS)
      key.reset();
    return key;
  }
  win::ScopedRegistryKey Create(std::string_view section) const {
    win::ScopedRegistryKey key;
    // Opens the key if it exists and otherwise makes it with its missing parents, so the first
    // write to a section needs no preparation.
    if (RegCreateKeyExW(HKEY_CURRENT_USER, SectionPath(section).c_str(), 0, nullptr, 0, KEY_READ | KEY_WRITE,
                        nullptr, key.put(), nullptr) != ERROR_SUCCESS)
      key.reset();
    return key;
  }
  std::wstring SectionPath(std::string_view section) const { return root_ + L"\\" + ToWide(section); }

  const std::wstring root_;
};

class IniSettings : public SettingsStore {
 public:
  explicit IniSettings(std::wstring path) : path_(std::move(path)) {}

  int GetInt(std::string_view section, std::string_view name, int defaultValue) const override {
    return static_cast<int>(GetPrivateProfileIntW(ToWide(section).c_str(), ToWide(name).c_str(), defaultValue,
                                                  path_.c_str()));
  }
  bool SetInt(std::string_view section, std::string_view name, int value) override {
    // Numbers are kept as decimal text; going through SetString also gives a new file its UTF-16
    // mark.
    return SetString(section, name, std::to_string(value));
  }
  std::string GetString(std::string_view section, std::string_view name,
                        std::string_view defaultValue) const override {
    std::wstring buffer(4096, L'\0');
    const DWORD length = GetPrivateProfileStringW(ToWide(section).c_str(), ToWide(name).c_str(),
                                                  ToWide(defaultValue).c_str(), buffer.data(),
                                                  static_cast<DWORD>(buffer.size()), path_.c_str());
    // The function returns the characters copied without the null, so this leaves just the text.
    buffer.resize(length);
    return ToNarrow(buffer);
  }
  bool SetString(std::string_view section, std::string_view name, std::string_view value) override {
    // The profile functions write a new file in the ANSI code page, which cannot hold every text;
    // a file that starts as UTF-16 stays UTF-16.
    if (GetFileAttributesW(path_.c_str()) == INVALID_FILE_ATTRIBUTES) {
      static const char kUtf16Mark[] = "\xFF\xFE";
      // If the mark cannot be written the call fails here, before the profile functions could
      // create the file themselves.
      if (!win::WriteFileReplacing(path_, std::string_view(kUtf16Mark, 2))) return false;
    }
    return WritePrivateProfileStringW(ToWide(section).c_str(), ToWide(name).c_str(), ToWide(value).c_str(),
                                      path_.c_str()) != 0;
  }

 private:
  const std::wstring path_;
};

}  // namespace

std::unique_ptr<SettingsStore> MakeRegistrySettings(std::string_view company, std::string_view application) {
  return std::make_unique<RegistrySettings>(company, application);
}

std::unique_ptr<SettingsStore> MakeIniSettings(const std::wstring& path) {
  return std::make_unique<IniSettings>(path);
}

}  // namespace app
