/* DllInstall of opcproxy.dll: the installers' registration, which leaves other marshallers alone.
 *
 *   regsvr32 /n /i:i opcproxy.dll     registers every OPC interface that has no marshaller on this
 *                                     machine yet, and records which ones it registered
 *   regsvr32 /u /n /i:u opcproxy.dll  removes exactly what it recorded, and the proxy's class entry
 *                                     when no interface refers to it any more
 *
 * A machine that already has the OPC Foundation's proxies keeps them: their interfaces are marshalled
 * by their DLLs, ours by this one. The interfaces are the ones the widl tables of this DLL marshal
 * (aProxyFileList), so the IDL stays the one list of them. DllRegisterServer still registers every
 * interface unconditionally (the developers' test prefix uses it).
 *
 * The record is HKLM\Software\Tolman\OPC Proxy: one value per interface ID registered here (its data
 * says which keys were made here), and "Class" when the proxy's class entry was made here. Both run in
 * the caller's thread; no state is kept between calls. */
#include <windows.h>
#include <objbase.h>
#include <rpcproxy.h>
#include <stdio.h>
#include <wchar.h>

/* The proxy's own class; not the first interface's IID (MIDL's default), which another vendor's proxy
 * of the same interfaces may already have registered for its own DLL. Not const: rpcproxy.h declares
 * it so in dlldata.c (PROXY_CLSID). */
CLSID CLSID_OpcProxyStub = {0x7c1e5a42, 0x93d0, 0x4b6e, {0x8f, 0x15, 0x2a, 0x6d, 0x0c, 0x91, 0xe4, 0x37}};

extern const ProxyFileInfo *aProxyFileList[];

#define RECORD_KEY L"Software\\Tolman\\OPC Proxy"
#define COMPANY_KEY L"Software\\Tolman"
/* Bits of an interface's record: which keys this DLL made (and so may remove). */
#define MADE_INTERFACE_KEY 1u
#define MADE_NUM_METHODS 2u

static void GuidText(const GUID *guid, wchar_t text[40]) {
  swprintf(text, 40, L"{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", (unsigned long)guid->Data1,
           guid->Data2, guid->Data3, guid->Data4[0], guid->Data4[1], guid->Data4[2], guid->Data4[3],
           guid->Data4[4], guid->Data4[5], guid->Data4[6], guid->Data4[7]);
}

static BOOL KeyExists(const wchar_t *path) {
  HKEY key = NULL;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return FALSE;
  RegCloseKey(key);
  return TRUE;
}

/* The default value of HKCR\path; empty text when there is none. */
static void ReadDefault(const wchar_t *path, wchar_t *text, DWORD chars) {
  DWORD size = chars * sizeof(wchar_t);
  text[0] = 0;
  if (RegGetValueW(HKEY_CLASSES_ROOT, path, NULL, RRF_RT_REG_SZ, NULL, text, &size) != ERROR_SUCCESS) text[0] = 0;
}

