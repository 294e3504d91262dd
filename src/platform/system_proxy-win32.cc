/*
 * Sets the Windows proxy through WinINet, first for the LAN connection and then for each entry of
 * the RAS phone book. wininet_option_list() builds the options once, and write_connection()
 * applies that list to one connection and announces the change. The first failed call ends the
 * run, with the connections before it already changed.
 */
#include <windows.h>
#include <ras.h>
#include <raserror.h>
#include <wininet.h>

#include "platform/system_proxy_win32.h"
#include "platform/win32_text.h"

namespace tv::platform {
namespace {

constexpr const char* kRefused = "system call failed";

// A null connection stands for the LAN setting.
bool write_connection(const std::vector<ProxyOption>& options, const std::wstring* connection) {
  std::vector<INTERNET_PER_CONN_OPTIONW> list(options.size());
  std::vector<std::wstring> texts;
  // The options keep pointers into these strings. Without the reserve, a growing vector would move
  // them, and short texts stored inside the string object would leave those pointers dangling.
  texts.reserve(options.size());
  for (size_t i = 0; i < options.size(); ++i) {
    list[i].dwOption = options[i].option;
    if (options[i].option == INTERNET_PER_CONN_FLAGS) {
      list[i].Value.dwValue = options[i].flags;
    } else {
      texts.push_back(options[i].text);
      list[i].Value.pszValue = texts.back().data();
    }
  }
  // The structure wants a writable pointer, so the name is copied; the copy has to live until the
  // call below.
  std::wstring name = connection != nullptr ? *connection : std::wstring();
  INTERNET_PER_CONN_OPTION_LISTW header{};
  header.dwSize = sizeof(header);
  header.pszConnection = connection != nullptr ? name.data() : nullptr;
  header.dwOptionCount = static_cast<DWORD>(list.size());
  header.pOptions = list.data();
  if (!InternetSetOptionW(nullptr, INTERNET_OPTION_PER_CONNECTION_OPTION, &header, sizeof(header))) return false;
  // Comes after the write, so programs told of the change find the new values.
  if (!InternetSetOptionW(nullptr, INTERNET_OPTION_PROXY_SETTINGS_CHANGED, nullptr, 0)) return false;
  return InternetSetOptionW(nullptr, INTERNET_OPTION_REFRESH, nullptr, 0) != 0;
}

class WinInetBackend final : public ProxyBackend {
 public:
  std::string name() const override { return "wininet"; }

  ProxyStatus apply(const ProxySetting& setting) override {
    const auto options = wininet_option_list(setting);
    if (!write_connection(options, nullptr)) return fail(kRefused);
    // The phone book is read after the LAN setting is written; without entries only LAN changes.
    for (const auto& connection : ras_connection_names()) {
      if (!write_connection(options, &connection)) return fail(kRefused);
    }
    return {};
  }
};

}  // namespace

std::vector<ProxyOption> wininet_option_list(const ProxySetting& setting) {
  // Switching off sends the flags alone, without server or bypass texts.
  if (!setting.enabled) return {ProxyOption{INTERNET_PER_CONN_FLAGS, PROXY_TYPE_DIRECT, {}}};
  return {
      ProxyOption{INTERNET_PER_CONN_FLAGS, PROXY_TYPE_DIRECT | PROXY_TYPE_PROXY, {}},
      ProxyOption{INTERNET_PER_CONN_PROXY_SERVER, 0, win32::widen(setting.host + ":" + std::to_string(setting.port))},
      ProxyOption{INTERNET_PER_CONN_PROXY_BYPASS, 0, win32::widen(setting.bypass_text)},
  };
}

std::vector<std::wstring> ras_connection_names() {
  std::vector<RASENTRYNAMEW> entries(1);
  // RAS reads the structure size from the first entry and refuses the call without it.
  entries[0].dwSize = sizeof(RASENTRYNAMEW);
  DWORD bytes = sizeof(RASENTRYNAMEW), count = 0;
  DWORD rc = RasEnumEntriesW(nullptr, nullptr, entries.data(), &bytes, &count);
  if (rc == ERROR_BUFFER_TOO_SMALL) {
    RASENTRYNAMEW blank{};
    // Sized from the byte count the first call reported, plus one entry to spare.
    entries.assign(bytes / sizeof(RASENTRYNAMEW) + 1, blank);
    for (auto& e : entries) e.dwSize = sizeof(RASENTRYNAMEW);
    bytes = static_cast<DWORD>(entries.size() * sizeof(RASENTRYNAMEW));
    rc = RasEnumEntriesW(nullptr, nullptr, entries.data(), &bytes, &count);
  }
  std::vector<std::wstring> names;
  // A failure looks like an empty phone book, so apply() then changes only the LAN setting.
  if (rc != ERROR_SUCCESS) return names;
  for (DWORD i = 0; i < count && i < entries.size(); ++i) names.emplace_back(entries[i].szEntryName);
  return names;
}

std::unique_ptr<ProxyBackend> wininet_proxy_backend() { return std::make_unique<WinInetBackend>(); }

std::vector<std::unique_ptr<ProxyBackend>> available_proxy_backends() {
  std::vector<std::unique_ptr<ProxyBackend>> backends;
  backends.push_back(wininet_proxy_backend());
  return backends;
}

}  // namespace tv::platform
