/*
 * Turns VARIANTs, type words and HRESULTs into diagnostic text. FormatValue enters FormatValueAt
 * at depth 0, which resolves references, prints the common scalars itself, hands arrays to
 * ArrayText and leaves the rest to OLE Automation. ArrayText reads one element at a time into a
 * VARIANT and sends it back to FormatValueAt one level deeper, so the two call each other until
 * the nesting limit. A value that cannot be shown yields a short note in the text instead of an
 * error, often with a name from FormatType.
 */
#include "platform/opctext/variant_text.h"

#include <oleauto.h>

#include <charconv>
#include <cstdio>
#include <vector>

#include "idl/opcerror.h"
#include "platform/com/variant.h"
#include "platform/text/text_convert.h"

namespace opctext {
namespace {

// Arrays longer than this are shown cut, with the count.
constexpr uint64_t kMaxArrayElements = 64;
// VARIANTs inside arrays inside VARIANTs: deeper than this is not shown.
constexpr int kMaxNesting = 16;

// Declared ahead because ArrayText::Element calls it, while its own body creates an ArrayText.
std::string FormatValueAt(const VARIANT& value, int depth);

// std::to_chars ignores the locale and gives a floating-point number the fewest digits that read
// back to the same value of its type. A float 0.1 therefore prints as 0.1; widened to double
// first, it would print as 0.10000000149011612. The buffer is large enough for the number types
// used here, so the error code is not looked at.
template <class T>
std::string Number(T value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
  return std::string(buffer, result.ptr);
}

// A DATE counts days, with the time of day as the fraction: 1.5 prints as 1899-12-31 12:00:00. A
// number outside the range OLE Automation can convert gives the note instead.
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
  // Currency and decimal values come through here. The result goes into a separate VARIANT, so the
  // caller's value is not changed despite the const_cast. A type that has no string form is
  // answered with its name.
  com::Variant text;
  if (FAILED(VariantChangeTypeEx(text.get(), const_cast<VARIANT*>(&value), LOCALE_INVARIANT, 0, VT_BSTR)))
    return "(" + FormatType(value.vt) + ")";
  return text::ToNarrow(std::wstring_view(text->bstrVal, SysStringLen(text->bstrVal)));
}

// The size an element of `type` has in an array; 0 for types that cannot be array elements.
ULONG ElementSize(VARTYPE type) {
  // Text() compares this with the descriptor's cbElements. Records give 0 because their size
  // varies, which is why Text() exempts them from that comparison.
  switch (type) {
    case VT_I1: case VT_UI1: return 1;
    case VT_I2: case VT_UI2: case VT_BOOL: return 2;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_R4: case VT_ERROR: return 4;
    case VT_I8: case VT_UI8: case VT_R8: case VT_CY: case VT_DATE: return 8;
    case VT_BSTR: return sizeof(BSTR);
    case VT_UNKNOWN: case VT_DISPATCH: return sizeof(IUnknown*);
    case VT_DECIMAL: return sizeof(DECIMAL);
    case VT_VARIANT: return sizeof(VARIANT);
    default: return 0;
  }
}

// The array's elements as one text, dimension by dimension. The element type comes from the
// array's own descriptor where it has one: the VARIANT's word counts only for the plain types,
// whose elements hold no pointers.
class ArrayText {
 public:
  // The declared type is only a fallback for when the descriptor names none. A declared VT_I4 is
  // then accepted, but a declared VT_BSTR becomes VT_EMPTY, since reading its elements would
  // follow their bytes as pointers.
  ArrayText(SAFEARRAY* array, VARTYPE declared, int depth) : array_(array), declared_(declared), depth_(depth) {
    if (FAILED(SafeArrayGetVartype(array, &type_)) || type_ == VT_EMPTY) {
      const ULONG size = ElementSize(declared);
      const bool plain = size != 0 && declared != VT_BSTR && declared != VT_UNKNOWN && declared != VT_DISPATCH &&
                         declared != VT_VARIANT;
      type_ = plain ? declared : VT_EMPTY;
    }
  }