static LONG WriteDefault(const wchar_t *path, const wchar_t *name, const wchar_t *value) {
  HKEY key = NULL;
  LONG result = RegCreateKeyExW(HKEY_CLASSES_ROOT, path, 0, NULL, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, NULL,
                                &key, NULL);
  if (result != ERROR_SUCCESS) return result;
  result = RegSetValueExW(key, name, 0, REG_SZ, (const BYTE *)value, (DWORD)((wcslen(value) + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  return result;
}

static HKEY OpenRecord(BOOL create) {
  HKEY key = NULL;
  LONG result = create ? RegCreateKeyExW(HKEY_LOCAL_MACHINE, RECORD_KEY, 0, NULL, REG_OPTION_NON_VOLATILE,
                                         KEY_READ | KEY_WRITE, NULL, &key, NULL)
                       : RegOpenKeyExW(HKEY_LOCAL_MACHINE, RECORD_KEY, 0, KEY_READ | KEY_WRITE, &key);
  return result == ERROR_SUCCESS ? key : NULL;
}

static BOOL ModulePath(wchar_t *path, DWORD chars) {
  HMODULE self = NULL;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          (LPCWSTR)(void *)&CLSID_OpcProxyStub, &self))
    return FALSE;
  const DWORD length = GetModuleFileNameW(self, path, chars);
  return length > 0 && length < chars;
}

/* Removes HKLM\path when it holds neither keys nor values (another product of ours may use it). */
static void DeleteIfEmpty(const wchar_t *path) {
  HKEY key = NULL;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return;
  DWORD subkeys = 1, values = 1;
  const LONG result = RegQueryInfoKeyW(key, NULL, NULL, NULL, &subkeys, NULL, NULL, &values, NULL, NULL, NULL, NULL);
  RegCloseKey(key);
  if (result == ERROR_SUCCESS && subkeys == 0 && values == 0) RegDeleteKeyW(HKEY_LOCAL_MACHINE, path);
}

/* Whether any HKCR\Interface\{...}\ProxyStubClsid32 names this proxy's class. */
static BOOL ClassIsReferenced(const wchar_t *clsidText) {
  HKEY interfaces = NULL;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, L"Interface", 0, KEY_READ, &interfaces) != ERROR_SUCCESS) return FALSE;
  BOOL referenced = FALSE;
  wchar_t name[256];
  for (DWORD index = 0; !referenced; ++index) {
    DWORD chars = 256;
    const LONG result = RegEnumKeyExW(interfaces, index, name, &chars, NULL, NULL, NULL, NULL);
    if (result == ERROR_MORE_DATA) continue; /* not an interface ID */
    if (result != ERROR_SUCCESS) break;
    wchar_t path[320], target[64];
    swprintf(path, 320, L"Interface\\%ls\\ProxyStubClsid32", name);
    ReadDefault(path, target, 64);
    referenced = _wcsicmp(target, clsidText) == 0;
  }
  RegCloseKey(interfaces);
  return referenced;
}

static HRESULT InstallMissing(void) {
  wchar_t clsidText[40], dllPath[MAX_PATH * 2];
  GuidText(&CLSID_OpcProxyStub, clsidText);
  if (!ModulePath(dllPath, MAX_PATH * 2)) return HRESULT_FROM_WIN32(GetLastError());
  HKEY record = OpenRecord(TRUE);
  if (!record) return E_ACCESSDENIED;

  LONG failed = ERROR_SUCCESS;
  BOOL anyOurs = FALSE;
  for (const ProxyFileInfo **file = aProxyFileList; *file && failed == ERROR_SUCCESS; ++file) {
    for (unsigned short i = 0; i < (*file)->TableSize && failed == ERROR_SUCCESS; ++i) {
      const CInterfaceStubHeader *stub = &(*file)->pStubVtblList[i]->header;
      wchar_t iidText[40], key[96], path[128], present[64];
      GuidText(stub->piid, iidText);
      swprintf(key, 96, L"Interface\\%ls", iidText);
      swprintf(path, 128, L"%ls\\ProxyStubClsid32", key);
      ReadDefault(path, present, 64);
      if (present[0]) {
        /* Marshalled already: by another vendor's proxy (kept), or by ours from an earlier run. */
        anyOurs |= _wcsicmp(present, clsidText) == 0;
        continue;
      }
      DWORD made = KeyExists(key) ? 0 : MADE_INTERFACE_KEY;
      swprintf(path, 128, L"%ls\\NumMethods", key);
      if (!KeyExists(path)) made |= MADE_NUM_METHODS;
      /* Recorded before the keys are written, so a failure half-way is still undone by "u". */
      failed = RegSetValueExW(record, iidText, 0, REG_DWORD, (const BYTE *)&made, sizeof made);
      if (failed != ERROR_SUCCESS) break;
      wchar_t methods[16];
      swprintf(methods, 16, L"%lu", (unsigned long)stub->DispatchTableCount);
      wchar_t name[128];
      swprintf(name, 128, L"%hs", (*file)->pNamesArray[i]);
      if (made & MADE_INTERFACE_KEY) failed = WriteDefault(key, NULL, name);
      if (failed == ERROR_SUCCESS && (made & MADE_NUM_METHODS)) failed = WriteDefault(path, NULL, methods);
      swprintf(path, 128, L"%ls\\ProxyStubClsid32", key);
      if (failed == ERROR_SUCCESS) failed = WriteDefault(path, NULL, clsidText);
      anyOurs = TRUE;
    }
  }

  wchar_t classKey[64], serverKey[96];
  swprintf(classKey, 64, L"CLSID\\%ls", clsidText);
  swprintf(serverKey, 96, L"%ls\\InprocServer32", classKey);
  if (failed == ERROR_SUCCESS && anyOurs && !KeyExists(classKey)) {
    const DWORD one = 1;
    failed = RegSetValueExW(record, L"Class", 0, REG_DWORD, (const BYTE *)&one, sizeof one);
    if (failed == ERROR_SUCCESS) failed = WriteDefault(classKey, NULL, L"PSFactoryBuffer");
    if (failed == ERROR_SUCCESS) failed = WriteDefault(serverKey, NULL, dllPath);
    if (failed == ERROR_SUCCESS) failed = WriteDefault(serverKey, L"ThreadingModel", L"Both");
  }
  RegCloseKey(record);
  return failed == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(failed);
}

