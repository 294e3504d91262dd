// The inputs Windows calls receive: quoting read back by the system's own parser, the registered binary
// path, the core's arguments, the service's fixed texts.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include "command_line.h"
#include "core_slot.h"
#include "platform/elevation_win32.h"
#include "platform/win32_text.h"
#include "scm.h"
#include "service_run.h"
#include "svc_log.h"

namespace tv {
namespace {

// Checks the exact strings built for Windows calls and the service's small decision functions,
// mostly as tables of input and expected result. Nothing is installed or started here. For
// quoting, the expected text alone is not enough: parse_back hands the built line to the system's
// own parser, and the arguments must come back unchanged. The helper puts a program name in front
// and drops it again, so callers pass and receive arguments only.
std::vector<std::string> parse_back(const std::string& line) {
  int count = 0;
  // CommandLineToArgvW reads the first word by simpler rules meant for a program name, without
  // backslash escapes, so a dummy word takes that place.
  const std::wstring wide = win32::widen("prog " + line);
  wchar_t** argv = CommandLineToArgvW(wide.c_str(), &count);
  std::vector<std::string> out;
  for (int i = 1; i < count; ++i) out.push_back(win32::narrow(argv[i]));
  // The array and its strings are one block owned by the caller, freed only after the loop has
  // turned each argument into its own string.
  LocalFree(argv);
  return out;
}

TEST(WinText, QuotedArgumentsReadBackUnchanged) {
  // Backslashes are doubled only in front of a quote. The folder ending in a backslash gets two
  // before its closing quote, as a single one would escape that quote; the folder without blanks
  // stays bare and keeps its one. A backslash followed by a quote becomes three backslashes and
  // the quote.
  const struct {
    std::string argument, quoted;
  } cases[] = {
      {"plain", "plain"},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"C:\\Program Files\\Tessavorn\\", "\"C:\\Program Files\\Tessavorn\\\\\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"back\\\"slash", "\"back\\\\\\\"slash\""},
      {"C:\\no\\blanks\\", "C:\\no\\blanks\\"},
      {"tab\there", "\"tab\there\""},
      {"\xE4\xBD\xA0\xE5\xA5\xBD", "\xE4\xBD\xA0\xE5\xA5\xBD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(win32::quote_argument(c.argument), c.quoted) << c.argument;
    // Expecting a list of exactly one also catches an argument that splits in two or, when empty,
    // vanishes.
    EXPECT_EQ(parse_back(win32::quote_argument(c.argument)), std::vector<std::string>{c.argument}) << c.argument;
  }
  const std::vector<std::string> argv{"a b", "", "c\\\"d", "e"};
  EXPECT_EQ(parse_back(win32::command_line(argv)), argv);
}

// The blank comes before each argument, the first included, so the text starts with one, while an
// empty list gives an empty text. Empty arguments still appear, as a pair of quotes.
TEST(WinText, RunasParametersPutOneBlankBeforeEachArgument) {
  EXPECT_EQ(platform::runas_parameters({"install"}), " install");
  EXPECT_EQ(platform::runas_parameters({"/c", "sc", "start", "Tessavorn_service"}), " /c sc start Tessavorn_service");
  EXPECT_EQ(platform::runas_parameters({"", "a b"}), " \"\" \"a b\"");
  EXPECT_EQ(platform::runas_parameters({}), "");
}

TEST(WinText, BinaryPathIsQuotedOnlyWhenItNeedsIt) {
  EXPECT_EQ(service::binary_path_value("C:\\Tessavorn\\Tessavorn-service.exe"), "C:\\Tessavorn\\Tessavorn-service.exe");
  EXPECT_EQ(service::binary_path_value("C:\\Program Files\\Tessavorn\\Tessavorn-service.exe"),
            "\"C:\\Program Files\\Tessavorn\\Tessavorn-service.exe\"");
  EXPECT_EQ(service::binary_path_value(""), "\"\"");
}

TEST(WinText, CoreArgumentsNameTheConfigurationFolder) {
  // A drive root or an empty path has no parent and gives ".", while a bare file name has an empty
  // parent, which stays empty.
  const struct {
    std::string config, folder;
  } cases[] = {
      {"C:\\Users\\me\\AppData\\Roaming\\app\\runtime.yaml", "C:\\Users\\me\\AppData\\Roaming\\app"},
      {"C:\\", "."},
      {"", "."},
      {"runtime.yaml", ""},
      {"sub\\runtime.yaml", "sub"},
  };
  for (const auto& c : cases) EXPECT_EQ(service::config_folder_of(c.config), c.folder) << c.config;
  const auto args = service::core_arguments("C:\\App\\mihomo.exe", "runtime.yaml");
  EXPECT_EQ(args, (std::vector<std::string>{"C:\\App\\mihomo.exe", "-d", "", "-f", "runtime.yaml"}));
  // The empty folder must show up as a pair of quotes; if it were dropped, -d would take -f as its
  // value.
  EXPECT_EQ(win32::command_line(args), "C:\\App\\mihomo.exe -d \"\" -f runtime.yaml");
}

TEST(WinText, InstallationFolderAndContainment) {
  using std::filesystem::path;
  EXPECT_EQ(service::installation_folder_of(path(L"C:\\App\\Tessavorn-service.exe")), path(L"C:\\App"));
  // A program in the Sidecar folder belongs to the folder above it, so both layouts give C:\App.
  EXPECT_EQ(service::installation_folder_of(path(L"C:\\App\\Sidecar\\Tessavorn-service.exe")), path(L"C:\\App"));
  EXPECT_TRUE(service::lies_inside(path(L"C:\\App\\mihomo.exe"), path(L"C:\\App")));
  // Letter case and a trailing separator make no difference.
  EXPECT_TRUE(service::lies_inside(path(L"c:\\APP\\core\\mihomo.exe"), path(L"C:\\App\\")));
  // Whole path components are compared: as plain text, C:\Apps would start with C:\App.
  EXPECT_FALSE(service::lies_inside(path(L"C:\\Apps\\mihomo.exe"), path(L"C:\\App")));
  // The ".." is resolved before comparing, which turns this path into C:\Users\mihomo.exe.
  EXPECT_FALSE(service::lies_inside(path(L"C:\\App\\..\\Users\\mihomo.exe"), path(L"C:\\App")));
  EXPECT_FALSE(service::lies_inside(path(L"D:\\App\\mihomo.exe"), path(L"C:\\App")));
}

TEST(WinText, ServiceStatesControlsAndUsage) {
  const std::pair<unsigned long, const char*> states[] = {
      {SERVICE_STOPPED, "Stopped"}, {SERVICE_START_PENDING, "Starting"}, {SERVICE_STOP_PENDING, "Stopping"},
      {SERVICE_RUNNING, "Running"}, {SERVICE_CONTINUE_PENDING, "Resuming"}, {SERVICE_PAUSE_PENDING, "Pausing"},
      {SERVICE_PAUSED, "Paused"}};
  for (const auto& [state, name] : states) EXPECT_EQ(service::state_name(state), name);
  const std::pair<unsigned long, unsigned long> controls[] = {
      {SERVICE_CONTROL_STOP, NO_ERROR}, {SERVICE_CONTROL_SHUTDOWN, NO_ERROR},
      {SERVICE_CONTROL_INTERROGATE, NO_ERROR}, {SERVICE_CONTROL_PAUSE, ERROR_CALL_NOT_IMPLEMENTED},
      {SERVICE_CONTROL_CONTINUE, ERROR_CALL_NOT_IMPLEMENTED}, {SERVICE_CONTROL_PARAMCHANGE, ERROR_CALL_NOT_IMPLEMENTED}};
  for (const auto& [control, result] : controls) EXPECT_EQ(service::control_result(control), result) << control;
  EXPECT_TRUE(service::control_stops(SERVICE_CONTROL_SHUTDOWN));
  // Interrogate is answered with NO_ERROR yet must not stop the service, so accepting a control
  // and stopping on it are separate questions.
  EXPECT_FALSE(service::control_stops(SERVICE_CONTROL_INTERROGATE));

  // Command words are case-sensitive, and a leading -h wins over the install after it. Each of
  // these prints the usage to standard output with exit code 0.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"Install"}, {"INSTALL"}, {"-h", "install"}}) {
    std::ostringstream out, err;
    EXPECT_EQ(service::run_command_line(args, out, err), 0);
    EXPECT_EQ(out.str(), service::kUsage);
  }
  EXPECT_EQ(service::format_log_line(42, "[IPC] ", "Client connected"), "[42] [IPC] Client connected\n");
  // A negative number is printed as 0, and a line break inside the message is kept, so one entry
  // can span two lines.
  EXPECT_EQ(service::format_log_line(-5, "", "a\nb"), "[0] a\nb\n");
}

TEST(WinText, ErrorTextCarriesTheCode) {
  const std::string text = win32::error_text(ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(text.ends_with(" (os error 2)")) << text;
  // The system's message depends on the display language, so only its presence before the suffix
  // is checked, not its wording.
  EXPECT_GT(text.size(), std::string(" (os error 2)").size());
}

}  // namespace
}  // namespace tv
