/*
 * Serves the notice list from ApiCache, or fetches it with a single request and stores it.
 * fetch_notices separates two kinds of trouble: a failed request is an error, while a reply
 * without a readable list is an empty list.
 */
#include "panel/notice_list.h"

#include "panel/api_cache.h"
#include "panel/cache_codecs.h"

namespace tv::api {
namespace {
const CacheKey kNoticesKey = CacheKey::of(CacheKeyKind::Notices);
}  // namespace

Result<std::vector<Notice>, app::AppError> fetch_notices(const PanelContext& context, const std::string& auth_data) {
  auto reply = send_checked(context, PanelRequest{.path = "/user/notice/fetch", .authorization = auth_data});
  if (!reply) return fail(std::move(reply).error());
  auto data = open_envelope(*reply, "");
  // The envelope's error is discarded here, which is why its fallback message is empty.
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
  // Errors are not stored, so the next call asks again; an empty list is stored like any other.
  if (notices) cache.set_if<NoticesCodec>(kNoticesKey, *notices, generation);
  return notices;
}

}  // namespace tv::api
