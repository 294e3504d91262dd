#include "auth/subscription.h"

#include <cerrno>
#include <functional>
#include <memory>
#include <unordered_set>

#include <curl/curl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/logging.h"
#include "app/paths.h"
#include "auth/credentials.h"
#include "config/runtime_config.h"
#include "core/core_lifecycle.h"
#include "core/core_manager.h"
#include "events/proxy_fields.h"
#include "panel/panel_request.h"
#include "panel/user_profile.h"
#include "remote/api_endpoint.h"
#include "remote/domain_mask.h"
#include "remote/panel_http.h"
#include "state/subscription_file.h"
#include "utils/files.h"
#include "utils/http_status.h"
#include "utils/utf8.h"
#include "utils/yaml.h"

namespace tv::auth {
namespace {

constexpr const char* kTarget = "tessavorn::auth::subscription";

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

UrlHandle parse_url(std::string_view text) {
  UrlHandle url(curl_url());
  if (!url) return nullptr;
  const std::string owned(text);
  if (curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return nullptr;
  return url;
}

std::optional<std::string> url_part(CURLU* url, CURLUPart which, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(url, which, &text, flags) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string out(text);
  curl_free(text);
  return out;
}

// The subscription URL to download from: on the API base's origin while an enabled domain mask is stored.
std::string download_url(std::string subscription_url) {
  auto mask = api::domain_mask_snapshot();
  if (!mask || !mask->enabled) return subscription_url;
  auto endpoint = api::get_api_endpoint();
  if (!endpoint) return subscription_url;
  return rebuild_subscription_url(subscription_url, endpoint->best_api).value_or(std::move(subscription_url));
}

// A body that shows from its first bytes it cannot be a subscription: its root is no mapping, or it does not
// parse. The texts are those the whole check would give.
std::optional<std::string> plainly_not_subscription(std::string_view head) {
  const std::string text = utf8::is_valid(head) ? std::string(head) : utf8::lossy(head);
  const yaml::Opening opening = yaml::read_opening(text);
  if (opening.kind == yaml::Opening::Kind::NotMapping) return std::string("订阅内容无效: 没有节点");
  if (opening.kind == yaml::Opening::Kind::Broken) return "订阅内容无效: " + opening.error.message;
  return std::nullopt;
}

// The body goes into `file` as it arrives, refused past the cap or at a head that is plainly no subscription.
Result<void> download_into(const PendingFile& file, const std::string& url, const DownloadLimits& limits) {
  auto client = api::build_panel_client(limits.download, std::string(kSubscriptionUserAgent));
  if (!client) return fail("创建 HTTP 客户端失败: " + client.error().display());
  // The subscription is YAML, not one of the panel's JSON answers.
  HttpRequest request;
  request.url = url;
  request.headers.emplace_back("Accept", "*/*");
  BodyFile body;
  body.fd = file.fd();
  body.max_bytes = limits.max_bytes;
  body.check_head = plainly_not_subscription;
  request.body_file = std::move(body);
  auto response = client->send(std::move(request));
  if (!response) {
    if (response.error().kind == HttpError::Kind::Refused) return fail(std::move(response.error().message));
    return fail("下载订阅失败: " + response.error().message);
  }
  if (response->status < 200 || response->status > 299) return fail("下载订阅失败: HTTP " + status_text(response->status));
  return {};
}

// Notes whether the top-level `proxies` list has an item, item by item, so a large body is never held as a
// tree; it stops (and the whole-tree check takes over) at a repeated top-level key, which that check reports.
class ProxiesCheck final : public yaml::EntrySink {
 public:
  bool entry(yaml::Node key, yaml::Node value) override {
    if (!note_key(key)) return false;
    if (key.text() == "proxies") has_nodes_ = value.is_sequence() && !value.items().empty();
    return true;
  }
  // Every top-level list comes item by item, so that one naming all the nodes (a group's) is never held whole.
  bool wants_items(const yaml::Node& key) override { return key.is_scalar(); }
  bool list_begin(const yaml::Node& key) override {
    in_proxies_ = key.text() == "proxies";
    return note_key(key);
  }
  bool item(yaml::Node) override {
    if (in_proxies_) has_nodes_ = true;
    return true;
  }
  bool list_end() override {
    in_proxies_ = false;
    return true;
  }

  bool has_nodes() const { return has_nodes_; }

 private:
  bool note_key(const yaml::Node& key) { return key.is_scalar() && keys_.insert(key.text()).second; }

  std::unordered_set<std::string> keys_;
  bool in_proxies_ = false;
  bool has_nodes_ = false;
};

// A body the core could not run on (nothing, no YAML, no nodes) must not replace a working subscription.
Result<void> check_subscription_body(std::string_view text) {
  // The shape panels serve is read by the node list's hand reader, which takes only texts that the tree reader
  // reads alike and whole; the event pass took about a second over a hundred thousand nodes.
  if (auto flow = events::read_flow_proxy_lines(text); flow && !flow->empty()) return {};
  yaml::Limits limits;
  limits.max_alias_nodes = 100'000 + text.size() / 16;
  ProxiesCheck check;
  auto streamed = yaml::stream_document(text, check, limits);
  if (!streamed) return fail("订阅内容无效: " + streamed.error().message);
  if (*streamed) {
    if (!check.has_nodes()) return fail(std::string("订阅内容无效: 没有节点"));
    return {};
  }
  // Other shapes (no mapping at the top, several documents, a repeated key) are read whole.
  auto documents = yaml::parse_stream(text, limits);
  if (!documents) return fail("订阅内容无效: " + documents.error().message);
  if (documents->empty()) return fail(std::string("订阅内容无效: 内容为空"));
  if (documents->size() > 1) return fail(std::string("订阅内容无效: 含有多个文档"));
  const yaml::Node& root = documents->front();
  const yaml::Node* proxies = root.is_mapping() ? root.find("proxies") : nullptr;
  if (proxies == nullptr || !proxies->is_sequence() || proxies->items().empty()) {
    return fail(std::string("订阅内容无效: 没有节点"));
  }
  return {};
}

// Downloads the subscription into a temporary file beside sub.yaml (its folder 0700 when made here, the file
// 0600), checks it and puts it in place while `still_signed_in` holds; any failure leaves the stored subscription
// as it was.
Result<void> download_and_store(const std::string& url, const DownloadLimits& limits,
                                const std::function<bool()>& still_signed_in) {
  const auto path = state::subscription_file_path();
  const auto save_failed = [](const FileError& e) {
    return app::AppError::runtime("保存订阅失败: " + e.message).display();
  };
  if (path.has_parent_path()) {
    if (auto made = ensure_dir(path.parent_path(), 0700); !made) {
      return fail(app::AppError::runtime("创建目录失败: " + made.error().message).display());
    }
  }
  auto file = PendingFile::create(path, 0600);
  if (!file) return fail(save_failed(file.error()));
  if (auto downloaded = download_into(*file, url, limits); !downloaded) return downloaded;
  {
    auto body = read_file(file->temp_path(), limits.max_bytes);
    if (!body) return fail("读取订阅内容失败: " + body.error().message);
    // A body of good UTF-8 (nearly all) stays in the file as it came.
    if (!utf8::is_valid(*body)) {
      *body = utf8::lossy(*body);
      if (body->size() > limits.max_bytes) return fail("下载订阅失败: " + body_too_large_text(limits.max_bytes));
      if (auto rewritten = file->rewrite(*body); !rewritten) return fail(save_failed(rewritten.error()));
    }
    if (auto valid = check_subscription_body(*body); !valid) return fail(std::move(valid).error());
  }  // the text goes before the file is put in place and runtime.yaml is built from it
  // A download that outlived its sign-in (the user signed out, or in again) is no longer the user's subscription.
  if (!still_signed_in()) return fail(std::string(api::kNotLoggedIn));
  if (auto stored = file->commit(); !stored) return fail(save_failed(stored.error()));
  TV_LOG_DEBUG(kTarget, "Subscription saved to: " + app::path_text(path));
  return {};
}

// runtime.yaml follows the new subscription, and a running core switches to it, keeping the ports it listens on
// until it starts again; neither failure is fatal.
Result<void> apply_subscription() {
  const bool running = core::core_manager().mode() != core::CoreMode::NotRunning;
  if (running) TV_LOG_INFO(kTarget, "Core is running, reloading config with new subscription...");
  if (auto applied = core::apply_runtime_change(); !applied) {
    TV_LOG_WARN(kTarget, "Failed to apply the new subscription: " + applied.error());
  } else if (running) {
    TV_LOG_INFO(kTarget, "Config reloaded successfully with new subscription");
  }
  return {};
}

}  // namespace

Result<api::User> fetch_and_save_subscription(const DownloadLimits& limits) {
  TV_LOG_INFO(kTarget, "Fetching subscription...");
  auto credentials = load_credentials();
  if (!credentials) return fail(std::string(api::kNotLoggedIn));
  auto context = api::panel_context(limits.profile);
  if (!context) return fail(std::move(context).error());
  auto user = api::handle_session_expired(api::fetch_user_profile(*context, credentials->auth_data));
  if (!user) return fail(std::move(user).error());
  if (!user->subscribe_url) return fail(std::string("订阅链接不可用"));

  const auto still_signed_in = [&] {
    const auto now = load_credentials();
    return now && now->auth_data == credentials->auth_data;
  };
  if (auto stored = download_and_store(download_url(*user->subscribe_url), limits, still_signed_in); !stored) {
    return fail(std::move(stored).error());
  }
  if (auto applied = apply_subscription(); !applied) return fail(std::move(applied).error());
  return std::move(user).value();
}

std::optional<std::string> rebuild_subscription_url(std::string_view subscription_url, std::string_view api_base) {
  UrlHandle subscription = parse_url(subscription_url);
  UrlHandle base = parse_url(api_base);
  if (!subscription || !base) return std::nullopt;
  const auto path = url_part(subscription.get(), CURLUPART_PATH);
  const auto query = url_part(subscription.get(), CURLUPART_QUERY);
  const auto fragment = url_part(subscription.get(), CURLUPART_FRAGMENT);
  if (curl_url_set(base.get(), CURLUPART_PATH, path.value_or("/").c_str(), 0) != CURLUE_OK) return std::nullopt;
  if (curl_url_set(base.get(), CURLUPART_QUERY, query ? query->c_str() : nullptr, 0) != CURLUE_OK) return std::nullopt;
  if (fragment && curl_url_set(base.get(), CURLUPART_FRAGMENT, fragment->c_str(), 0) != CURLUE_OK) return std::nullopt;
  return url_part(base.get(), CURLUPART_URL, CURLU_NO_DEFAULT_PORT);
}

Result<std::optional<std::string>> load_subscription() {
  auto text = state::read_subscription_file();
  if (!text) return fail(text.error().display());
  return std::move(text).value();
}

std::string subscription_path_text() { return app::path_text(state::subscription_file_path()); }

bool subscription_exists() {
  struct stat info{};
  return ::stat(state::subscription_file_path().c_str(), &info) == 0;
}

Result<void> delete_subscription_file() {
  const auto path = state::subscription_file_path();
  struct stat info{};
  if (::stat(path.c_str(), &info) != 0) return {};
  if (::unlink(path.c_str()) != 0) return fail(app::AppError::runtime("删除订阅失败: " + os_error_text(errno)).display());
  return {};
}

}  // namespace tv::auth
