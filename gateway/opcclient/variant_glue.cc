/*
 * Joins two conversions: the core turns text into a neutral value of the wanted type, then that
 * becomes a VARIANT.
 */
#include "gateway/opcclient/variant_glue.h"

#include "gateway/opcclient/core/text_to_variant.h"

namespace opcclient {

bool TextToVariant(std::string_view text, VARTYPE type, com::Variant& out) {
  out.put();
  const std::optional<opctext::VariantValue> value = core::TextToVariant(text, type);
  return value && opctext::ToVariant(*value, out);
}

}  // namespace opcclient
