// ClassRegistry: what the machine's registry (HKEY_CLASSES_ROOT) says about COM classes: which
// classes implement which component categories, a class's ProgID and user type, and the class of
// a ProgID. Read-only; every text is UTF-16 as the registry keeps it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <windows.h>

namespace serverlist {

class ClassRegistry {
 public:
  // A category list that is not given (count -1 at the COM interface) filters nothing.
  using CategoryFilter = std::optional<std::vector<GUID>>;

  // The classes under CLSID that implement at least one of `implemented` and whose required
  // categories (if they have any) are all in `required`: the component-category rules.
  static std::vector<CLSID> ClassesOfCategories(const CategoryFilter& implemented,
                                                const CategoryFilter& required);

  // CLSID\{clsid}\ProgID; nullopt when the class or its ProgID is not registered.
  static std::optional<std::wstring> ProgIdOf(const CLSID& clsid);
  // CLSID\{clsid} default value; nullopt when the class is not registered, empty when it has none.
  static std::optional<std::wstring> UserTypeOf(const CLSID& clsid);
  // {ProgID}\CLSID, following one CurVer link for a version-independent ProgID.
  static std::optional<CLSID> ClassOfProgId(const std::wstring& progId);

  // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case, as keys are written.
  static std::wstring GuidText(const GUID& guid);
  // Parses exactly the braced GUID form; never looks anything up.
  static std::optional<GUID> ParseGuid(const std::wstring& text);
};

}  // namespace serverlist
