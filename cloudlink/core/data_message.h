// The messages the two programs send to the data centre.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cloudlink/core/project_view.h"

namespace cloudlink {

// "CL^FT<code>?<user>": heads every data message of the gateway.
std::string BuildSenderIdent(std::string_view factoryCode, std::string_view userName);

// "008" + sender ident + "~".
std::string BuildGatewayLogin(std::string_view factoryCode, std::string_view userName);

// "009FT<code>?<user>~<code>".
std::string BuildReceiverLogin(std::string_view centreCode, std::string_view userName);

// A value text as it is uploaded: at most five characters after its last ".". Separator
// characters inside the text (| ~ ^ ,) are replaced by "_" so a string value cannot break the
// record structure the receiver counts on.
std::string UploadValueText(std::string_view valueText);

// The body: per server connection "progId~1,value,quality^2,..." or "progId~^" when it is not
// alive, joined by "|".
std::string BuildDataBody(const IProjectView& project);

// "2" + ident + "|8" + nibble text of the level-9 zlib stream of the body + "$$". Nothing when the
// body could not be compressed (the tick is skipped).
std::optional<std::string> BuildDataMessage(std::string_view senderIdent, std::string_view body);

}  // namespace cloudlink
