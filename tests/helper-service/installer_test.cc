/*
 * Checks the texts the installer and the command line produce: the escaped program path, the unit
 * file that carries it, the names for the manager's states and the usage. They are compared as
 * strings, so no service is installed or queried here.
 */
#include "installer.h"

#include <gtest/gtest.h>

#include "command_line.h"

namespace tv::service {
namespace {

TEST(ExecStartValue, QuotesAndEscapesWhatTheManagerWouldReadOtherwise) {
  // Quotes are added for a space, a quote, a backslash, a line break or an empty path. Percent and
  // dollar signs are doubled instead, without quotes, since systemd would expand them:
  // "/opt/100%/s" becomes "/opt/100%%/s".
  const struct {
    std::string program, value;
  } cases[] = {
      {"/opt/tessavorn/Tessavorn-service", "/opt/tessavorn/Tessavorn-service"},
      {"/opt/Tessavorn App/Tessavorn-service", "\"/opt/Tessavorn App/Tessavorn-service\""},
      {"/opt/a\"b/s", "\"/opt/a\\\"b/s\""},
      {"/opt/a\\b/s", "\"/opt/a\\\\b/s\""},
      {"/opt/100%/s", "/opt/100%%/s"},
      {"/opt/$HOME/s", "/opt/$$HOME/s"},
      {"/opt/new\nline", "\"/opt/new\\x0aline\""},
      {"", "\"\""},
  };
  for (const auto& c : cases) EXPECT_EQ(exec_start_value(c.program), c.value) << c.program;
}

TEST(UnitFileText, IsANotifyServiceStartedOnDemand) {
  const std::string text = unit_file_text("/opt/t/Tessavorn-service");
  EXPECT_NE(text.find("Description=Tessavorn TUN mode helper service\n"), std::string::npos);
  // With this type systemd counts the service as started only once it reports that it is ready.
  EXPECT_NE(text.find("Type=notify\n"), std::string::npos);
  EXPECT_NE(text.find("ExecStart=/opt/t/Tessavorn-service\n"), std::string::npos);
  EXPECT_EQ(text.find("[Install]"), std::string::npos);  // never started at boot
}

TEST(StateName, MapsTheManagersStates) {
  const struct {
    const char* active;
    const char* name;
  } cases[] = {{"active", "Running"},   {"reloading", "Running"}, {"activating", "Starting"},
               {"deactivating", "Stopping"}, {"inactive", "Stopped"}, {"failed", "Stopped"}};
  for (const auto& c : cases) EXPECT_EQ(state_name(c.active), c.name) << c.active;
}

TEST(CommandLine, UnknownWordsPrintTheUsage) {
  // Command words are case-sensitive, so "Install" installs nothing. An unknown word still ends
  // with 0 and prints to the normal output.
  for (const char* word : {"Install", "INSTALL", "-h", "--help", "stop"}) {
    std::ostringstream out, err;
    EXPECT_EQ(run_command_line({word, "extra"}, out, err), 0) << word;
    EXPECT_EQ(out.str(), kUsage);
    EXPECT_EQ(err.str(), "");
  }
}

TEST(CommandLine, UsageIsSevenAlignedLines) {
  EXPECT_EQ(std::string(kUsage),
            "Tessavorn Service\n\nUsage:\n"
            "  Tessavorn-service              Run as systemd service\n"
            "  Tessavorn-service install      Install service\n"
            "  Tessavorn-service uninstall    Uninstall service\n"
            "  Tessavorn-service status       Query service status\n");
}

}  // namespace
}  // namespace tv::service
