// The plant simulator's identity as an OPC server. Clients and tests find it by these.
#pragma once

#include <windows.h>

namespace plantsim {

constexpr char kProgID[] = "Ferrow.PlantSimulator";
constexpr wchar_t kProgIDWide[] = L"Ferrow.PlantSimulator";
constexpr CLSID kClsid = {0x7A3C5E21, 0x4B8D, 0x4F6A, {0x9E, 0x12, 0x3D, 0x5B, 0x7C, 0x9A, 0x1F, 0x40}};
// kClsid as the registry writes it.
constexpr wchar_t kClsidText[] = L"{7A3C5E21-4B8D-4F6A-9E12-3D5B7C9A1F40}";

}  // namespace plantsim
