// Runs the stand-in core as a real process on loopback and checks what the client relies on.
#include "connections.h"
#include "yaml_json.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Shared by sample_config, which writes it into the configuration, and by call, which sends it
// unless told otherwise. The two must agree, or the tests would get 401 instead of the status they
// look for.
const char kSecret[] = "s3cret";

// Binds with port 0 so that the kernel picks a free port, then reads the choice back with
// getsockname. The socket is closed before returning, so the number is handed out without being
// reserved.
int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

// Polls `done` about every 20 ms until it holds or the limit passes. Callers may give `done` side
// effects, as wait_exit and start do: it stops being called as soon as it has returned true.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  // One last look after the deadline, so a condition that came true during the final sleep still
  // counts. It also means `done` runs at least once even with a limit of zero.
  return done();
}

// A file that can't be opened gives an empty text and no error, which lets tests poll a log before
// the process has created it.
std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A fresh directory that is deleted with all its contents when the object goes. Whatever still
// writes into it has to be stopped first.
struct TempDir {
  fs::path path;
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp overwrites the six X in place, so it needs this
    // writable string and not a literal.
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/standin-core-XXXXXX";
    path = mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path); }
};

// The stand-in started as the client starts it: -d <dir> -f <file>, output captured in a file.
class CoreProcess {
 public:
  CoreProcess(const fs::path& dir, const fs::path& config, std::vector<std::string> env = {}) : out_(dir / "core.out") {
    const char* bin = std::getenv("TV_STANDIN_DIR");
    std::string exe = std::string(bin ? bin : ".") + "/mihomo";
    pid_ = fork();
    if (pid_ == 0) {
      FILE* out = std::fopen(out_.c_str(), "w");
      // Both descriptors come from one open file and share its offset, so stdout and stderr append
      // after one another instead of overwriting each other.
      dup2(fileno(out), 1);
      dup2(fileno(out), 2);
      // Runs in the child, so the test process keeps its own environment. putenv stores the
      // pointer and not a copy, which works here because `env` lives until execl replaces the
      // process image.
      for (auto& e : env) putenv(e.data());
      execl(exe.c_str(), "mihomo", "-d", dir.c_str(), "-f", config.c_str(), static_cast<char*>(nullptr));
      // Reached when execl fails. _exit skips the exit handlers and stream flushing inherited from
      // the test process, which would otherwise run a second time in the child.
      _exit(127);
    }
  }
  ~CoreProcess() {
    // Signals the child only while it hasn't been reaped: after that its process id may belong to
    // another process. Waiting after SIGKILL leaves no zombie and makes sure the process is gone
    // when the destructor returns.
    if (!status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // The wait status once the process has ended within the limit.
  std::optional<int> wait_exit(std::chrono::milliseconds limit) {
    // The result of wait_until is dropped because status_ already tells the two outcomes apart: it
    // stays empty if the limit passes while the process still runs.
    wait_until(
        [&] {
          int st = 0;
          // WNOHANG keeps each poll from blocking. The child can be reaped once; a later waitpid
          // returns -1, the comparison fails and the status stored earlier is kept, so wait_exit
          // can be called again.
          if (waitpid(pid_, &st, WNOHANG) == pid_) status_ = st;
          return status_.has_value();
        },
        limit);
    return status_;
  }
  // Returns the raw wait status, not an exit code. Comparing it with 0 is still exact: it is 0
  // when the process exited normally with code 0, while death by a signal gives another value.
  std::optional<int> terminate() {
    kill(pid_, SIGTERM);
    return wait_exit(5s);
  }
  // Reads the file anew on each call, so a caller can poll it while the process is still writing.
  std::string output() const { return read_file(out_); }
  // Its number of threads, from the kernel's record.
  int threads() const {
    std::istringstream status(read_file("/proc/" + std::to_string(pid_) + "/status"));
    for (std::string line; std::getline(status, line);) {
      // The number follows a tab, which std::stoi skips: "Threads:\t12" gives 12. If the record
      // can't be read there is no such line and the result is -1.
      if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
    }
    return -1;
  }

 private:
  fs::path out_;
  pid_t pid_ = -1;
  // Empty until the process has been reaped. The destructor also reads it to decide whether pid_
  // may still be signalled.
  std::optional<int> status_;
};

// Echoes every byte back until the peer closes.
class EchoServer {
 public:
  // Binding and listening finish before the thread starts, so port() is valid once the constructor
  // returns and early connections wait in the backlog.
  EchoServer() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(fd_, 16);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      std::vector<std::thread> peers;
      // Runs until accept fails, which the destructor brings about by shutting the listening
      // socket down.
      for (int c; (c = accept(fd_, nullptr, nullptr)) >= 0;) {
        peers.emplace_back([c] {
          char buf[4096];
          // MSG_NOSIGNAL turns a write to a closed peer into an error return. Without it SIGPIPE
          // would end the whole test process.
          for (ssize_t n; (n = recv(c, buf, sizeof buf, 0)) > 0;) send(c, buf, n, MSG_NOSIGNAL);
          close(c);
        });
      }
      // Each peer thread ends when its connection does, so destroying the server blocks until
      // every echoed connection is closed. A test must not keep one open past the server's
      // lifetime.
      for (auto& p : peers) p.join();
    });
  }
  ~EchoServer() {
    // Closing the descriptor alone would not wake a thread already blocked in accept on Linux; the
    // shutdown does, and the join below depends on it.
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  int port() const { return port_; }

 private:
  int fd_ = -1, port_ = 0;
  std::thread thread_;
};

