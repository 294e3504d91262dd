#include "ipc_server.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "service_log.h"
#include "service_test_kit.h"

namespace tv::service {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A server on a private socket whose handler echoes what it got and who sent it.
class IpcServerTest : public ::testing::Test {
 protected:
  void SetUp() override { set_log_path(dir / "service.log"); }
  void TearDown() override { stop(); }

  void start(std::chrono::milliseconds io_timeout = 2s) {
    server = std::make_unique<IpcServer>(socket, io_timeout, [](std::string_view request, const Caller& caller) {
      return "OK|" + std::to_string(request.size()) + "|" + std::to_string(caller.uid) + "|" +
             std::string(request.substr(0, 16));
    });
    thread = std::thread([this] { server->run(running); });
  }
  void stop() {
    if (!thread.joinable()) return;
    running = false;
    server->wake();
    thread.join();
  }
  std::string log() const { return test::read_text(dir / "service.log"); }

  test::TempDir dir;
  std::string socket = (dir / "run" / "service.sock").string();
  std::atomic<bool> running{true};
  std::unique_ptr<IpcServer> server;
  std::thread thread;
};

TEST_F(IpcServerTest, AnswersOneRequestPerConnectionAndNamesTheCaller) {
  start();
  EXPECT_EQ(test::exchange(socket, "VERSION").value_or("failed"), "OK|7|" + std::to_string(::geteuid()) + "|VERSION");
  EXPECT_EQ(test::exchange(socket, "STATUS").value_or("failed"), "OK|6|" + std::to_string(::geteuid()) + "|STATUS");
  struct stat st {};
  ASSERT_EQ(::stat(socket.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666u);
  ASSERT_EQ(::stat((dir / "run").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  const std::string text = log();
  for (const char* line : {"] IPC server thread started\n", "] [IPC] IPC loop iteration 1\n", "] [IPC] Client connected\n",
                           "] [IPC] Sending response: OK|7|", "] [IPC] Client disconnected\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
}

TEST_F(IpcServerTest, ASilentClientDoesNotHoldUpOthersAndIsDroppedInTime) {
  start(400ms);
  const int silent = test::connect_to(socket);
  ASSERT_GE(silent, 0);
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(test::exchange(socket, "VERSION", 1s).value_or("failed").substr(0, 5), "OK|7|");
  EXPECT_LT(std::chrono::steady_clock::now() - before, 300ms);
  char byte;
  const timeval tv{.tv_sec = 3, .tv_usec = 0};
  ::setsockopt(silent, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  EXPECT_EQ(::recv(silent, &byte, 1, 0), 0);  // closed by the service, without a reply
  ::close(silent);
  EXPECT_NE(log().find("Client sent no request in time"), std::string::npos);
}

TEST_F(IpcServerTest, ReadsAtMost4096BytesAndSurvivesEmptyConnections) {
  start();
  const int quitter = test::connect_to(socket);
  ::close(quitter);
  EXPECT_EQ(test::exchange(socket, std::string(5000, 'A')).value_or("failed").substr(0, 8), "OK|4096|");
  EXPECT_TRUE(test::wait_until([&] { return log().find("Read failed or empty, bytes_read=0") != std::string::npos; }));
  EXPECT_EQ(test::exchange(socket, "STOP").value_or("failed").substr(0, 5), "OK|4|");
}

TEST_F(IpcServerTest, StopsPromptlyWhileAClientWaitsAndRemovesTheSocket) {
  start();
  ASSERT_TRUE(test::exchange(socket, "VERSION").ok());
  const int silent = test::connect_to(socket);
  const auto before = std::chrono::steady_clock::now();
  stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 500ms);
  ::close(silent);
  EXPECT_FALSE(fs::exists(socket));
  const std::string text = log();
  const size_t stopped = text.find("] [IPC] IPC server stopped\n");
  ASSERT_NE(stopped, std::string::npos);
  EXPECT_EQ(text.find("] IPC server thread exiting\n", stopped), text.rfind("] ") );
}

TEST_F(IpcServerTest, RefusesASocketFolderOthersCanWrite) {
  fs::create_directories(dir / "run");
  fs::permissions(dir / "run", fs::perms(0777));
  start();
  EXPECT_TRUE(test::wait_until([&] { return log().find("Failed to create socket, error: ") != std::string::npos; }));
  EXPECT_FALSE(fs::exists(socket));
  stop();
}

}  // namespace
}  // namespace tv::service
