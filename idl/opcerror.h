/* OPC Data Access error and status codes (FACILITY_ITF).
 *
 * Values are fixed by the OPC DA standard: servers return them and clients compare against them,
 * so they must never change. Success codes (OPC_S_*) have the severity bit clear. */
#ifndef FERROW_IDL_OPCERROR_H
#define FERROW_IDL_OPCERROR_H

#include <winerror.h>

/* The server handle does not name an item or group of this client. */
#define OPC_E_INVALIDHANDLE     ((HRESULT)0xC0040001L)
/* The server cannot convert between the item's canonical type and the requested one. */
#define OPC_E_BADTYPE           ((HRESULT)0xC0040004L)
/* The operation is not allowed on a public group. */
#define OPC_E_PUBLIC            ((HRESULT)0xC0040005L)
/* The item's access rights do not allow the operation (e.g. write to a read-only item). */
#define OPC_E_BADRIGHTS         ((HRESULT)0xC0040006L)
/* The item ID is well formed but not in the server's address space. */
#define OPC_E_UNKNOWNITEMID     ((HRESULT)0xC0040007L)
/* The item ID does not conform to the server's syntax. */
#define OPC_E_INVALIDITEMID     ((HRESULT)0xC0040008L)
/* The browse filter string is not valid. */
#define OPC_E_INVALIDFILTER     ((HRESULT)0xC0040009L)
/* The access path is not known to the server. */
#define OPC_E_UNKNOWNPATH       ((HRESULT)0xC004000AL)
/* The value is out of range. */
#define OPC_E_RANGE             ((HRESULT)0xC004000BL)
/* The group name is already used (by this client's private groups or the public groups). */
#define OPC_E_DUPLICATENAME     ((HRESULT)0xC004000CL)
/* Success, but the server uses a different update rate than requested. */
#define OPC_S_UNSUPPORTEDRATE   ((HRESULT)0x0004000DL)
/* Success, but the written value was clamped. */
#define OPC_S_CLAMP             ((HRESULT)0x0004000EL)
/* Success, but the object is still in use (e.g. RemoveGroup of a referenced group). */
#define OPC_S_INUSE             ((HRESULT)0x0004000FL)
/* The server's configuration file has an invalid format. */
#define OPC_E_INVALIDCONFIGFILE ((HRESULT)0xC0040010L)
/* The requested object (e.g. a public group) was not found. */
#define OPC_E_NOTFOUND          ((HRESULT)0xC0040011L)
/* The property ID is not valid for the item. */
#define OPC_E_INVALID_PID       ((HRESULT)0xC0040203L)

#endif
