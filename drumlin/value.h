// CAG_ValueBuffer / CAG_Value: one value of one tag as it travels through Drumlin, whether the
// host pushed it or an OPC client wrote it. CAG_ValueVector: a batch of them.
#pragma once

#include <string>
#include <vector>

#include <windows.h>
#include <oaidl.h>

constexpr WORD kQualityGood = 0xC0;
// What a tag without a value reads as, until the host pushes one.
constexpr WORD kQualityBad = 0x00;
// Source marks.
constexpr DWORD kSourceHost = 0;
constexpr DWORD kSourceClient = 1;

class CAG_ValueBuffer {
 public:
  CAG_ValueBuffer();
  CAG_ValueBuffer(const CAG_ValueBuffer& other);
  CAG_ValueBuffer& operator=(const CAG_ValueBuffer& other);
  // Moving hands the VARIANT over without copying it.
  CAG_ValueBuffer(CAG_ValueBuffer&& other) noexcept;
  CAG_ValueBuffer& operator=(CAG_ValueBuffer&& other) noexcept;
  ~CAG_ValueBuffer();

  // Copies every field, the value with VariantCopy.
  void CopyFrom(const CAG_ValueBuffer& other);
  // Replaces the value with a copy of `value` and records its type.
  void SetValue(const VARIANT& value);

  // True when handle, value, quality or name differ. Timestamp and source take no part, so a
  // value that arrives again with only a newer timestamp is no change.
  bool DiffersFrom(const CAG_ValueBuffer& other) const;
  // True when the types differ or VarCmp does not call them equal (two VT_NULL are equal).
  static bool ValuesDiffer(const VARIANT& a, const VARIANT& b);
  // `to` becomes a copy of `from` (VariantCopy's result; an empty value when that fails).
  static void CopyValue(VARIANT* to, const VARIANT& from);

  DWORD handle = 0;
  FILETIME timestamp = {0, 0};
  WORD quality = kQualityBad;
  DWORD source = kSourceHost;
  VARIANT value;
  std::string name;  // UTF-8
  VARTYPE valueType = VT_EMPTY;
};

// The same record on the heap, deleted through its virtual destructor.
class CAG_Value : public CAG_ValueBuffer {
 public:
  CAG_Value() = default;
  explicit CAG_Value(const CAG_ValueBuffer& other) : CAG_ValueBuffer(other) {}
  virtual ~CAG_Value() = default;
};

class CAG_ValueVector : public std::vector<CAG_ValueBuffer> {};