// Returns a connected socket that the caller must close, or -1 when the connection is refused or
// fails.
int connect_loopback(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  // Limits each receive to five seconds, so a peer that stays silent makes a test fail and not
  // hang.
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

// Collects exactly `n` bytes unless the stream ends, fails or times out first; then it returns
// what came so far. An empty result is how the tests see that the other side closed the
// connection.
std::string recv_some(int fd, size_t n) {
  std::string out;
  char buf[512];
  while (out.size() < n) {
    // Asks for no more than is still missing, so bytes after the first `n` stay in the socket for
    // the next call. TCP may deliver a message in pieces, hence the loop.
    ssize_t r = recv(fd, buf, std::min(sizeof buf, n - out.size()), 0);
    if (r <= 0) break;
    out.append(buf, r);
  }
  return out;
}

// A SOCKS5 CONNECT through the mixed port; returns the reply code and leaves the socket in `fd`.
int socks_connect(int mixed_port, const std::string& domain_or_ip, int port, bool as_domain, int& fd) {
  fd = connect_loopback(mixed_port);
  // The length is given because the text holds a zero byte, at which the plain constructor would
  // stop. The bytes say version 5, one method offered, no authentication.
  std::string greet("\x05\x01\x00", 3);
  send(fd, greet.data(), greet.size(), 0);
  // The server must choose that method by answering 05 00. On any other answer the result is -1,
  // with `fd` already set, so the caller still has it to close.
  if (recv_some(fd, 2) != std::string("\x05\x00", 2)) return -1;
  std::string req("\x05\x01\x00", 3);
  if (as_domain) {
    req += '\x03';
    // The length goes out as a single byte, so a name can have at most 255 characters.
    req += static_cast<char>(domain_or_ip.size());
    req += domain_or_ip;
  } else {
    in_addr a{};
    inet_pton(AF_INET, domain_or_ip.c_str(), &a);
    req += '\x01';
    // inet_pton already stores the address in network order, so its four bytes are copied as they
    // are.
    req.append(reinterpret_cast<char*>(&a), 4);
  }
  // The port goes out high byte first: 443 is sent as 01 BB.
  req += static_cast<char>(port >> 8);
  req += static_cast<char>(port & 0xFF);
  send(fd, req.data(), req.size(), 0);
  // A reply with an IPv4 address has 10 bytes: four of header, four of address, two of port. The
  // second byte is the result code, 0 for success; a shorter reply gives -1.
  std::string reply = recv_some(fd, 10);
  return reply.size() == 10 ? static_cast<unsigned char>(reply[1]) : -1;
}

// Builds the configuration the tests share. `extra` lands right after the rules list, so text
// indented as "  - ..." adds rules, while text starting at the margin adds top-level keys. The
// three nodes cover a fast delay (30), one too slow for short timeouts (3000) and a failing one.
// The last rule sends whatever the first two don't match to Proxy, which starts on Auto.
std::string sample_config(int controller, int mixed, const std::string& extra = "") {
  return "mixed-port: " + std::to_string(mixed) +
         "\n"
         "allow-lan: false\n"
         "mode: rule\n"
         "log-level: info\n"
         "external-controller: 127.0.0.1:" +
         std::to_string(controller) +
         "\n"
         "secret: " +
         kSecret +
         "\n"
         "proxies:\n"
         "  - {name: \"HK 01/a\", type: ss, server: 127.0.0.1, port: 1, udp: true, x-test-delay-ms: 30}\n"
         "  - name: JP 02\n"
         "    type: vmess\n"
         "    server: 127.0.0.1\n"
         "    port: 2\n"
         "    x-test-delay-ms: 3000\n"
         "  - {name: Broken, type: trojan, server: 127.0.0.1, port: 3, x-test-delay-ms: error}\n"
         "proxy-groups:\n"
         "  - name: Proxy\n"
         "    type: select\n"
         "    proxies: [Auto, \"HK 01/a\", JP 02, Broken]\n"
         "  - {name: Auto, type: url-test, proxies: [JP 02, \"HK 01/a\"]}\n"
         "rules:\n"
         "  - DOMAIN-SUFFIX,blocked.test,REJECT\n"
         "  - DOMAIN,localhost,DIRECT\n"
         "  - MATCH,Proxy\n" +
         extra;
}

class StandinCore : public ::testing::Test {
 protected:
  // The controller's port is the one the stand-in bound (0 asks it for any), read from its log: a port probed free
  // here and handed over could be another process's by then.
  void start(const std::string& extra = "", std::vector<std::string> env = {}) {
    // Unlike the controller's port, this one is chosen here, since the tests need the number and
    // start() reads just the controller's address from the log.
    mixed_port = free_port();
    config = dir.path / "config.yaml";
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the process is started to read it.
    std::ofstream(config) << sample_config(0, mixed_port, extra);
    core.emplace(dir.path, config, std::move(env));
    // The condition also stores the port it finds: it stays 0, and so not ready, until the line
    // appears in the output. The get below needs that value.
    ASSERT_TRUE(wait_until([&] { return (controller_port = listening_port(core->output())) > 0; }, 10s))
        << core->output();
    ASSERT_TRUE(wait_until([&] { return get("/version").status == 200; }, 10s)) << core->output();
  }

  // Gives 0 while the line is missing. atoi stops at the first character that is not a digit, so
  // "...127.0.0.1:9090\n" gives 9090.
  static int listening_port(const std::string& output) {
    const std::string mark = "RESTful API listening at: 127.0.0.1:";
    const auto at = output.find(mark);
    return at == std::string::npos ? 0 : std::atoi(output.c_str() + at + mark.size());
  }

  struct Reply {
    // Stays -1 when no HTTP answer came at all, which sets a refused connection apart from an
    // error status.
    int status = -1;
    json body;
    std::string text;
    std::string content_type;
  };

  // Sends one request over a new client. A `secret` of nullopt leaves the Authorization header out
  // altogether, which differs from sending a wrong one. Any method other than GET, PUT and PATCH
  // is sent as DELETE.
  Reply call(const std::string& method, const std::string& path, const std::string& body = "",
             std::optional<std::string> secret = kSecret) {
    httplib::Client c("127.0.0.1", controller_port);
    c.set_read_timeout(10, 0);
    httplib::Headers headers;
    if (secret) headers.emplace("Authorization", "Bearer " + *secret);
    httplib::Result r = method == "GET"      ? c.Get(path.c_str(), headers)
                        : method == "PUT"    ? c.Put(path.c_str(), headers, body, "application/json")
                        : method == "PATCH"  ? c.Patch(path.c_str(), headers, body, "application/json")
                                             : c.Delete(path.c_str(), headers);
    if (!r) return {};
    // With exceptions turned off, a body that isn't JSON, such as the empty one of a 204 or a
    // plain-text 404, becomes a discarded value instead of throwing. `text` keeps the raw bytes
    // for those cases.
    return {r->status, json::parse(r->body, nullptr, false), r->body, r->get_header_value("Content-Type")};
  }
  Reply get(const std::string& path) { return call("GET", path); }

  // Declared before `core` on purpose: members are destroyed in reverse order, so the process is
  // killed before its directory is removed.
  TempDir dir;
  fs::path config;
  int controller_port = 0, mixed_port = 0;
  // Optional because the configuration has to be on disk before the process starts, and some tests
  // use a CoreProcess of their own.
  std::optional<CoreProcess> core;
};

TEST(YamlToJson, KeepsQuotedTextsAndResolvesPlainScalars) {
  // `b` differs from `a` only by its quotes and must stay text, `d` uses the YAML null sign, and
  // `copy` is an alias that has to expand to the mapping anchored at `base`.
  json v = standin::yaml_to_json(
      "a: 1053\nb: \"1053\"\nc: true\nd: ~\ne: 1.5\nf: [x, 'y']\nbase: &b {k: v}\ncopy: *b\n");
  EXPECT_EQ(v["a"], 1053);
  EXPECT_EQ(v["b"], "1053");
  EXPECT_EQ(v["c"], true);
  EXPECT_TRUE(v["d"].is_null());
  EXPECT_EQ(v["e"], 1.5);
  EXPECT_EQ(v["f"], json({"x", "y"}));
  // A list holding one pair whose first item is text builds an object, so this expects {"k": "v"},
  // while the list two lines up builds an array.
  EXPECT_EQ(v["copy"], json({{"k", "v"}}));
  // An unclosed list and a second document in the same text must both throw; neither may come back
  // as a partial value.
  EXPECT_THROW(standin::yaml_to_json("a: [1, 2"), std::runtime_error);
  EXPECT_THROW(standin::yaml_to_json("a: 1\n---\nb: 2\n"), std::runtime_error);
}

TEST_F(StandinCore, ControllerRequiresTheBearerSecret) {
  start();
  EXPECT_EQ(call("GET", "/version", "", std::nullopt).status, 401);
  EXPECT_EQ(call("GET", "/version", "", std::string("wrong")).status, 401);
  Reply v = get("/version");
  EXPECT_EQ(v.status, 200);
  EXPECT_TRUE(v.body["version"].is_string());
  // Reading the log after the process has ended makes sure that everything it printed is there.
  EXPECT_EQ(core->terminate(), 0);
  EXPECT_NE(core->output().find("RESTful API listening at: 127.0.0.1:" + std::to_string(controller_port)),
            std::string::npos);
}

TEST_F(StandinCore, ConfigsReadPatchAndReload) {
  fs::path log = dir.path / "requests.jsonl";
  start("", {"STANDIN_CORE_REQUEST_LOG=" + log.string()});
  Reply c = get("/configs");
  EXPECT_EQ(c.body["mixed-port"], mixed_port);
  EXPECT_EQ(c.body["mode"], "rule");
  EXPECT_EQ(c.body["allow-lan"], false);

  // The mode is sent with a capital and read back below in lower case, so the comparison must
  // ignore case and the stored form is lower case.
  EXPECT_EQ(call("PATCH", "/configs", R"({"mode":"Global"})").status, 204);
  EXPECT_EQ(call("PATCH", "/configs", R"({"tun":{"enable":false}})").status, 204);
  EXPECT_EQ(call("PATCH", "/configs", R"({"mode":"sideways"})").status, 400);
  // Read after all three patches: the tun patch left the mode alone, and so did the refused
  // "sideways".
  EXPECT_EQ(get("/configs").body["mode"], "global");

  fs::path other = dir.path / "runtime.yaml";
  std::ofstream(other) << "mixed-port: 1\nmode: direct\nproxies:\n  - {name: Solo, type: ss}\n";
  // A path with an empty payload makes the core load the file. The mode and the node Solo prove
  // that the running configuration was replaced by it.
  EXPECT_EQ(call("PUT", "/configs?force=true", json{{"path", other.string()}, {"payload", ""}}.dump()).status, 204);
  EXPECT_EQ(get("/configs").body["mode"], "direct");
  EXPECT_TRUE(get("/proxies").body["proxies"].contains("Solo"));
  Reply bad = call("PUT", "/configs", json{{"path", (dir.path / "missing.yaml").string()}, {"payload", ""}}.dump());
  EXPECT_EQ(bad.status, 400);
  EXPECT_TRUE(bad.body["message"].is_string());

  std::vector<json> lines;
  std::istringstream in(read_file(log));
  for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
  // Two PUT requests were logged. The search stops at the first, which is the successful reload
  // and not the one with the missing file.
  auto put = std::find_if(lines.begin(), lines.end(), [](const json& l) { return l["method"] == "PUT"; });
  ASSERT_NE(put, lines.end());
  EXPECT_EQ((*put)["path"], "/configs?force=true");
  EXPECT_EQ((*put)["body"]["path"], other.string());
  EXPECT_EQ((*put)["status"], 204);
}

TEST_F(StandinCore, ListsProxiesAndChangesASelection) {
  start();
  // A group reports its members and current choice, a plain node its type and delay history. Types
  // come back under the core's own names, so `select` reads as Selector and `ss` as Shadowsocks.
  json proxies = get("/proxies").body["proxies"];
  EXPECT_EQ(proxies["Proxy"]["type"], "Selector");
  EXPECT_EQ(proxies["Proxy"]["now"], "Auto");
  EXPECT_EQ(proxies["Proxy"]["all"], json({"Auto", "HK 01/a", "JP 02", "Broken"}));
  EXPECT_EQ(proxies["Auto"]["type"], "URLTest");
  EXPECT_EQ(proxies["Auto"]["now"], "HK 01/a");  // the faster scripted member
  EXPECT_EQ(proxies["HK 01/a"]["type"], "Shadowsocks");
  EXPECT_EQ(proxies["HK 01/a"]["udp"], true);
  EXPECT_TRUE(proxies["HK 01/a"]["history"].is_array());
  EXPECT_TRUE(proxies.contains("GLOBAL") && proxies.contains("DIRECT"));

  EXPECT_EQ(call("PUT", "/proxies/Proxy", R"({"name":"HK 01/a"})").status, 204);
  EXPECT_EQ(get("/proxies/Proxy").body["now"], "HK 01/a");
  // The slash in the name travels as %2F and must count as part of the name. Decoding before the
  // path is split would turn it into two segments.
  EXPECT_EQ(get("/proxies/HK%2001%2Fa").body["name"], "HK 01/a");
  EXPECT_EQ(get("/proxies/Nowhere").status, 404);

  struct Case {
    std::string path, body;
    int status;
  };
  // In order: a member the group doesn't have, a group that picks for itself and so can't be set
  // by hand, an unknown group, and a body that isn't JSON. Only the unknown group is a 404.
  for (const Case& c : std::vector<Case>{{"/proxies/Proxy", R"({"name":"Nope"})", 400},
                                         {"/proxies/Auto", R"({"name":"JP 02"})", 400},
                                         {"/proxies/Nowhere", R"({"name":"JP 02"})", 404},
                                         {"/proxies/Proxy", "not json", 400}}) {
    EXPECT_EQ(call("PUT", c.path, c.body).status, c.status) << c.path << " " << c.body;
  }
  // The selection made earlier has to survive all four refused requests.
  EXPECT_EQ(get("/proxies/Proxy").body["now"], "HK 01/a");
}

TEST_F(StandinCore, DelayTestsFollowTheScript) {
  fs::path script = dir.path / "delays.json";
  // The script file doesn't exist yet, so the delays come from the configuration until it is
  // written near the end of the test.
  start("", {"STANDIN_CORE_DELAYS=" + script.string()});
  const std::string url = "?url=http%3A%2F%2F127.0.0.1%3A1%2Fgenerate_204&timeout=";
  struct Case {
    std::string name;
    int timeout, status;
    std::optional<int> delay;
  };
  // Auto answers with the 30 ms of its faster member. JP 02 is scripted at 3000 ms against a
  // timeout of 150 and so ends in 504, while Broken fails with 503 although its timeout is long
  // enough.
  for (const Case& c : std::vector<Case>{{"HK%2001%2Fa", 1000, 200, 30},
                                         {"Auto", 1000, 200, 30},
                                         {"JP%2002", 150, 504, std::nullopt},
                                         {"Broken", 1000, 503, std::nullopt},
                                         {"Nowhere", 1000, 404, std::nullopt}}) {
    auto begun = Clock::now();
    Reply r = get("/proxies/" + c.name + "/delay" + url + std::to_string(c.timeout));
    EXPECT_EQ(r.status, c.status) << c.name;
    if (c.delay) {
      EXPECT_EQ(r.body["delay"], *c.delay) << c.name;
    }
    // A timeout must really be waited out, not answered at once. The bound is 10 ms below the 150
    // asked for, to allow for clock differences.
    if (c.status == 504) {
      EXPECT_GE(Clock::now() - begun, 140ms);
    }
  }
  EXPECT_EQ(get("/proxies/Broken/delay?url=x").status, 400);  // no timeout
  // The timeout is a 16-bit number to the core; the probe address must be given.
  Reply too_long = get("/proxies/HK%2001%2Fa/delay" + url + "32768");
  EXPECT_EQ(too_long.status, 400);
  EXPECT_EQ(too_long.body, json({{"message", "Body invalid"}}));
  // The largest signed 16-bit value is still accepted, one below the value refused above.
  EXPECT_EQ(get("/proxies/HK%2001%2Fa/delay" + url + "32767").status, 200);
  for (const std::string& no_url : {"?timeout=1000", "?url=&timeout=1000"}) {
    Reply r = get("/proxies/HK%2001%2Fa/delay" + no_url);
    EXPECT_EQ(r.status, 503) << no_url;
    EXPECT_TRUE(r.body["message"].is_string()) << no_url;
  }
  for (const char* builtin : {"REJECT", "REJECT-DROP", "COMPATIBLE", "PASS"}) {
    EXPECT_EQ(get(std::string("/proxies/") + builtin + "/delay" + url + "1000").status, 503) << builtin;
  }

  json history = get("/proxies/HK%2001%2Fa").body["history"];
  // Three results: the node's own test in the table, the test of Auto, which is recorded on the
  // member it uses, and the one with timeout 32767. The requests refused for a bad timeout or a
  // missing address leave no entry.
  ASSERT_EQ(history.size(), 3u);
  EXPECT_EQ(history.back()["delay"], 30);
  // A test that timed out is recorded as a delay of 0.
  EXPECT_EQ(get("/proxies/JP%2002").body["history"].back()["delay"], 0);

  // The running core has to pick up the new file without a restart, and its 40 has to win over the
  // 3000 in the configuration.
  std::ofstream(script) << R"({"JP 02": 40})";
  EXPECT_EQ(get("/proxies/JP%2002/delay" + url + "1000").body["delay"], 40);
}

// Its workers start as requests come: a thousand threads up front took a thousand process ids per stand-in, and a
// full parallel run ran out of them (the stand-in then died just after it began listening).
TEST_F(StandinCore, StartsItsWorkersAsRequestsComeNotUpFront) {
  start();
  // Counted after start() has had its first answer, so the controller is already serving by then.
  const int threads = core->threads();
  EXPECT_GT(threads, 0);
  EXPECT_LT(threads, 64);
  EXPECT_EQ(core->terminate(), 0);
}

TEST_F(StandinCore, MixedPortForwardsToLoopbackAndReportsConnections) {
  start();
  EchoServer echo;
  int fd = -1;
  // Code 0 is SOCKS5 success. The address matches neither of the two domain rules, so the
  // connection falls through to MATCH.
  ASSERT_EQ(socks_connect(mixed_port, "127.0.0.1", echo.port(), false, fd), 0);
  send(fd, "hello", 5, 0);
  EXPECT_EQ(recv_some(fd, 5), "hello");

  json conns = get("/connections").body;
  ASSERT_EQ(conns["connections"].size(), 1u);
  json c = conns["connections"][0];
  EXPECT_EQ(c["metadata"]["type"], "Socks5");
  EXPECT_EQ(c["metadata"]["network"], "tcp");
  EXPECT_EQ(c["metadata"]["destinationIP"], "127.0.0.1");
  EXPECT_EQ(c["metadata"]["destinationPort"], std::to_string(echo.port()));
  EXPECT_TRUE(c["metadata"]["sourcePort"].is_string());
  EXPECT_EQ(c["rule"], "Match");
  // The chain runs from the node actually used outwards to the group the rule named: Proxy chose
  // Auto, which chose HK 01/a.
  EXPECT_EQ(c["chains"], json({"HK 01/a", "Auto", "Proxy"}));
  // Only relayed payload is counted: "hello" is 5 bytes each way, and the SOCKS handshake is left
  // out.
  EXPECT_EQ(c["upload"], 5);
  EXPECT_EQ(c["download"], 5);

  EXPECT_EQ(call("DELETE", "/connections/" + c["id"].get<std::string>()).status, 204);
  EXPECT_EQ(recv_some(fd, 1), "");  // closed by the core
  close(fd);
  // Polled, since the entry may outlast the closing of the client's socket by a moment. empty()
  // holds for a null list as well as for an empty one.
  EXPECT_TRUE(wait_until([&] { return get("/connections").body["connections"].empty(); }, 3s));
  // The total keeps the bytes of a connection that is gone.
  EXPECT_EQ(get("/connections").body["uploadTotal"], 5);
  EXPECT_EQ(call("DELETE", "/connections/" + c["id"].get<std::string>()).status, 204) << "an unknown id is no error";

  // HTTP CONNECT by name, then closing every connection at once.
  int tunnel = connect_loopback(mixed_port);
  // The name matches the DOMAIN rule for localhost, so this connection goes out through DIRECT,
  // with no group in its chain.
  std::string connect = "CONNECT localhost:" + std::to_string(echo.port()) + " HTTP/1.1\r\n\r\n";
  send(tunnel, connect.data(), connect.size(), 0);
  // The status line has 35 characters and the two line ends add 4. Reading exactly 39 leaves the
  // tunnel's own data untouched.
  EXPECT_EQ(recv_some(tunnel, 39), "HTTP/1.1 200 Connection established\r\n\r\n");
  send(tunnel, "abc", 3, 0);
  EXPECT_EQ(recv_some(tunnel, 3), "abc");
  c = get("/connections").body["connections"][0];
  EXPECT_EQ(c["metadata"]["type"], "HTTPS");
  EXPECT_EQ(c["metadata"]["host"], "localhost");
  EXPECT_EQ(c["rule"], "Domain");
  EXPECT_EQ(c["chains"], json({"DIRECT"}));
  EXPECT_EQ(call("DELETE", "/connections").status, 204);
  EXPECT_EQ(recv_some(tunnel, 1), "");
  close(tunnel);
  // 5 bytes from the first connection plus 3 from this one.
  EXPECT_TRUE(wait_until([&] { return get("/connections").body["uploadTotal"] == 8; }, 3s));

  // SIGTERM with a connection still open ends the core cleanly and closes the connection.
  ASSERT_EQ(socks_connect(mixed_port, "127.0.0.1", echo.port(), false, fd), 0);
  EXPECT_EQ(core->terminate(), 0);
  EXPECT_EQ(recv_some(fd, 1), "");
  close(fd);
}

TEST_F(StandinCore, MixedPortRefusesEverythingButLoopback) {
  start();
  int fd = -1;
  // SOCKS5 code 2 means that the rules don't allow the connection. It is expected both for an
  // address and for a name.
  EXPECT_EQ(socks_connect(mixed_port, "10.1.2.3", 80, false, fd), 2);
  close(fd);
  EXPECT_EQ(socks_connect(mixed_port, "example.com", 80, true, fd), 2);
  close(fd);
  // An address over CONNECT, a plain HTTP request, and a name caught by the REJECT rule. All three
  // must get the same answer.
  for (const std::string request : {"CONNECT 192.0.2.1:443 HTTP/1.1\r\n\r\n",
                                    "GET http://example.com/ HTTP/1.1\r\nHost: example.com\r\n\r\n",
                                    "CONNECT blocked.test:443 HTTP/1.1\r\n\r\n"}) {
    int s = connect_loopback(mixed_port);
    send(s, request.data(), request.size(), 0);
    // 22 is the length of the expected text; the rest of the response stays unread.
    EXPECT_EQ(recv_some(s, 22), "HTTP/1.1 403 Forbidden") << request;
    close(s);
  }
  EXPECT_TRUE(get("/connections").body["connections"].empty());
}

TEST_F(StandinCore, PlainHttpProxyRequestReachesALoopbackServer) {
  start();
  httplib::Server target;
  target.Get("/generate_204", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  // Binding first makes the port known here before the serving thread starts.
  int port = target.bind_to_any_port("127.0.0.1");
  std::thread t([&] { target.listen_after_bind(); });
  httplib::Client client("127.0.0.1", port);
  client.set_proxy("127.0.0.1", mixed_port);
  auto r = client.Get("/generate_204");
  // The server is stopped and its thread joined before the assertion. A failed ASSERT_TRUE returns
  // from the test, and destroying a thread that is still joinable would terminate the process.
  target.stop();
  t.join();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 204);
  EXPECT_TRUE(wait_until([&] { return get("/connections").body["downloadTotal"] > 0; }, 3s));
}

// Steady scripted traffic in the totals, a slow selection and the log of what went through the mixed port.
TEST_F(StandinCore, ScriptedTrafficSlowSelectionAndProxyLog) {
  fs::path log = dir.path / "proxied.jsonl";
  // The pair is upload and download in bytes per second, so about a second passes before the wait
  // below is met.
  start("x-test-select-delay-ms: 300\n", {"STANDIN_CORE_TRAFFIC=1000,50000", "STANDIN_CORE_PROXY_LOG=" + log.string()});
  ASSERT_TRUE(wait_until([&] { return get("/connections").body["downloadTotal"].get<uint64_t>() >= 50000; }, 5s));
  // Both totals are taken from one reply, because they keep growing: two separate requests would
  // break the exact ratio of 50.
  json totals = get("/connections").body;
  EXPECT_EQ(totals["downloadTotal"].get<uint64_t>(), 50 * totals["uploadTotal"].get<uint64_t>());
  // The scripted flow adds to the totals without appearing as a connection.
  EXPECT_TRUE(totals["connections"].is_null());

  const auto asked = Clock::now();
  EXPECT_EQ(call("PUT", "/proxies/Proxy", R"({"name":"JP 02"})").status, 204);
  // The PUT may answer only after the 300 ms set in the configuration.
  EXPECT_GE(Clock::now() - asked, 300ms);

  httplib::Server target;
  target.Get("/page", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
  int port = target.bind_to_any_port("127.0.0.1");
  std::thread t([&] { target.listen_after_bind(); });
  httplib::Client client("127.0.0.1", port);
  client.set_proxy("127.0.0.1", mixed_port);
  auto r = client.Get("/page");
  target.stop();
  t.join();
  ASSERT_TRUE(r);
  int s = connect_loopback(mixed_port);
  const std::string refused = "CONNECT 192.0.2.1:443 HTTP/1.1\r\n\r\n";
  send(s, refused.data(), refused.size(), 0);
  EXPECT_EQ(recv_some(s, 22), "HTTP/1.1 403 Forbidden");
  close(s);

  std::istringstream in(read_file(log));
  std::vector<json> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
  // One relayed and one refused request give two lines, in the order they were sent. A plain
  // request is logged with its full address, a CONNECT with host and port.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], json({{"type", "HTTP"}, {"method", "GET"},
                            {"target", "http://127.0.0.1:" + std::to_string(port) + "/page"}, {"outcome", "relayed"}}));
  EXPECT_EQ(lines[1], json({{"type", "HTTPS"}, {"method", "CONNECT"}, {"target", "192.0.2.1:443"}, {"outcome", "refused"}}));
}