  std::string Text() {
    const UINT dims = SafeArrayGetDim(array_);
    if (dims == 0) return "[]";
    // Must come before any element is read, because SafeArrayGetElement writes as many bytes as
    // the descriptor says. VT_EMPTY has size 0 and ends here too. An array typed VT_I4 with 8-byte
    // elements gives "(VT_ARRAY|VT_I4 of 8-byte elements)".
    if (type_ != VT_RECORD && (ElementSize(type_) == 0 || ElementSize(type_) != array_->cbElements)) {
      const VARTYPE shown = type_ != VT_EMPTY ? type_ : declared_;
      return "(" + FormatType(static_cast<VARTYPE>(VT_ARRAY | shown)) + " of " + std::to_string(array_->cbElements) +
             "-byte elements)";
    }
    lower_.resize(dims);
    count_.resize(dims);
    total_ = 1;
    for (UINT d = 0; d < dims; ++d) {
      // These start values describe an empty range, so the count is 0 if neither bound can be
      // read.
      LONG lower = 0, upper = -1;
      SafeArrayGetLBound(array_, d + 1, &lower);
      SafeArrayGetUBound(array_, d + 1, &upper);
      lower_[d] = lower;
      // Widened to 64 bits before subtracting: bounds 0 to 2 give 3, and the full LONG range gives
      // 4294967296, which 32 bits cannot hold.
      count_[d] = upper >= lower ? static_cast<uint64_t>(static_cast<int64_t>(upper) - lower + 1) : 0;
      // The total saturates instead of wrapping, and testing for a zero count first avoids
      // dividing by zero.
      total_ = count_[d] != 0 && total_ > UINT64_MAX / count_[d] ? UINT64_MAX : total_ * count_[d];
    }
    index_ = lower_;
    std::string out;
    // The highest dimension is the outermost bracket pair. With 3 elements in dimension 1 and 2 in
    // dimension 2 the text is [[1, 2, 3], [4, 5, 6]].
    Dimension(dims, out);
    return out;
  }

 private:
  // Dimension `dim` (1 is the innermost, the one whose elements are next to each other).
  void Dimension(UINT dim, std::string& out) {
    // Each level sets its own place in index_ and calls the next lower dimension; at dimension 1
    // the index is complete and Element() can read with it.
    out += "[";
    for (uint64_t i = 0; i < count_[dim - 1] && !cut_; ++i) {
      if (i > 0) out += ", ";
      index_[dim - 1] = static_cast<LONG>(lower_[dim - 1] + static_cast<int64_t>(i));
      if (dim > 1) {
        Dimension(dim - 1, out);
      } else if (shown_ == kMaxArrayElements) {
        // Reached only when a 65th element exists, so an array of exactly 64 is shown whole, while
        // one of 100 ends in "... 100 elements". Setting cut_ stops the loops of all outer levels,
        // which still write their closing brackets.
        out += "... " + std::to_string(total_) + " elements";
        cut_ = true;
      } else {
        out += Element();
        ++shown_;
      }
    }
    out += "]";
  }

  std::string Element() {
    // Named without reading: copying an interface element out of the array would call AddRef
    // through the stored pointer.
    if (type_ == VT_RECORD || type_ == VT_UNKNOWN || type_ == VT_DISPATCH) return "(" + FormatType(type_) + ")";
    com::Variant item;
    HRESULT hr;
    if (type_ == VT_VARIANT) {
      // The element is a whole VARIANT with its own type word, so an array nested in it returns to
      // ArrayText through FormatValueAt.
      hr = SafeArrayGetElement(array_, index_.data(), item.get());
    } else {
      // The size was checked against the descriptor: the element fits the VARIANT's value field (a
      // DECIMAL fills the whole VARIANT), and the VARIANT then owns it (a BSTR copy).
      hr = SafeArrayGetElement(array_, index_.data(), type_ == VT_DECIMAL ? static_cast<void*>(item.get())
                                                                          : static_cast<void*>(&item->llVal));
      // Set after the read, because a DECIMAL overwrites the bytes of the type word. After a
      // failed read the VARIANT must not claim to own a BSTR.
      if (SUCCEEDED(hr)) item->vt = type_;
    }
    return SUCCEEDED(hr) ? FormatValueAt(*item.get(), depth_ + 1) : "?";
  }

