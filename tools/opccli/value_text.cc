#include "tools/opccli/value_text.h"

#include <oleauto.h>

#include <charconv>
#include <cstdio>
#include <cstring>

#include "idl/opcerror.h"
#include "platform/com/variant.h"
#include "platform/text/text_convert.h"

namespace opccli {
namespace {

// Arrays longer than this are shown cut, with the count.
constexpr long kMaxArrayElements = 64;

template <class T>
std::string Number(T value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
  return std::string(buffer, result.ptr);
}

std::string DateText(DATE date) {
  SYSTEMTIME t{};
  if (!VariantTimeToSystemTime(date, &t)) return "(bad date)";
  char buffer[32];
  std::snprintf(buffer, sizeof(buffer), "%04u-%02u-%02u %02u:%02u:%02u", t.wYear, t.wMonth, t.wDay, t.wHour,
                t.wMinute, t.wSecond);
  return buffer;
}

// Whatever OLE Automation makes of it, in the invariant locale.
std::string ConvertedText(const VARIANT& value) {
  com::Variant text;
  if (FAILED(VariantChangeTypeEx(text.get(), const_cast<VARIANT*>(&value), LOCALE_INVARIANT, 0, VT_BSTR)))
    return "(" + FormatType(value.vt) + ")";
  return text::ToNarrow(std::wstring_view(text->bstrVal, SysStringLen(text->bstrVal)));
}

std::string ArrayText(const VARIANT& value) {
  SAFEARRAY* array = value.parray;
  if (!array) return "[]";
  if (SafeArrayGetDim(array) != 1) return "(" + std::to_string(SafeArrayGetDim(array)) + "-dimensional array)";
  const VARTYPE element = static_cast<VARTYPE>(value.vt & VT_TYPEMASK);
  long lower = 0, upper = -1;
  SafeArrayGetLBound(array, 1, &lower);
  SafeArrayGetUBound(array, 1, &upper);
  std::string out = "[";
  for (long i = lower; i <= upper; ++i) {
    if (i > lower) out += ", ";
    if (i - lower >= kMaxArrayElements) {
      out += "... " + std::to_string(upper - lower + 1) + " elements";
      break;
    }
    com::Variant item;
    HRESULT hr;
    if (element == VT_VARIANT) {
      hr = SafeArrayGetElement(array, &i, item.get());
    } else {
      // The element lands in the VARIANT's value field; the VARIANT then owns it (a BSTR copy).
      hr = SafeArrayGetElement(array, &i, element == VT_DECIMAL ? static_cast<void*>(item.get())
                                                                : static_cast<void*>(&item->llVal));
      if (SUCCEEDED(hr)) item->vt = element;
    }
    out += SUCCEEDED(hr) ? FormatValue(*item.get()) : "?";
  }
  return out + "]";
}

const char* OpcResultName(HRESULT hr, const char** meaning) {
  struct Entry {
    HRESULT hr;
    const char* name;
    const char* meaning;
  };
  static const Entry entries[] = {
      {OPC_E_INVALIDHANDLE, "OPC_E_INVALIDHANDLE", "invalid handle"},
      {OPC_E_BADTYPE, "OPC_E_BADTYPE", "cannot convert to or from the item's type"},
      {OPC_E_PUBLIC, "OPC_E_PUBLIC", "not allowed on a public group"},
      {OPC_E_BADRIGHTS, "OPC_E_BADRIGHTS", "the item's access rights do not allow this"},
      {OPC_E_UNKNOWNITEMID, "OPC_E_UNKNOWNITEMID", "unknown item ID"},
      {OPC_E_INVALIDITEMID, "OPC_E_INVALIDITEMID", "invalid item ID"},
      {OPC_E_INVALIDFILTER, "OPC_E_INVALIDFILTER", "invalid filter"},
      {OPC_E_UNKNOWNPATH, "OPC_E_UNKNOWNPATH", "unknown access path"},
      {OPC_E_RANGE, "OPC_E_RANGE", "value out of range"},
      {OPC_E_DUPLICATENAME, "OPC_E_DUPLICATENAME", "duplicate name"},
      {OPC_S_UNSUPPORTEDRATE, "OPC_S_UNSUPPORTEDRATE", "the server revised the update rate"},
      {OPC_S_CLAMP, "OPC_S_CLAMP", "the value was clamped"},
      {OPC_S_INUSE, "OPC_S_INUSE", "still in use"},
      {OPC_E_INVALIDCONFIGFILE, "OPC_E_INVALIDCONFIGFILE", "invalid configuration file"},
      {OPC_E_NOTFOUND, "OPC_E_NOTFOUND", "not found"},
      {OPC_E_INVALID_PID, "OPC_E_INVALID_PID", "invalid property ID"},
      {CO_E_CLASSSTRING, "CO_E_CLASSSTRING", "unknown ProgID or class"},
      {REGDB_E_CLASSNOTREG, "REGDB_E_CLASSNOTREG", "class not registered"},
      {E_NOINTERFACE, "E_NOINTERFACE", "interface not supported"},
      {DISP_E_TYPEMISMATCH, "DISP_E_TYPEMISMATCH", "the text is not a value of the item's type"},
      {DISP_E_OVERFLOW, "DISP_E_OVERFLOW", "the value does not fit the item's type"},
      {HRESULT_FROM_WIN32(ERROR_TIMEOUT), "ERROR_TIMEOUT", "no answer in time"},
  };
  for (const Entry& e : entries) {
    if (e.hr == hr) {
      *meaning = e.meaning;
      return e.name;
    }
  }
  return nullptr;
}

bool EqualsIgnoringCase(std::string_view a, const char* b) {
  if (a.size() != std::strlen(b)) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const char c = (a[i] >= 'A' && a[i] <= 'Z') ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    if (c != b[i]) return false;
  }
  return true;
}

}  // namespace

