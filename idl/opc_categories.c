/* Component categories of OPC Data Access servers (declared in opcda.idl). Kept out of the IDL:
 * they are plain GUID constants, not interfaces, and need no proxy. */
#include <windows.h>
#include <comcat.h>

const CATID CATID_OPCDAServer10 =
    {0x63D5F430, 0xCFE4, 0x11D1, {0xB2, 0xC8, 0x00, 0x60, 0x08, 0x3B, 0xA1, 0xFB}};
const CATID CATID_OPCDAServer20 =
    {0x63D5F432, 0xCFE4, 0x11D1, {0xB2, 0xC8, 0x00, 0x60, 0x08, 0x3B, 0xA1, 0xFB}};
