// The process-wide handle tables of the gateway's records (see handle_table.h).
#pragma once

#include "gateway/opcclient/handle_table.h"

namespace opcclient {

class CKServer;
class CKGroup;
class CKItem;

HandleTable<CKServer>& ServerHandles();
HandleTable<CKGroup>& GroupHandles();
HandleTable<CKItem>& ItemHandles();

}  // namespace opcclient