TEST_F(StandinCore, ScriptedConnectionsAndRules) {
  start(
      "x-test-connections:\n"
      "  - {id: c-1, upload: 10, download: 20, rule: DomainSuffix, rulePayload: example.com,\n"
      "     chains: [HK 01/a, Proxy], metadata: {host: api.example.com, destinationPort: \"443\"}}\n");
  json conns = get("/connections").body;
  ASSERT_EQ(conns["connections"].size(), 1u);
  EXPECT_EQ(conns["connections"][0]["metadata"]["host"], "api.example.com");
  // The script gives no network for this connection; the core fills in tcp.
  EXPECT_EQ(conns["connections"][0]["metadata"]["network"], "tcp");
  EXPECT_EQ(conns["uploadTotal"], 10);
  EXPECT_EQ(conns["downloadTotal"], 20);
  EXPECT_EQ(call("DELETE", "/connections/c-1").status, 204);
  EXPECT_TRUE(get("/connections").body["connections"].empty());
  // Closing the scripted connection removes it from the list, but its 20 bytes stay in the total.
  EXPECT_EQ(get("/connections").body["downloadTotal"], 20);

  json rules = get("/rules").body["rules"];
  ASSERT_EQ(rules.size(), 3u);
  EXPECT_EQ(rules[0], json({{"type", "DomainSuffix"}, {"payload", "blocked.test"}, {"proxy", "REJECT"}, {"size", -1}}));
  EXPECT_EQ(rules[2]["type"], "Match");
  EXPECT_EQ(rules[2]["proxy"], "Proxy");
}