std::string FormatValue(const VARIANT& value) {
  if (value.vt & VT_BYREF) {
    com::Variant direct;
    if (FAILED(VariantCopyInd(direct.get(), const_cast<VARIANT*>(&value)))) return "(" + FormatType(value.vt) + ")";
    return FormatValue(*direct.get());
  }
  if (value.vt & VT_ARRAY) return ArrayText(value);
  switch (value.vt) {
    case VT_EMPTY: return "(empty)";
    case VT_NULL: return "(null)";
    case VT_BOOL: return value.boolVal ? "true" : "false";
    case VT_I1: return Number(static_cast<int>(value.cVal));
    case VT_UI1: return Number(static_cast<unsigned>(value.bVal));
    case VT_I2: return Number(value.iVal);
    case VT_UI2: return Number(value.uiVal);
    case VT_I4: return Number(value.lVal);
    case VT_UI4: return Number(value.ulVal);
    case VT_INT: return Number(value.intVal);
    case VT_UINT: return Number(value.uintVal);
    case VT_I8: return Number(value.llVal);
    case VT_UI8: return Number(value.ullVal);
    case VT_R4: return Number(value.fltVal);
    case VT_R8: return Number(value.dblVal);
    case VT_DATE: return DateText(value.date);
    case VT_ERROR: return "(error " + FormatResult(value.scode) + ")";
    case VT_BSTR:
      return "\"" + text::ToNarrow(std::wstring_view(value.bstrVal ? value.bstrVal : L"", SysStringLen(value.bstrVal))) +
             "\"";
    default: return ConvertedText(value);
  }
}

std::string FormatQuality(WORD quality) {
  static const struct {
    WORD status;
    const char* text;
  } statuses[] = {
      {0x00, "bad"},
      {0x04, "bad: configuration error"},
      {0x08, "bad: not connected"},
      {0x0C, "bad: device failure"},
      {0x10, "bad: sensor failure"},
      {0x14, "bad: last known value"},
      {0x18, "bad: communication failure"},
      {0x1C, "bad: out of service"},
      {0x40, "uncertain"},
      {0x44, "uncertain: last usable value"},
      {0x50, "uncertain: sensor not accurate"},
      {0x54, "uncertain: units exceeded"},
      {0x58, "uncertain: sub-normal"},
      {0xC0, "good"},
      {0xD8, "good: local override"},
  };
  const WORD status = quality & 0xFC;
  std::string text;
  for (const auto& s : statuses) {
    if (s.status == status) text = s.text;
  }
  if (text.empty()) {
    switch (quality & 0xC0) {
      case 0x00: text = "bad"; break;
      case 0x40: text = "uncertain"; break;
      case 0xC0: text = "good"; break;
      default: text = "invalid"; break;
    }
  }
  switch (quality & 0x03) {
    case 0x01: text += ", low limit"; break;
    case 0x02: text += ", high limit"; break;
    case 0x03: text += ", constant"; break;
  }
  char code[16];
  std::snprintf(code, sizeof(code), "0x%02X", quality);
  return std::string(code) + "(" + text + ")";
}