  // Borrowed from the VARIANT being formatted, which must outlive this object.
  SAFEARRAY* array_;
  VARTYPE declared_;  // what the VARIANT says its elements are
  int depth_;
  // The type used for reading elements; VT_EMPTY if neither the descriptor nor a plain declared
  // type supplies one.
  VARTYPE type_ = VT_EMPTY;
  std::vector<LONG> lower_;      // per dimension, dimension 1 first
  std::vector<uint64_t> count_;  // per dimension
  std::vector<LONG> index_;      // the element being read, dimension 1 first
  // The product of all counts, needed only for the text after a cut.
  uint64_t total_ = 0;
  // Counts across all rows, so the limit applies to the whole array and not to each bracket pair.
  uint64_t shown_ = 0;
  bool cut_ = false;
};

// Returns the symbolic name and sets *meaning, or returns null and leaves *meaning alone. Both
// point to string literals, so the caller has nothing to free.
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

// Depth grows only through array elements: levels 0 to 16 are shown and level 17 gives the note,
// which bounds the recursion.
std::string FormatValueAt(const VARIANT& value, int depth) {
  if (depth > kMaxNesting) return "(nested too deep)";
  // Tested before VT_ARRAY, because a by-reference array carries both flags and its parray is not
  // the descriptor. The depth stays the same, as the copy is the same value and not a nested one.
  if (value.vt & VT_BYREF) {
    com::Variant direct;
    if (FAILED(VariantCopyInd(direct.get(), const_cast<VARIANT*>(&value)))) return "(" + FormatType(value.vt) + ")";
    return FormatValueAt(*direct.get(), depth);
  }
  if (value.vt & VT_ARRAY) {
    if (!value.parray) return "[]";
    return ArrayText(value.parray, static_cast<VARTYPE>(value.vt & VT_TYPEMASK), depth).Text();
  }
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
      // SysStringLen gives 0 for a null BSTR, so null and empty strings both print as "". The
      // quotes tell the text "12" from the number 12.
      return "\"" + text::ToNarrow(std::wstring_view(value.bstrVal ? value.bstrVal : L"", SysStringLen(value.bstrVal))) +
             "\"";
    default: return ConvertedText(value);
  }
}

}  // namespace

std::string FormatValue(const VARIANT& value) { return FormatValueAt(value, 0); }

// The table of OpcResultName is asked first, then the system's messages; if neither knows the
// code, the hexadecimal number stands alone.
std::string FormatResult(HRESULT hr) {
  char code[16];
  std::snprintf(code, sizeof(code), "0x%08lX", static_cast<unsigned long>(hr));
  const char* meaning = nullptr;
  if (const char* name = OpcResultName(hr, &meaning)) return std::string(code) + " (" + name + ": " + meaning + ")";
  wchar_t* message = nullptr;
  // The system allocates the message and stores its address in `message`, hence the cast. Inserts
  // are ignored because no arguments are supplied for placeholders such as %1.
  const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                          FORMAT_MESSAGE_IGNORE_INSERTS,
                                      nullptr, static_cast<DWORD>(hr), 0, reinterpret_cast<wchar_t*>(&message), 0,
                                      nullptr);
  std::string text;
  if (length && message) {
    text = text::ToNarrow(std::wstring_view(message, length));
    // System messages usually end in a full stop and a line break, which would otherwise land
    // before the closing bracket.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
      text.pop_back();
  }
  // Releases the buffer FormatMessageW allocated; LocalFree accepts the null left when there was
  // no message.
  LocalFree(message);
  return text.empty() ? std::string(code) : std::string(code) + " (" + text + ")";
}

std::string FormatType(VARTYPE type) {
  static const struct {
    VARTYPE type;
    const char* name;
  } names[] = {
      {VT_EMPTY, "VT_EMPTY"},       {VT_NULL, "VT_NULL"},       {VT_I2, "VT_I2"},
      {VT_I4, "VT_I4"},             {VT_R4, "VT_R4"},           {VT_R8, "VT_R8"},
      {VT_CY, "VT_CY"},             {VT_DATE, "VT_DATE"},       {VT_BSTR, "VT_BSTR"},
      {VT_DISPATCH, "VT_DISPATCH"}, {VT_ERROR, "VT_ERROR"},     {VT_BOOL, "VT_BOOL"},
      {VT_VARIANT, "VT_VARIANT"},   {VT_UNKNOWN, "VT_UNKNOWN"}, {VT_DECIMAL, "VT_DECIMAL"},
      {VT_I1, "VT_I1"},             {VT_UI1, "VT_UI1"},         {VT_UI2, "VT_UI2"},
      {VT_UI4, "VT_UI4"},           {VT_I8, "VT_I8"},           {VT_UI8, "VT_UI8"},
      {VT_INT, "VT_INT"},           {VT_UINT, "VT_UINT"},       {VT_RECORD, "VT_RECORD"},
  };
  std::string prefix;
  if (type & VT_ARRAY) prefix += "VT_ARRAY|";
  if (type & VT_BYREF) prefix += "VT_BYREF|";
  const VARTYPE base = static_cast<VARTYPE>(type & VT_TYPEMASK);
  for (const auto& n : names) {
    if (n.type == base) return prefix + n.name;
  }
  // A base type that is not in the table keeps its number: 72 gives "VT_72", or "VT_ARRAY|VT_72"
  // with the array flag.
  return prefix + "VT_" + std::to_string(base);
}

}  // namespace opctext
