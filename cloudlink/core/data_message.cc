/*
 * Assembles the outgoing texts by concatenation and keeps no state between calls. For an upload,
 * BuildDataBody walks the project and passes good values through UploadValueText. BuildDataMessage
 * then compresses that body and wraps its nibble text between the ident and the end marker.
 */
#include "cloudlink/core/data_message.h"

#include "cloudlink/core/nibble_text.h"
#include "cloudlink/core/zlib_codec.h"

namespace cloudlink {

std::string BuildSenderIdent(std::string_view factoryCode, std::string_view userName) {
  std::string ident = "CL^FT";
  ident += factoryCode;
  ident += '?';
  ident += userName;
  return ident;
}

std::string BuildGatewayLogin(std::string_view factoryCode, std::string_view userName) {
  return "008" + BuildSenderIdent(factoryCode, userName) + "~";
}

std::string BuildReceiverLogin(std::string_view centreCode, std::string_view userName) {
  std::string login = "009FT";
  login += centreCode;
  login += '?';
  login += userName;
  login += '~';
  login += centreCode;
  return login;
}

std::string UploadValueText(std::string_view valueText) {
  std::string text(valueText);
  const std::size_t dot = text.rfind('.');
  // The dot and five characters stay, hence dot + 6: "50.1234567" has its dot at 2 and is cut, not
  // rounded, to 8 characters, "50.12345".
  if (dot != std::string::npos && text.size() - dot - 1 > 5) text.resize(dot + 6);
  for (char& c : text)
    if (c == '|' || c == '~' || c == '^' || c == ',') c = '_';
  return text;
}

std::string BuildDataBody(const IProjectView& project) {
  std::string body;
  project.ForEachServer([&](const IServerView& server) {
    body += server.ProgId();
    if (!server.IsAlive()) {
      body += "~^|";
      return;
    }
    body += '~';
    bool first = true;
    ForEachNumberedItem(server, [&](int number, const IItemView& item) {
      const int quality = item.QualityCode();
      if (!first) body += '^';
      first = false;
      body += std::to_string(number);
      body += ',';
      // Any quality but 192 sends "u" in place of the value, so item 5 with quality 0 becomes
      // "5,u,0".
      body += quality == 192 ? UploadValueText(item.ValueText()) : std::string("u");
      body += ',';
      body += std::to_string(quality);
    });
    body += '|';
  });
  // Live and dead connections both end in "|", so one is left over; without servers the body is
  // empty and pop_back would be undefined.
  if (!body.empty()) body.pop_back();
  return body;
}

std::optional<std::string> BuildDataMessage(std::string_view senderIdent, std::string_view body) {
  CompressResult compressed = CompressText(body, 9);
  if (!compressed.ok) return std::nullopt;
  std::string message = "2";
  message += senderIdent;
  message += "|8";
  message += NibbleEncode(compressed.bytes, kWireBasePair);
  message += "$$";
  return message;
}

}  // namespace cloudlink
