// Numbers of the gateway's event messages. The texts are in opcclient.rc; 15000-15999 are
// information, 16000-16999 errors. windres reads this file too, so it holds #defines only.
#pragma once

#define IDS_SERVER_CONNECTED              15000
#define IDS_GROUP_ADDED                   15001
#define IDS_SERVER_DISCONNECTED           15002
#define IDS_GROUP_REMOVED                 15003
#define IDS_ITEMS_REMOVED                 15005
#define IDS_ITEMS_ADDED                   15006
#define IDS_ASYNC10_WRITE_COMPLETED       15009
#define IDS_ASYNC20_WRITE_COMPLETED       15011
#define IDS_SERVER_SHUTDOWN_REQUEST       15012
#define IDS_ASYNC10_COMPLETED             15018
#define IDS_ASYNC20_COMPLETED             15023

#define IDS_CONNECT_FAILED                16000
#define IDS_CONNECT_NO_INTERFACES         16002
#define IDS_ADD_GROUP_FAILED              16003
#define IDS_REMOVE_GROUP_FAILED           16004
#define IDS_REMOVE_ITEMS_FAILED           16005
#define IDS_ADD_ITEM_FAILED               16006
#define IDS_ADD_ITEMS_NO_CONNECTION       16007
#define IDS_ADD_GROUP_NO_CONNECTION       16008
#define IDS_SYNC_WRITE_FAILED             16009
#define IDS_ADD_ITEMS_NO_INTERFACE        16010
#define IDS_ASYNC10_WRITE_ITEM_FAILED     16012
#define IDS_DATA_CALLBACK_FALLBACK        16013
#define IDS_ASYNC20_WRITE_ADD_FAILED      16014
#define IDS_ASYNC20_WRITE_ITEM_FAILED     16015
#define IDS_WRITE_VALUE_UNMAPPED          16028
#define IDS_INVALID_ARRAY_DATA            16031
#define IDS_RESTARTED_AFTER_HANG          16040

// Other texts of the OPC client (not event messages).
#define IDS_SAVE_PROJECT_QUESTION         17000