TEST_F(StandinCore, ScriptedConnectionsGrowAtTheirScriptedRate) {
  start(
      "x-test-connections:\n"
      "  - {id: fast, upload: 100, download: 1000, x-test-rate: {upload: 1000, download: 100000}}\n"
      "  - {id: still, upload: 5, download: 6}\n");
  // At 100000 bytes per second the first connection gains about 2000 between two polls 20 ms
  // apart. The second has no rate and has to stand still.
  json first = get("/connections").body;
  ASSERT_EQ(first["connections"].size(), 2u);
  // The keys that drive the script must not leak into the replies.
  EXPECT_FALSE(first["connections"][0].contains("x-test-rate"));
  EXPECT_FALSE(first["connections"][0].contains("x-test-since-ms"));
  const auto download = first["connections"][0]["download"].get<uint64_t>();
  ASSERT_TRUE(wait_until([&] { return get("/connections").body["connections"][0]["download"].get<uint64_t>() > download; }, 3s));
  json later = get("/connections").body;
  EXPECT_GT(later["connections"][0]["upload"].get<uint64_t>(), 100u);
  EXPECT_EQ(later["connections"][1]["download"], 6);
  // A closed connection leaves the bytes it had grown to in the totals.
  EXPECT_EQ(call("DELETE", "/connections/fast").status, 204);
  // At least, not exactly: the fast connection went on growing between the last reading and its
  // closing. The 6 is the download of the one still open.
  EXPECT_GE(get("/connections").body["downloadTotal"].get<uint64_t>(), later["connections"][0]["download"].get<uint64_t>() + 6);
}

