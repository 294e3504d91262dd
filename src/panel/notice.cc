/*
 * Reads, writes, fetches and caches the notice list. The parsed reply and the cached text go
 * through the same list reader, so both obey the same field rules. get_notices_cached answers from
 * ApiCache when it can; otherwise it signs in, lets fetch_notice_pages gather the pages, and
 * stores the result only when no later page was lost. Errors stay AppError until
 * handle_session_expired, which needs the kind to act on an ended session.
 */
#include "panel/notice.h"

#include "panel/api_cache.h"
#include "panel/cache_codecs.h"

namespace tv::api {
namespace {

Status read_list_of_notices(json::Source& source, std::vector<Notice>& out) { return read_list<Notice>(source, out); }

}  // namespace

// The value is taken whole before its shape is looked at, so a misshapen one leaves the source at
// the next field. ["a", 1, "b"] gives a and b; [1, 2] gives an empty list, which is not the same
// as none.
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

// The keys match the names json_record reads, so a written list can be read back; a key changed
// here must change there too. Absent tags and img_url are written as null, not left out.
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

namespace {

// The panel pages its notices and says how many there are in "total"; a panel without paging sends them all.
constexpr int kMaxNoticePages = 20;

// None means that the count is unknown, and fetch_notice_pages then stops after the current page.
// A missing, negative, fractional or textual "total" all count as unknown.
std::optional<std::size_t> notice_total(const PanelReply& reply) {
  if (!reply.body.is_object()) return std::nullopt;
  auto it = reply.body.find("total");
  if (it == reply.body.end()) return std::nullopt;
  if (it->is_number_unsigned()) return static_cast<std::size_t>(it->get<std::uint64_t>());
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::size_t>(it->get<std::int64_t>());
  return std::nullopt;
}

}  // namespace

Result<NoticePages, app::AppError> fetch_notice_pages(const PanelContext& context, const std::string& auth_data) {
  NoticePages pages;
  std::vector<Notice> previous;
  for (int page = 1; page <= kMaxNoticePages; ++page) {
    const std::string path = page == 1 ? "/user/notice/fetch" : "/user/notice/fetch?current=" + std::to_string(page);
    auto reply = send_checked(context, PanelRequest{.path = path, .authorization = auth_data});
    if (!reply) {
      // The end of the session is an error even on a later page and discards the pages already
      // gathered, since the caller has to act on it.
      if (page == 1 || reply.error().kind() == app::ErrorKind::SessionExpired) return fail(std::move(reply).error());
      pages.complete = false;  // a later page that fails leaves the pages before it
      break;
    }
    // Stays none both when the envelope does not open and when the list does not read; the two are
    // treated alike below. The envelope's error is dropped, hence the empty fallback message.
    std::optional<std::vector<Notice>> read;
    if (auto data = open_envelope(*reply, "")) {
      if (auto list = read_notices(**data)) read = std::move(list).value();
    }
    if (!read) {
      // The default NoticePages is marked complete, so get_notices_cached stores this empty list
      // like any other.
      if (page == 1) return NoticePages{};
      pages.complete = false;
      break;
    }
    // A panel that ignores `current` sends its first page again.
    if (read->empty() || (page > 1 && *read == previous)) break;
    // Copies the notices, because the page itself is still needed: the next line moves it into
    // previous for comparison with the next page.
    pages.notices.insert(pages.notices.end(), read->begin(), read->end());
    previous = std::move(read).value();
    const auto total = notice_total(*reply);
    // With a total of 12 and pages of 5, 5 and 2 notices, the sizes 5 and 10 go on and 12 ends the
    // loop.
    if (!total || pages.notices.size() >= *total) break;
  }
  return pages;
}

// Drops the complete flag, so a caller that must know whether pages were lost needs
// fetch_notice_pages.
Result<std::vector<Notice>, app::AppError> fetch_notices(const PanelContext& context, const std::string& auth_data) {
  auto pages = fetch_notice_pages(context, auth_data);
  if (!pages) return fail(std::move(pages).error());
  return std::move(pages->notices);
}

Result<std::vector<Notice>> get_notices_cached() {
  ApiCache& cache = api_cache();
  // A cached list is answered before the sign-in is looked up, so no request and no sign-in error
  // can occur on this path.
  if (auto notices = cache.get<NoticesCodec>(kNoticesKey)) return std::move(*notices);
  // Read before the sign-in, so that a sign-in replaced meanwhile (which empties the cache) stores nothing.
  const auto generation = cache.generation();
  auto signed_context = signed_panel_context();
  if (!signed_context) return fail(std::move(signed_context).error());
  auto pages = handle_session_expired(fetch_notice_pages(signed_context->context, signed_context->auth_data));
  if (!pages) return fail(std::move(pages).error());
  // Pages cut short are shown but asked for again next time.
  if (pages->complete) cache.set_if<NoticesCodec>(kNoticesKey, pages->notices, generation);
  return std::move(pages->notices);
}

}  // namespace tv::api
