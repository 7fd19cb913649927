// harlin_demo_feed.exe: a gateway's values for a receiver demo, without a plant. Writes the
// hash-table file of its items, logs in to the data centre as a gateway and sends changing values
// every second.
//   harlin_demo_feed PORT HASH_TABLE_FILE CODE SECONDS
#include <winsock2.h>
#include <windows.h>
#include <objbase.h>
#include <oaidl.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "cloudlink/core/tests/fake_project.h"
#include "cloudlink/hash_table_file.h"
#include "platform/text/text_convert.h"
#include "receiver/shell/tests/harlin_site.h"

// Exits with 2 on a wrong argument count, 1 when the file cannot be written or the connection
// fails, and 0 when the time is up. The items are exported with empty values; the loop fills them
// in by their position in each group, so the order in which they are added must match the indexes
// used there.
int wmain(int argc, wchar_t** argv) {
  if (argc != 5) {
    std::fputs("usage: harlin_demo_feed PORT HASH_TABLE_FILE CODE SECONDS\n", stderr);
    return 2;
  }
  const auto port = static_cast<std::uint16_t>(_wtoi(argv[1]));
  const std::string code = text::ToNarrow(argv[3]);
  const int seconds = _wtoi(argv[4]);
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);

  cloudlink::testing::FakeProject project;
  auto& boiler = cloudlink::testing::AddGroup(project.AddServer("Plant.Boiler", true)).items;
  boiler.emplace_back("Drum.Level", "", 192, VT_R4);
  boiler.emplace_back("Drum.Pressure", "", 192, VT_R8);
  boiler.emplace_back("Burner.Running", "", 192, VT_BOOL);
  boiler.emplace_back("Burner.State", "", 192, VT_BSTR);
  boiler.emplace_back("Feed.Counter", "", 192, VT_I4);
  auto& line = cloudlink::testing::AddGroup(project.AddServer("Plant.Line2", true)).items;
  line.emplace_back("Press.Force", "", 192, VT_R4);
  line.emplace_back("Press.Mode", "", 192, VT_BSTR);
  if (!cloudlink::ExportHashTable(text::ToNarrow(argv[2]), project)) {
    std::fputs("the hash-table file could not be written\n", stderr);
    return 1;
  }

  harlin::testing::GatewaySender sender(code, "demo");
  if (!sender.Connect(port)) return 1;
  // Widened before multiplying, as 3000000 seconds in milliseconds would overflow an int. Text
  // that is no number counts as 0, and the loop then sends nothing.
  const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(seconds) * 1000;
  for (int tick = 0; GetTickCount64() < end; ++tick) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", 52.0 + 6.0 * std::sin(tick / 5.0));
    boiler[0].value = text;
    std::snprintf(text, sizeof text, "%.3f", 1.2 + 0.05 * std::cos(tick / 7.0));
    boiler[1].value = text;
    // Ticks 0 to 14 give running and 15 to 19 stopped, then the cycle repeats; the state text
    // below uses the same test so that both agree.
    boiler[2].value = tick % 20 < 15 ? "1" : "0";
    boiler[3].value = tick % 20 < 15 ? "\xE8\xBF\x90\xE8\xA1\x8C" : "\xE5\x81\x9C\xE6\xAD\xA2";  // 运行 / 停止
    boiler[4].value = std::to_string(1000 + tick);
    // Climbs in steps of 2.5 from 310.0 to 330.0 at tick 8, then drops back at tick 9.
    std::snprintf(text, sizeof text, "%.1f", 310.0 + (tick % 9) * 2.5);
    line[0].value = text;
    line[1].value = "\xE8\x87\xAA\xE5\x8A\xA8";  // 自动
    // Ticks before the login still move the values on, but they are not sent.
    if (sender.LoggedIn()) sender.Send(project);
    // The condition never holds, so this waits the full second while handling the messages the
    // sender depends on; a plain Sleep would stall its link.
    harlin::testing::PumpUntil([] { return false; }, std::chrono::milliseconds(1000));
  }
  return 0;
}
