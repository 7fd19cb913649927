/*
 * Checks that a pin keeps an object referenced until Unpin and that a refused pin is not counted,
 * by comparing reference counts taken before, during and after.
 */
#include "platform/com/interface_pins.h"

#include <gtest/gtest.h>

#include "platform/com/enumerator.h"
#include "platform/com/scoped_com_init.h"

namespace {

// Release returns the count left once the AddRef is undone. The caller must hold a reference, or
// this would destroy the object.
ULONG References(IUnknown* object) {
  object->AddRef();
  return object->Release();
}

TEST(InterfacePins, HoldTheObjectUntilUnpinnedAndRefuseWhatCannotBeMarshalled) {
  com::ScopedComInit apartment;
  com::ComPtr<com::EnumString> strings = com::Make<com::EnumString>(std::vector<std::wstring>{L"A"});
  const ULONG before = References(strings->GetUnknown());

  com::InterfacePins pins;
  EXPECT_TRUE(pins.Pin(strings->GetUnknown(), IID_IEnumString));
  EXPECT_GT(References(strings->GetUnknown()), before);  // the stub holds it
  EXPECT_FALSE(pins.Pin(strings->GetUnknown(), IID_IPersistStream));  // not an interface it has
  EXPECT_FALSE(pins.Pin(nullptr, IID_IEnumString));
  EXPECT_EQ(pins.size(), 1u);

  pins.Unpin();
  EXPECT_EQ(pins.size(), 0u);
  EXPECT_EQ(References(strings->GetUnknown()), before);  // the stub let go
}

}  // namespace
