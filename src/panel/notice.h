// Notice: an announcement the panel publishes to signed-in users, read leniently and written as the list
// the cache stores and the page receives; and the notice list fetched and cached.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/errors.h"
#include "panel/lenient.h"
#include "panel/panel_record.h"
#include "panel/panel_request.h"
#include "utils/json_value.h"
#include "utils/result.h"

namespace tv::api {

struct Notice {
  std::int64_t id = 0;
  std::string title;
  std::string content;
  std::optional<std::vector<std::string>> tags;
  std::optional<std::string> img_url;
  bool show = false;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;

  bool operator==(const Notice&) const = default;
};

// A non-empty array gives its strings in order (other elements skipped); anything else gives none.
Status read_notice_tags(json::Source& source, std::optional<std::vector<std::string>>& out);

inline auto json_record(json::RecordTag<Notice>) {
  using json::field;
  return json::record<Notice>("Notice", field("id", &Notice::id, read_lenient_int), field("title", &Notice::title),
                              field("content", &Notice::content), field("tags", &Notice::tags, read_notice_tags),
                              field("img_url", &Notice::img_url),
                              field("show", &Notice::show, read_lenient_bool).or_default(),
                              field("created_at", &Notice::created_at, read_lenient_int).or_default(),
                              field("updated_at", &Notice::updated_at, read_lenient_int).or_default());
}

// The list from a parsed reply value or from the cached text; one bad notice fails the list.
Result<std::vector<Notice>> read_notices(const Json& value);
Result<std::vector<Notice>> read_notices(std::string_view text);

OrderedJson notices_to_value(const std::vector<Notice>& notices);
Result<std::string> write_notices(const std::vector<Notice>& notices);

// The panel's notices: GET /user/notice/fetch, served through ApiCache for 300 seconds. The fresh cached list,
// else fetched and stored (a list cut short by a failed later page is answered, not stored). Failures: "未登录",
// the panel context's text, or the error record JSON of the fetch (after the session-expiry step on the end of
// the session).
Result<std::vector<Notice>> get_notices_cached();

// The requests alone: page 1, then "?current=2" and on while the panel's "total" says more are left (at most
// 20 pages; an empty page, or one the same as the page before it from a panel that ignores "current", ends).
// A first reply without a readable list (a passing status, no "data", a bad notice) is an empty list; a later
// page that fails or cannot be read ends the list with the pages before it, marked incomplete. The first
// page's transport, 401, 403, 5xx and missing-route failures, and the end of the session on any page, are
// errors.
struct NoticePages {
  std::vector<Notice> notices;
  bool complete = true;
};
Result<NoticePages, app::AppError> fetch_notice_pages(const PanelContext& context, const std::string& auth_data);
// fetch_notice_pages' notices.
Result<std::vector<Notice>, app::AppError> fetch_notices(const PanelContext& context, const std::string& auth_data);

}  // namespace tv::api
