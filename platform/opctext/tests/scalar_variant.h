// A VARIANT of any scalar type for the tests, its value field set by `set`.
#pragma once

#include "platform/com/variant.h"

namespace opctext {

inline com::Variant Of(VARTYPE type, auto set) {
  com::Variant v;
  v->vt = type;
  set(*v.get());
  return v;
}

}  // namespace opctext
