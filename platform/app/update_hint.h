// UpdateHint: what a document tells its views after a change: a number (the program's table of
// hints) and, for some numbers, a record of a type fixed by the number. The record travels typed:
// a view asks for the type it expects and gets null for another type, never a reinterpreted
// pointer.
#pragma once

#include <any>

namespace app {

class UpdateHint {
 public:
  explicit UpdateHint(unsigned code) : code_(code) {}
  template <class T>
  UpdateHint(unsigned code, T record) : code_(code), record_(std::move(record)) {}

  unsigned code() const { return code_; }
  bool has_record() const { return record_.has_value(); }
  // The record when it is a T; null when there is none or it is of another type.
  template <class T>
  const T* record() const {
    return std::any_cast<T>(&record_);
  }

 private:
  unsigned code_;
  std::any record_;
};

}  // namespace app
