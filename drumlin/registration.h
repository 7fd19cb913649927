// The registry entries that make the host executable an OPC DA 2.0 server: the ProgID, the AppID,
// the CLSID with its LocalServer32 and the OPC DA 2.0 component category.
#pragma once

#include <string>

#include <windows.h>

namespace Du_REZ {

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case.
std::wstring GuidText(const GUID& guid);

// A ProgID the registration accepts: 1 to 39 letters, digits, periods and underscores, not
// starting with a digit. Anything else (a backslash above all) would let the ProgID name other
// keys of HKEY_CLASSES_ROOT, which unregistering would then delete.
bool IsValidProgID(const std::string& progId);

// Writes every entry for `exePath`; 0, or -1 with the Win32 error as the last error (what was
// written is removed again).
int RegisterServerEntries(const std::string& progId, const CLSID& clsid, const std::wstring& exePath,
                          const std::string& vendor);
// Removes the entries; 0 when the ProgID, its CLSID key, the AppID key and the CLSID key were all
// deleted, else -1 with the error of the first that was not as the last error.
int UnregisterServerEntries(const std::string& progId, const CLSID& clsid);

}  // namespace Du_REZ