TEST(TrafficWave, SwingsAroundTheMeanAndNeverRunsBackwards) {
  // With a period of 0 the function returns its input unchanged.
  EXPECT_DOUBLE_EQ(standin::flowed_seconds(7.5, 0), 7.5);  // no wave: an even flow
  const double period = 20;
  // The starting values lie outside the expected band, so the first step replaces both.
  double lowest = 10, highest = 0, before = 0;
  // 2000 steps of 0.05 s cover 100 s, five full periods, so both the crest and the trough are
  // sampled.
  for (int step = 1; step <= 2000; ++step) {
    const double t = step * 0.05, now = standin::flowed_seconds(t, period);
    const double rate = (now - before) / 0.05;  // in units of the mean rate
    lowest = std::min(lowest, rate);
    highest = std::max(highest, rate);
    before = now;
  }
  // A lowest rate above zero proves that the total grows at every step. The other bounds make sure
  // that there is a real swing and that it stays under twice the mean.
  EXPECT_GT(lowest, 0.05);
  EXPECT_LT(lowest, 0.6);
  EXPECT_GT(highest, 1.4);
  EXPECT_LT(highest, 2.0);
  // Over a long run it carries about the mean.
  EXPECT_NEAR(standin::flowed_seconds(1000, period) / 1000, 1.0, 0.01);
}

