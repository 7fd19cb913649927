// opccli end to end: the plant simulator runs as the OPC server (started here, so its log of
// client writes can be read), and opccli.exe runs against it as a separate process.
#include <windows.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/testbed/child_process.h"
#include "tools/plantsim/plant_identity.h"
#include "tools/plantsim/testing/plant_process.h"

namespace {

using plantsim::testing::PlantProcess;
using testbed::ChildProcess;

constexpr auto& kPlant = plantsim::kProgID;
const char kCounter[] = "Plant\\Line1\\Counter";
const char kSetpoint[] = "Plant\\Line1\\Setpoint";
const char kMode[] = "Plant\\Line2\\Mode";
const char kVersion[] = "Plant\\Info\\Version";              // read-only, pushed once
// The UTF-8 bytes are spelled out, so the literal does not depend on the encoding the compiler
// assumes for the source.
const char kChineseTemperature[] = "Plant\\\xE8\xBD\xA6\xE9\x97\xB4\\\xE6\xB8\xA9\xE5\xBA\xA6";  // 车间\温度
const char kAutomatic[] = "\xE8\x87\xAA\xE5\x8A\xA8";        // 自动

// The test sits beside opccli.exe.
std::wstring OpccliExe() { return testbed::ProgramDirectory() + L"\\opccli.exe"; }

struct ClientRun {
  DWORD exitCode = 0xFFFFFFFF;
  std::string out;
  std::string err;
};

// Standard error is kept apart so that ExitCodes can look for the error name there and not in the
// normal output.
constexpr ChildProcess::Options kClientOptions{.pipedInput = false, .separateErrors = true};

// Runs opccli to its end and collects both streams after the wait. Failures are recorded with
// EXPECT because the function returns a value, so the caller still gets whatever exit code and
// output there is.
ClientRun RunOpccli(const std::vector<std::string>& args) {
  ChildProcess child;
  ClientRun run;
  EXPECT_TRUE(child.Start(OpccliExe(), args, kClientOptions));
  EXPECT_TRUE(child.WaitForExit(60000)) << "opccli did not end";
  run.exitCode = static_cast<DWORD>(child.ExitCode());
  run.out = child.Output();
  run.err = child.Errors();
  return run;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // getline splits at the line feed only; with CRLF line ends the carriage return would stay and
    // break every whole-line comparison.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// Compares whole lines, leading spaces included, so the indentation of the browse tree is part of
// what is checked.
bool HasLine(const std::string& text, const std::string& line) {
  const std::vector<std::string> lines = Lines(text);
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Each test gets its own simulator, so item values and the log of writes start fresh. ExitCodes
// relies on this when it expects no WRITE line at all.
class OpccliPlantTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(plant_.Start()) << plant_.Output(); }
  // Runs even when SetUp failed. After ServerShutdownEndsTheListening it calls Stop a second time,
  // so Stop has to accept that.
  void TearDown() override {
    plant_.Stop();  // the simulator stops when its input closes
    EXPECT_TRUE(plant_.WaitForExit(30000)) << "the plant simulator did not stop";
  }

  PlantProcess plant_;
};

TEST_F(OpccliPlantTest, StatusAndBrowse) {
  // The tree indents two spaces per level: Plant has none, Line1 has two and Counter has four. An
  // item below a branch shows its full ID in parentheses after its name.
  ClientRun run = RunOpccli({kPlant, "--status", "--browse"});
  EXPECT_EQ(run.exitCode, 0u) << run.err;
  EXPECT_TRUE(HasLine(run.out, "state: running")) << run.out;
  EXPECT_TRUE(HasLine(run.out, "branch Plant")) << run.out;
  EXPECT_TRUE(HasLine(run.out, "  branch Line1")) << run.out;
  EXPECT_TRUE(HasLine(run.out, "    item Counter (Plant\\Line1\\Counter)")) << run.out;
  EXPECT_TRUE(HasLine(run.out, "  branch \xE8\xBD\xA6\xE9\x97\xB4")) << run.out;
  EXPECT_TRUE(HasLine(run.out, std::string("    item \xE6\xB8\xA9\xE5\xBA\xA6 (") + kChineseTemperature + ")"))
      << run.out;
  EXPECT_TRUE(HasLine(run.out, "item Uptime")) << run.out;

  // The flat listing has no branches or indentation, so each item is expected under its full ID.
  run = RunOpccli({kPlant, "--browse-flat"});
  EXPECT_EQ(run.exitCode, 0u) << run.err;
  EXPECT_TRUE(HasLine(run.out, std::string("item ") + kChineseTemperature)) << run.out;
  EXPECT_TRUE(HasLine(run.out, std::string("item ") + kCounter)) << run.out;
}

TEST_F(OpccliPlantTest, PrintsEveryDataChangeAsOneLine) {
  const ClientRun run = RunOpccli({kPlant, "--items", std::string(kCounter) + "," + kChineseTemperature + "," + kVersion,
                             "--rate", "100", "--seconds", "2"});
  EXPECT_EQ(run.exitCode, 0u) << run.err;
  EXPECT_TRUE(HasLine(run.out, "group opccli: update rate 100 ms")) << run.out;
  // Groups are the item ID, the value, the quality text and the time, which may be "-". For
  // "change Plant\Line1\Counter = 7 quality=0xC0(good) time=-" they hold "Plant\Line1\Counter",
  // "7", "good" and "-".
  const std::regex change(
      R"(^change (.+) = (.+) quality=0x[0-9A-F]{2}\(([a-z :,-]+)\) time=(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z|-)$)");
  std::vector<long> counters;
  int temperatures = 0, versions = 0;
  for (const std::string& line : Lines(run.out)) {
    if (line.rfind("change ", 0) != 0) continue;
    std::smatch m;
    // This has to stop the test: without a match the groups are empty, and front() and stol below
    // need text.
    ASSERT_TRUE(std::regex_match(line, m, change)) << line;
    EXPECT_EQ(m[3].str(), "good") << line;
    if (m[1] == kCounter) counters.push_back(std::stol(m[2].str()));
    if (m[1] == kChineseTemperature) ++temperatures;
    if (m[1] == kVersion) {
      ++versions;
      // Strings are printed in quotes and numbers are not, which shows that the version arrived as
      // text.
      EXPECT_EQ(m[2].str().front(), '"') << line;
    }
  }
  // Two seconds at 100 ms leave room for about 20 updates; asking for 3 tolerates a slow start.
  EXPECT_GE(counters.size(), 3u) << run.out;
  // is_sorted accepts equal neighbours and adjacent_find catches them, so together they demand
  // strictly rising values: 3, 4, 4 passes the first and fails the second.
  EXPECT_TRUE(std::is_sorted(counters.begin(), counters.end()) &&
              std::adjacent_find(counters.begin(), counters.end()) == counters.end())
      << "a counter value repeated or went back:\n" << run.out;
  EXPECT_GE(temperatures, 2) << run.out;
  EXPECT_EQ(versions, 1) << "an unchanged value was sent again:\n" << run.out;
}

TEST_F(OpccliPlantTest, WritesReachTheSimulatorAndReadBack) {
  ClientRun run = RunOpccli({kPlant, "--write", std::string(kSetpoint) + "=42.5", "--write",
                       std::string(kMode) + "=" + kAutomatic, "--sync-write"});
  EXPECT_EQ(run.exitCode, 0u) << run.err;
  EXPECT_TRUE(HasLine(run.out, std::string("write ") + kSetpoint + " = 42.5: ok")) << run.out;
  EXPECT_TRUE(HasLine(run.out, std::string("write ") + kMode + " = \"" + kAutomatic + "\": ok")) << run.out;
  // The simulator logs writes on a separate thread, so the line may appear after opccli has ended.
  // Only its beginning is given, because the handle and quality follow. Text stands unquoted here,
  // unlike in opccli's own output.
  EXPECT_TRUE(plant_.WaitForOutput(std::string("WRITE ") + kSetpoint + " = 42.5", 10000)) << plant_.Output();
  EXPECT_TRUE(plant_.WaitForOutput(std::string("WRITE ") + kMode + " = " + kAutomatic, 10000)) << plant_.Output();

  // A new process does the reading, so the values must come from the server and not from anything
  // the writing client kept.
  run = RunOpccli({kPlant, "--items", std::string(kSetpoint) + "," + kMode, "--read"});
  EXPECT_EQ(run.exitCode, 0u) << run.err;
  EXPECT_NE(run.out.find(std::string("read ") + kSetpoint + " = 42.5 quality=0xC0(good) time="), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find(std::string("read ") + kMode + " = \"" + kAutomatic + "\" quality="), std::string::npos)
      << run.out;

  // The OPC 2.0 asynchronous write (the default) reports the server's completion.
  run = RunOpccli({kPlant, "--write", std::string(kSetpoint) + "=-7"});
  EXPECT_EQ(run.exitCode, 0u) << run.err;
  // (^|\n) and \r?\n tie the match to one whole line with either line end. [1-9][0-9]* demands a
  // cancel ID other than zero.
  EXPECT_TRUE(std::regex_search(run.out, std::regex("(^|\n)write transaction [0-9]+ \\(cancel ID [1-9][0-9]*\\) "
                                                    "completed: 1 item\\(s\\), all ok\r?\n")))
      << run.out;
  // Four backslashes in the source are two in the pattern, which match the single one in the item
  // ID.
  EXPECT_TRUE(std::regex_search(run.out, std::regex(std::string("(^|\n)write Plant\\\\Line1\\\\Setpoint = -7: ok "
                                                                "\\(transaction [0-9]+\\)\r?\n"))))
      << run.out;
  EXPECT_TRUE(plant_.WaitForOutput(std::string("WRITE ") + kSetpoint + " = -7", 10000)) << plant_.Output();
}

// The code tells which step failed, not which error came back: 2 is bad usage, 10 the connection,
// 11 reading and 12 writing. An unknown item therefore gives 11 with --read and 12 with --write,
// and one bad item beside a good one is enough for 11.
TEST_F(OpccliPlantTest, ExitCodes) {
  struct Case {
    std::vector<std::string> args;
    DWORD exitCode;
    const char* error;  // expected in standard error
  } cases[] = {
      {{"Ferrow.NoSuchServer.1", "--status"}, 10, "CO_E_CLASSSTRING"},
      {{kPlant, "--items", std::string(kCounter) + ",Plant\\NoSuchTag", "--read"}, 11, "OPC_E_UNKNOWNITEMID"},
      {{kPlant, "--write", std::string(kVersion) + "=forged", "--sync-write"}, 12, "OPC_E_BADRIGHTS"},
      {{kPlant, "--write", std::string(kVersion) + "=forged"}, 12, "OPC_E_BADRIGHTS"},
      {{kPlant, "--write", std::string(kSetpoint) + "=twelve"}, 12, "DISP_E_TYPEMISMATCH"},
      {{kPlant, "--write", "Plant\\NoSuchTag=1"}, 12, "OPC_E_UNKNOWNITEMID"},
      {{kPlant, "--rate", "soon"}, 2, "--rate"},
      // Wine reaches no other machine: only the failure path of a remote connection is testable.
      {{kPlant, "--node", "plant-pc", "--status"}, 10, "on plant-pc"},
  };
  for (const Case& c : cases) {
    const ClientRun run = RunOpccli(c.args);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.args.back() << "\n" << run.out << run.err;
    EXPECT_NE(run.err.find(c.error), std::string::npos) << c.args.back() << "\n" << run.err;
  }
  // The refused writes never reached the simulator.
  EXPECT_EQ(plant_.Output().find("WRITE "), std::string::npos) << plant_.Output();
}

TEST_F(OpccliPlantTest, ServerShutdownEndsTheListening) {
  // RunOpccli would wait for the end, but here the client must still be listening while the server
  // is stopped.
  ChildProcess client;
  // The 120 seconds outlast the two waits below, 30 + 60 = 90, so an exit within them cannot come
  // from the listening time running out.
  ASSERT_TRUE(client.Start(OpccliExe(), {kPlant, "--items", kCounter, "--rate", "100", "--seconds", "120"},
                           kClientOptions));
  // The first change proves that the client is connected and its group delivers; stopping the
  // server earlier could catch it still connecting.
  ASSERT_TRUE(client.WaitForOutput(std::string("change ") + kCounter, 30000)) << client.Output() << client.Errors();
  plant_.Stop();
  ASSERT_TRUE(client.WaitForExit(60000)) << "opccli kept listening after the server went";
  EXPECT_TRUE(HasLine(client.Output(), "shutdown: Close OPC Server Application")) << client.Output();
  // A shutdown asked for by the server counts as a normal end, not as a failure.
  EXPECT_EQ(client.ExitCode(), 0) << client.Errors();
}

}  // namespace
