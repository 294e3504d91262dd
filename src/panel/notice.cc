#include "panel/notice.h"

#include "panel/api_cache.h"
#include "panel/cache_codecs.h"

namespace tv::api {
namespace {

Status read_list_of_notices(json::Source& source, std::vector<Notice>& out) { return read_list<Notice>(source, out); }

}  // namespace

Status read_notice_tags(json::Source& source, std::optional<std::vector<std::string>>& out) {
  auto value = json::take_json(source);
  if (!value) return fail(std::move(value).error());
  out.reset();
  if (!value->is_array() || value->empty()) return {};
  std::vector<std::string> tags;
  for (const auto& item : *value) {
    if (item.is_string()) tags.push_back(item.get<std::string>());
  }
  out = std::move(tags);
  return {};
}

Result<std::vector<Notice>> read_notices(const Json& value) {
  return read_value_with<std::vector<Notice>>(value, read_list_of_notices);
}
Result<std::vector<Notice>> read_notices(std::string_view text) {
  return read_text_with<std::vector<Notice>>(text, read_list_of_notices);
}

OrderedJson notices_to_value(const std::vector<Notice>& notices) {
  OrderedJson out = OrderedJson::array();
  for (const auto& n : notices) {
    out.push_back(OrderedJson{{"id", n.id},
                              {"title", n.title},
                              {"content", n.content},
                              {"tags", or_null(n.tags)},
                              {"img_url", or_null(n.img_url)},
                              {"show", n.show},
                              {"created_at", n.created_at},
                              {"updated_at", n.updated_at}});
  }
  return out;
}

Result<std::string> write_notices(const std::vector<Notice>& notices) { return dump_strict(notices_to_value(notices)); }

namespace {
const CacheKey kNoticesKey = CacheKey::of(CacheKeyKind::Notices);
}  // namespace

Result<std::vector<Notice>, app::AppError> fetch_notices(const PanelContext& context, const std::string& auth_data) {
  auto reply = send_checked(context, PanelRequest{.path = "/user/notice/fetch", .authorization = auth_data});
  if (!reply) return fail(std::move(reply).error());
  auto data = open_envelope(*reply, "");
  if (!data) return std::vector<Notice>{};
  return read_notices(**data).value_or({});
}

Result<std::vector<Notice>> get_notices_cached() {
  ApiCache& cache = api_cache();
  if (auto notices = cache.get<NoticesCodec>(kNoticesKey)) return std::move(*notices);
  auto signed_context = signed_panel_context();
  if (!signed_context) return fail(std::move(signed_context).error());
  const auto generation = cache.generation();
  auto notices = handle_session_expired(fetch_notices(signed_context->context, signed_context->auth_data));
  if (notices) cache.set_if<NoticesCodec>(kNoticesKey, *notices, generation);
  return notices;
}

}  // namespace tv::api