std::string FormatTimestamp(const FILETIME& time) {
  if (time.dwLowDateTime == 0 && time.dwHighDateTime == 0) return "-";
  SYSTEMTIME t{};
  if (!FileTimeToSystemTime(&time, &t)) return "(bad time)";
  char buffer[40];
  std::snprintf(buffer, sizeof(buffer), "%04u-%02u-%02uT%02u:%02u:%02u.%03uZ", t.wYear, t.wMonth, t.wDay, t.wHour,
                t.wMinute, t.wSecond, t.wMilliseconds);
  return buffer;
}

std::string FormatResult(HRESULT hr) {
  char code[16];
  std::snprintf(code, sizeof(code), "0x%08lX", static_cast<unsigned long>(hr));
  const char* meaning = nullptr;
  if (const char* name = OpcResultName(hr, &meaning)) return std::string(code) + " (" + name + ": " + meaning + ")";
  wchar_t* message = nullptr;
  const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                          FORMAT_MESSAGE_IGNORE_INSERTS,
                                      nullptr, static_cast<DWORD>(hr), 0, reinterpret_cast<wchar_t*>(&message), 0,
                                      nullptr);
  std::string text;
  if (length && message) {
    text = text::ToNarrow(std::wstring_view(message, length));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
      text.pop_back();
  }
  LocalFree(message);
  return text.empty() ? std::string(code) : std::string(code) + " (" + text + ")";
}

std::string FormatType(VARTYPE type) {
  static const struct {
    VARTYPE type;
    const char* name;
  } names[] = {
      {VT_EMPTY, "VT_EMPTY"}, {VT_NULL, "VT_NULL"},   {VT_I2, "VT_I2"},         {VT_I4, "VT_I4"},
      {VT_R4, "VT_R4"},       {VT_R8, "VT_R8"},       {VT_CY, "VT_CY"},         {VT_DATE, "VT_DATE"},
      {VT_BSTR, "VT_BSTR"},   {VT_ERROR, "VT_ERROR"}, {VT_BOOL, "VT_BOOL"},     {VT_VARIANT, "VT_VARIANT"},
      {VT_DECIMAL, "VT_DECIMAL"}, {VT_I1, "VT_I1"},   {VT_UI1, "VT_UI1"},       {VT_UI2, "VT_UI2"},
      {VT_UI4, "VT_UI4"},     {VT_I8, "VT_I8"},       {VT_UI8, "VT_UI8"},       {VT_INT, "VT_INT"},
      {VT_UINT, "VT_UINT"},
  };
  std::string prefix;
  if (type & VT_ARRAY) prefix += "VT_ARRAY|";
  if (type & VT_BYREF) prefix += "VT_BYREF|";
  const VARTYPE base = static_cast<VARTYPE>(type & VT_TYPEMASK);
  for (const auto& n : names) {
    if (n.type == base) return prefix + n.name;
  }
  return prefix + "VT_" + std::to_string(base);
}

HRESULT ParseValue(std::string_view text, VARTYPE type, VARIANT* out) {
  if (!out) return E_POINTER;
  VariantInit(out);
  if (type & (VT_ARRAY | VT_BYREF)) return DISP_E_TYPEMISMATCH;
  if (type == VT_BOOL) {
    bool value;
    if (EqualsIgnoringCase(text, "true") || text == "1" || EqualsIgnoringCase(text, "on")) {
      value = true;
    } else if (EqualsIgnoringCase(text, "false") || text == "0" || EqualsIgnoringCase(text, "off")) {
      value = false;
    } else {
      return DISP_E_TYPEMISMATCH;
    }
    out->vt = VT_BOOL;
    out->boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  com::Variant typed = com::Variant::FromString(text::ToWide(text));
  if (!typed->bstrVal) return E_OUTOFMEMORY;
  if (type != VT_EMPTY && type != VT_BSTR) {
    const HRESULT hr = VariantChangeTypeEx(typed.get(), typed.get(), LOCALE_INVARIANT, 0, type);
    if (FAILED(hr)) return hr;
  }
  typed.detach_to(out);
  return S_OK;
}

}  // namespace opccli
