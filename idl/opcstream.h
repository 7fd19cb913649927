/* OPC DA 1.0 data-stream layouts.
 *
 * An OPC 1.0 server delivers data changes and write completions through IAdviseSink::OnDataChange
 * as one HGLOBAL block in one of three registered clipboard formats. The block is not marshalled
 * by MIDL, so these are plain C structures; their sizes and member offsets are part of the
 * standard (checked in idl/tests) and must match byte for byte. All numbers are little-endian.
 *
 *   "OPCSTMFORMATDATA":          OPCGROUPHEADER, then dwItemCount x OPCITEMHEADER2, then values
 *   "OPCSTMFORMATDATATIME":      OPCGROUPHEADER, then dwItemCount x OPCITEMHEADER1, then values
 *   "OPCSTMFORMATWRITECOMPLETE": OPCGROUPHEADERWRITE, then dwItemCount x OPCITEMHEADERWRITE
 *
 * Each item's value is a VARIANT at dwValueOffset from the start of the block; a BSTR or array
 * value is followed by its data (see the gateway's stream reader). */
#ifndef FERROW_IDL_OPCSTREAM_H
#define FERROW_IDL_OPCSTREAM_H

#include <windows.h>

#include "idl/opcda.h" /* OPCHANDLE */

#define OPC_STREAM_FORMAT_DATA           L"OPCSTMFORMATDATA"
#define OPC_STREAM_FORMAT_DATATIME       L"OPCSTMFORMATDATATIME"
#define OPC_STREAM_FORMAT_WRITECOMPLETE  L"OPCSTMFORMATWRITECOMPLETE"

#include <pshpack4.h> /* the standard's layout: 4-byte packing, FILETIME on a 4-byte boundary */

/* Start of a data block (both data formats): 20 bytes. */
typedef struct tagOPCGROUPHEADER {
    DWORD     dwSize;          /* total size of the block in bytes */
    DWORD     dwItemCount;
    OPCHANDLE hClientGroup;
    DWORD     dwTransactionID; /* 0 for a subscription update, else the async read's ID */
    HRESULT   hrStatus;
} OPCGROUPHEADER;

/* Item header of "OPCSTMFORMATDATATIME": 20 bytes. */
typedef struct tagOPCITEMHEADER1 {
    OPCHANDLE hClient;
    DWORD     dwValueOffset;
    WORD      wQuality;
    WORD      wReserved;
    FILETIME  ftTimeStampItem;
} OPCITEMHEADER1;

/* Item header of "OPCSTMFORMATDATA": 12 bytes. */
typedef struct tagOPCITEMHEADER2 {
    OPCHANDLE hClient;
    DWORD     dwValueOffset;
    WORD      wQuality;
    WORD      wReserved;
} OPCITEMHEADER2;

/* Start of a write-completion block: 16 bytes. */
typedef struct tagOPCGROUPHEADERWRITE {
    DWORD     dwItemCount;
    OPCHANDLE hClientGroup;
    DWORD     dwTransactionID;
    HRESULT   hrStatus;
} OPCGROUPHEADERWRITE;

/* Item header of a write-completion block: 8 bytes. */
typedef struct tagOPCITEMHEADERWRITE {
    OPCHANDLE hClient;
    HRESULT   dwError;
} OPCITEMHEADERWRITE;

#include <poppack.h>

#endif