static HRESULT UninstallRecorded(void) {
  wchar_t clsidText[40];
  GuidText(&CLSID_OpcProxyStub, clsidText);
  HKEY record = OpenRecord(FALSE);
  if (!record) return S_OK; /* nothing was registered here */

  /* Values are deleted while enumerating: always look at the first one left. */
  LONG failed = ERROR_SUCCESS;
  for (;;) {
    wchar_t iidText[64];
    DWORD chars = 64, type = 0, made = 0, size = sizeof made;
    if (RegEnumValueW(record, 0, iidText, &chars, NULL, &type, (BYTE *)&made, &size) != ERROR_SUCCESS) break;
    if (wcscmp(iidText, L"Class") == 0) {
      /* Kept for last (below); enumerate past it. */
      chars = 64;
      size = sizeof made;
      if (RegEnumValueW(record, 1, iidText, &chars, NULL, &type, (BYTE *)&made, &size) != ERROR_SUCCESS) break;
    }
    wchar_t key[96], path[128], present[64];
    swprintf(key, 96, L"Interface\\%ls", iidText);
    swprintf(path, 128, L"%ls\\ProxyStubClsid32", key);
    ReadDefault(path, present, 64);
    /* Another marshaller registered since then owns the interface now: leave its entries. */
    if (_wcsicmp(present, clsidText) == 0) {
      LONG result = (made & MADE_INTERFACE_KEY) ? RegDeleteTreeW(HKEY_CLASSES_ROOT, key)
                                                : RegDeleteKeyW(HKEY_CLASSES_ROOT, path);
      if (result == ERROR_SUCCESS && !(made & MADE_INTERFACE_KEY) && (made & MADE_NUM_METHODS)) {
        swprintf(path, 128, L"%ls\\NumMethods", key);
        result = RegDeleteKeyW(HKEY_CLASSES_ROOT, path);
      }
      if (result != ERROR_SUCCESS && result != ERROR_FILE_NOT_FOUND && failed == ERROR_SUCCESS) failed = result;
    }
    if (RegDeleteValueW(record, iidText) != ERROR_SUCCESS) {
      failed = failed == ERROR_SUCCESS ? ERROR_ACCESS_DENIED : failed;
      break;
    }
  }

  DWORD madeClass = 0, size = sizeof madeClass;
  if (RegGetValueW(record, NULL, L"Class", RRF_RT_REG_DWORD, NULL, &madeClass, &size) == ERROR_SUCCESS) {
    if (!ClassIsReferenced(clsidText)) {
      wchar_t classKey[64];
      swprintf(classKey, 64, L"CLSID\\%ls", clsidText);
      LONG result = RegDeleteTreeW(HKEY_CLASSES_ROOT, classKey);
      if (result != ERROR_SUCCESS && result != ERROR_FILE_NOT_FOUND && failed == ERROR_SUCCESS) failed = result;
    }
    /* A class still referenced (by a full registration of this DLL made since) stays, unrecorded. */
    RegDeleteValueW(record, L"Class");
  }
  RegCloseKey(record);
  if (failed == ERROR_SUCCESS) {
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, RECORD_KEY);
    DeleteIfEmpty(COMPANY_KEY);
  }
  return failed == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(failed);
}

/* The command line must be empty or agree with the direction: "i" to install, "u" to uninstall. */
HRESULT WINAPI DllInstall(BOOL install, LPCWSTR commandLine) {
  if (commandLine && commandLine[0]) {
    const wchar_t *expected = install ? L"i" : L"u";
    if (_wcsicmp(commandLine, expected) != 0) return E_INVALIDARG;
  }
  return install ? InstallMissing() : UninstallRecorded();
}