TEST_F(StandinCore, DelaysVaryAndTrafficSwingsWhenAsked) {
  start("x-test-delay-jitter-ms: 25\nx-test-traffic-wave-s: 4\n", {"STANDIN_CORE_TRAFFIC=1000,50000"});
  const std::string url = "/proxies/HK%2001%2Fa/delay?url=http%3A%2F%2F127.0.0.1%3A1%2Fgenerate_204&timeout=1000";
  std::set<int> seen;
  for (int i = 0; i < 12; ++i) {
    Reply r = get(url);
    ASSERT_EQ(r.status, 200);
    const int delay = r.body["delay"].get<int>();
    EXPECT_GE(delay, 5);  // 30 ms scripted, moved by at most 25
    EXPECT_LE(delay, 55);
    seen.insert(delay);
  }
  // Two different values among twelve tests are enough to show that the delay moves.
  EXPECT_GT(seen.size(), 1u);
  // A failing node still fails and a slow one still times out.
  EXPECT_EQ(get("/proxies/Broken/delay?url=x&timeout=1000").status, 503);
  // A shift of at most 25 ms leaves 3000 far above the timeout of 150.
  EXPECT_EQ(get("/proxies/JP%2002/delay?url=x&timeout=150").status, 504);
  ASSERT_TRUE(wait_until([&] { return get("/connections").body["downloadTotal"].get<uint64_t>() >= 20000; }, 5s));
}

TEST_F(StandinCore, AnswersLikeACoreWhereItsRepliesAreUnusual) {
  // The indented lines continue the rules list, which makes five rules with the three of the
  // sample.
  start("  - IP-CIDR6,2001:db8::/32,DIRECT\n  - GEOIP,cn,Proxy\n");
  // No connections at all: the list is null, not empty.
  Reply conns = get("/connections");
  EXPECT_EQ(conns.status, 200);
  ASSERT_TRUE(conns.body.contains("connections"));
  EXPECT_TRUE(conns.body["connections"].is_null());
  // A path without a route: the router's plain-text 404.
  for (const char* path : {"/nope", "/proxies/a/b/c", "/connections/a/b"}) {
    Reply missing = get(path);
    EXPECT_EQ(missing.status, 404) << path;
    EXPECT_EQ(missing.text, "404 page not found\n") << path;
    // Compares just the start, so a charset after the media type is accepted.
    EXPECT_EQ(missing.content_type.rfind("text/plain", 0), 0u) << path;
  }
  // An unknown name on a known route is the handlers' JSON 404.
  EXPECT_EQ(get("/proxies/Nowhere").body, json({{"message", "resource not found"}}));
  // The built-in outbounds beside DIRECT and REJECT.
  json proxies = get("/proxies").body["proxies"];
  EXPECT_EQ(proxies["REJECT-DROP"]["type"], "RejectDrop");
  EXPECT_EQ(proxies["COMPATIBLE"]["type"], "Compatible");
  EXPECT_EQ(proxies["PASS"]["type"], "Pass");
  EXPECT_EQ(proxies["DIRECT"]["type"], "Direct");
  EXPECT_EQ(proxies["REJECT"]["type"], "Reject");
  // IPv6 ranges are typed like IPv4 ones; a GEOIP payload keeps its case and has size 0.
  json rules = get("/rules").body["rules"];
  ASSERT_EQ(rules.size(), 5u);
  EXPECT_EQ(rules[3], json({{"type", "IPCIDR"}, {"payload", "2001:db8::/32"}, {"proxy", "DIRECT"}, {"size", -1}}));
  EXPECT_EQ(rules[4], json({{"type", "GeoIP"}, {"payload", "cn"}, {"proxy", "Proxy"}, {"size", 0}}));
}

// Whoever holds a reply finds its line in the request log already: the line is written before answering.
TEST_F(StandinCore, LogsEachRequestBeforeAnsweringIt) {
  fs::path log = dir.path / "requests.jsonl";
  start("", {"STANDIN_CORE_REQUEST_LOG=" + log.string()});
  auto lines = [&] {
    std::istringstream in(read_file(log));
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) n += !line.empty();
    return n;
  };
  // The requests start() made while waiting are logged already, so the test counts from here and
  // not from zero.
  const std::size_t before = lines();
  for (std::size_t i = 1; i <= 40; ++i) {
    ASSERT_EQ(call("PATCH", "/configs", R"({"mode":"rule"})").status, 204);
    // The file is read right after the reply, with no waiting: a line written after answering
    // would sooner or later be missed in 40 rounds.
    ASSERT_EQ(lines(), before + i) << "after request " << i;
  }
  ASSERT_EQ(call("GET", "/version", "", std::nullopt).status, 401);
  EXPECT_EQ(lines(), before + 41) << "a refused request is logged too";
}

TEST_F(StandinCore, StartsSlowlyWhenAsked) {
  // start() would wait for the listening line, so this test picks the controller's port itself and
  // can ask before the core is ready.
  controller_port = free_port();
  config = dir.path / "config.yaml";
  std::ofstream(config) << sample_config(controller_port, free_port(), "x-test-start-delay-ms: 700\n");
  auto begun = Clock::now();
  core.emplace(dir.path, config);
  std::this_thread::sleep_for(300ms);
  // 300 ms into a delay of 700 nothing may be listening yet, and -1 shows that the connection
  // failed.
  EXPECT_EQ(get("/version").status, -1);
  ASSERT_TRUE(wait_until([&] { return get("/version").status == 200; }, 5s));
  // Allows 50 ms less than the configured delay.
  EXPECT_GE(Clock::now() - begun, 650ms);
}

TEST_F(StandinCore, NeverListensButStopsOnSigterm) {
  controller_port = free_port();
  config = dir.path / "config.yaml";
  std::ofstream(config) << sample_config(controller_port, free_port());
  core.emplace(dir.path, config, std::vector<std::string>{"STANDIN_CORE_NEVER_LISTEN=1"});
  // Told to stop only once it says it waits: a signal before that finds it still starting.
  ASSERT_TRUE(wait_until([&] { return core->output().find("not listening") != std::string::npos; }, 10s));
  // An empty result means that the process is still running after 300 ms, so it waits and hasn't
  // just quit.
  EXPECT_FALSE(core->wait_exit(300ms));
  EXPECT_EQ(get("/version").status, -1);
  EXPECT_EQ(core->terminate(), 0);
}

TEST_F(StandinCore, ExitsOrCrashesWhenAsked) {
  controller_port = free_port();
  config = dir.path / "config.yaml";
  std::ofstream(config) << sample_config(controller_port, free_port());
  struct Case {
    std::vector<std::string> env;
    int code;
  };
  // The first case ends with the code it was given, the second with 2 after about 300 ms. The
  // process ends by itself in both, so no signal is sent.
  for (const Case& c : std::vector<Case>{{{"STANDIN_CORE_EXIT_CODE=7"}, 7}, {{"STANDIN_CORE_CRASH_AFTER_MS=300"}, 2}}) {
    CoreProcess p(dir.path, config, c.env);
    auto status = p.wait_exit(5s);
    ASSERT_TRUE(status);
    // An exit code can be read only from a normal exit, so this is checked before WEXITSTATUS.
    EXPECT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), c.code);
  }
}

TEST_F(StandinCore, RejectsAnUnreadableConfiguration) {
  config = dir.path / "config.yaml";
  // The list is left open, so the text isn't valid YAML.
  std::ofstream(config) << "proxies: [\n";
  CoreProcess p(dir.path, config);
  auto status = p.wait_exit(5s);
  ASSERT_TRUE(status);
  EXPECT_EQ(WEXITSTATUS(*status), 1);
  // The process has ended by now, so its output is complete and can be searched without polling.
  EXPECT_NE(p.output().find("Parse config error"), std::string::npos);
}

}  // namespace
