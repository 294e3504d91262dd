/*
 * Turns a fixed list of rows into lookup structures for finding a country by code, by flag or by
 * keyword. The first call to country_keyword_table constructs one static TableStore, whose
 * constructor walks the rows, derives each flag and lower-case code, fills the two maps and the
 * keyword list, and then sorts that list. The resulting entries hold only views, into string
 * literals or into the strings the store owns, so the store has to stay where it was built.
 * Callers get a const reference to the finished table.
 */
#include "events/country_table.h"

#include <algorithm>
#include <array>

#include "events/text_case.h"

namespace tv::events {

namespace {

// One source row. Its views point at string literals, which live as long as the process, so they
// can be copied into the table without owning anything.
struct Row {
  // Must be upper-case A to Z, because flag_of computes each symbol from the letter's distance to
  // 'A'.
  std::string_view code;
  // Not searched by itself: only the keywords below enter the keyword list, so a name that should
  // be found in a text has to be repeated there.
  std::string_view name;
  std::vector<std::string_view> keywords;
};

// Row order decides ties between keywords of equal length.
const std::vector<Row>& rows() {
  // Local to the function, so it is built on first use and does not depend on the initialisation
  // order of other source files.
  static const std::vector<Row> table = {
      {"HK", "香港", {"香港", "中国香港", "中國香港", "Hong Kong", "HongKong", "Hongkong"}},
      {"TW", "台湾", {"台湾", "台灣", "中国台湾", "中國台灣", "Taiwan"}},
      {"MO", "澳门", {"澳门", "澳門", "中国澳门", "中國澳門", "Macau", "Macao"}},
      {"CN", "中国", {"中国", "中國", "China", "CHN"}},
      {"JP", "日本", {"日本", "Japan", "JPN", "Tokyo", "东京"}},
      {"KR", "韩国", {"韩国", "南韩", "Korea", "South Korea", "KOR", "Seoul", "首尔"}},
      {"SG", "新加坡", {"新加坡", "狮城", "Singapore", "SGP"}},
      {"MY", "马来西亚", {"马来西亚", "大马", "Malaysia", "MYS"}},
      {"TH", "泰国", {"泰国", "Thailand", "THA", "Bangkok", "曼谷"}},
      {"VN", "越南", {"越南", "Vietnam", "VNM"}},
      {"ID", "印尼", {"印尼", "印度尼西亚", "Indonesia", "IDN"}},
      {"PH", "菲律宾", {"菲律宾", "Philippines", "PHL"}},
      {"IN", "印度", {"印度", "India", "IND", "Mumbai", "孟买"}},
      {"PK", "巴基斯坦", {"巴基斯坦", "Pakistan", "PAK"}},
      {"BD", "孟加拉国", {"孟加拉国", "孟加拉", "Bangladesh", "BGD"}},
      {"LK", "斯里兰卡", {"斯里兰卡", "Sri Lanka", "LKA"}},
      {"MM", "缅甸", {"缅甸", "Myanmar", "Burma", "MMR"}},
      {"KH", "柬埔寨", {"柬埔寨", "Cambodia", "KHM"}},
      {"LA", "老挝", {"老挝", "Laos", "LAO"}},
      {"MN", "蒙古", {"蒙古", "Mongolia", "MNG"}},
      {"NP", "尼泊尔", {"尼泊尔", "Nepal", "NPL"}},
      {"KZ", "哈萨克斯坦", {"哈萨克斯坦", "Kazakhstan", "KAZ"}},
      {"UZ", "乌兹别克斯坦", {"乌兹别克斯坦", "Uzbekistan", "UZB"}},
      {"BN", "文莱", {"文莱", "Brunei", "BRN"}},
      {"GB", "英国", {"英国", "UK", "United Kingdom", "Britain", "England", "GBR", "London", "伦敦"}},
      {"DE", "德国", {"德国", "Germany", "Deutschland", "DEU", "Frankfurt", "法兰克福"}},
      {"FR", "法国", {"法国", "France", "FRA", "Paris", "巴黎"}},
      {"NL", "荷兰", {"荷兰", "Netherlands", "Holland", "NLD", "Amsterdam", "阿姆斯特丹"}},
      {"RU", "俄罗斯", {"俄罗斯", "俄国", "Russia", "RUS", "Moscow", "莫斯科"}},
      {"IT", "意大利", {"意大利", "Italy", "Italia", "ITA", "Milan", "米兰"}},
      {"ES", "西班牙", {"西班牙", "Spain", "Espana", "ESP", "Madrid", "马德里"}},
      {"CH", "瑞士", {"瑞士", "Switzerland", "Schweiz", "CHE", "Zurich", "苏黎世"}},
      {"SE", "瑞典", {"瑞典", "Sweden", "Sverige", "SWE", "Stockholm", "斯德哥尔摩"}},
      {"NO", "挪威", {"挪威", "Norway", "Norge", "NOR", "Oslo", "奥斯陆"}},
      {"DK", "丹麦", {"丹麦", "Denmark", "Danmark", "DNK"}},
      {"FI", "芬兰", {"芬兰", "Finland", "Suomi", "FIN", "Helsinki", "赫尔辛基"}},
      {"PL", "波兰", {"波兰", "Poland", "Polska", "POL", "Warsaw", "华沙"}},
      {"BE", "比利时", {"比利时", "Belgium", "Belgique", "BEL"}},
      {"AT", "奥地利", {"奥地利", "Austria", "Osterreich", "AUT", "Vienna", "维也纳"}},
      {"IE", "爱尔兰", {"爱尔兰", "Ireland", "Eire", "IRL", "Dublin", "都柏林"}},
      {"PT", "葡萄牙", {"葡萄牙", "Portugal", "PRT", "Lisbon", "里斯本"}},
      {"CZ", "捷克", {"捷克", "Czech", "Czechia", "CZE", "Prague", "布拉格"}},
      {"GR", "希腊", {"希腊", "Greece", "Hellas", "GRC", "Athens", "雅典"}},
      {"UA", "乌克兰", {"乌克兰", "Ukraine", "UKR", "Kiev", "基辅"}},
      {"HU", "匈牙利", {"匈牙利", "Hungary", "Magyarorszag", "HUN"}},
      {"RO", "罗马尼亚", {"罗马尼亚", "Romania", "ROU"}},
      {"TR", "土耳其", {"土耳其", "Turkey", "Turkiye", "TUR", "Istanbul", "伊斯坦布尔"}},
      {"LU", "卢森堡", {"卢森堡", "Luxembourg", "LUX"}},
      {"SK", "斯洛伐克", {"斯洛伐克", "Slovakia", "SVK"}},
      {"BG", "保加利亚", {"保加利亚", "Bulgaria", "BGR"}},
      {"HR", "克罗地亚", {"克罗地亚", "Croatia", "HRV"}},
      {"RS", "塞尔维亚", {"塞尔维亚", "Serbia", "SRB"}},
      {"LT", "立陶宛", {"立陶宛", "Lithuania", "LTU"}},
      {"LV", "拉脱维亚", {"拉脱维亚", "Latvia", "LVA"}},
      {"EE", "爱沙尼亚", {"爱沙尼亚", "Estonia", "EST"}},
      {"IS", "冰岛", {"冰岛", "Iceland", "ISL"}},
      {"MD", "摩尔多瓦", {"摩尔多瓦", "Moldova", "MDA"}},
      {"BY", "白俄罗斯", {"白俄罗斯", "白俄", "Belarus", "BLR"}},
      {"SI", "斯洛文尼亚", {"斯洛文尼亚", "Slovenia", "SVN"}},
      {"AL", "阿尔巴尼亚", {"阿尔巴尼亚", "Albania", "ALB"}},
      {"BA", "波黑", {"波黑", "波斯尼亚", "Bosnia", "BIH"}},
      {"ME", "黑山", {"黑山", "Montenegro", "MNE"}},
      {"MK", "北马其顿", {"北马其顿", "马其顿", "North Macedonia", "MKD"}},
      {"CY", "塞浦路斯", {"塞浦路斯", "Cyprus", "CYP"}},
      {"MT", "马耳他", {"马耳他", "Malta", "MLT"}},
      {"GE", "格鲁吉亚", {"格鲁吉亚", "Georgia", "GEO"}},
      {"AM", "亚美尼亚", {"亚美尼亚", "Armenia", "ARM"}},
      {"AZ", "阿塞拜疆", {"阿塞拜疆", "Azerbaijan", "AZE"}},
      {"US", "美国", {"美国", "USA", "United States", "America", "Los Angeles", "洛杉矶", "New York", "纽约",
                      "San Jose", "Seattle", "西雅图", "Chicago", "芝加哥", "Dallas", "Silicon Valley", "硅谷"}},
      {"CA", "加拿大", {"加拿大", "Canada", "CAN", "Toronto", "多伦多", "Vancouver", "温哥华"}},
      {"MX", "墨西哥", {"墨西哥", "Mexico", "MEX"}},
      {"PA", "巴拿马", {"巴拿马", "Panama", "PAN"}},
      {"CR", "哥斯达黎加", {"哥斯达黎加", "Costa Rica", "CRI"}},
      {"PR", "波多黎各", {"波多黎各", "Puerto Rico", "PRI"}},
      {"CU", "古巴", {"古巴", "Cuba", "CUB"}},
      {"JM", "牙买加", {"牙买加", "Jamaica", "JAM"}},
      {"DO", "多米尼加", {"多米尼加", "Dominican Republic", "DOM"}},
      {"BS", "巴哈马", {"巴哈马", "Bahamas", "BHS"}},
      {"BR", "巴西", {"巴西", "Brazil", "Brasil", "BRA", "Sao Paulo", "圣保罗"}},
      {"AR", "阿根廷", {"阿根廷", "Argentina", "ARG"}},
      {"CL", "智利", {"智利", "Chile", "CHL"}},
      {"CO", "哥伦比亚", {"哥伦比亚", "Colombia", "COL"}},
      {"PE", "秘鲁", {"秘鲁", "Peru", "PER"}},
      {"VE", "委内瑞拉", {"委内瑞拉", "Venezuela", "VEN"}},
      {"EC", "厄瓜多尔", {"厄瓜多尔", "Ecuador", "ECU"}},
      {"UY", "乌拉圭", {"乌拉圭", "Uruguay", "URY"}},
      {"AE", "阿联酋", {"阿联酋", "迪拜", "UAE", "Dubai", "United Arab Emirates"}},
      {"IL", "以色列", {"以色列", "Israel", "ISR", "Tel Aviv", "特拉维夫"}},
      {"SA", "沙特阿拉伯", {"沙特", "沙特阿拉伯", "Saudi", "Saudi Arabia", "SAU"}},
      {"IR", "伊朗", {"伊朗", "Iran", "IRN"}},
      {"QA", "卡塔尔", {"卡塔尔", "Qatar", "QAT"}},
      {"KW", "科威特", {"科威特", "Kuwait", "KWT"}},
      {"BH", "巴林", {"巴林", "Bahrain", "BHR"}},
      {"OM", "阿曼", {"阿曼", "Oman", "OMN"}},
      {"AU", "澳大利亚", {"澳大利亚", "澳洲", "Australia", "AUS", "Sydney", "悉尼", "Melbourne", "墨尔本"}},
      {"NZ", "新西兰", {"新西兰", "New Zealand", "NZL", "Auckland", "奥克兰"}},
      {"ZA", "南非", {"南非", "South Africa", "ZAF", "Johannesburg", "约翰内斯堡"}},
      {"EG", "埃及", {"埃及", "Egypt", "EGY", "Cairo", "开罗"}},
      {"NG", "尼日利亚", {"尼日利亚", "Nigeria", "NGA"}},
      {"KE", "肯尼亚", {"肯尼亚", "Kenya", "KEN"}},
      {"MA", "摩洛哥", {"摩洛哥", "Morocco", "MAR"}},
      {"TN", "突尼斯", {"突尼斯", "Tunisia", "TUN"}},
      {"GH", "加纳", {"加纳", "Ghana", "GHA"}},
      {"DZ", "阿尔及利亚", {"阿尔及利亚", "Algeria", "DZA"}},
      {"LY", "利比亚", {"利比亚", "Libya", "LBY"}},
      {"TZ", "坦桑尼亚", {"坦桑尼亚", "Tanzania", "TZA"}},
      {"ET", "埃塞俄比亚", {"埃塞俄比亚", "Ethiopia", "ETH"}},
      {"UG", "乌干达", {"乌干达", "Uganda", "UGA"}},
  };
  return table;
}

// The flag is the two regional indicator symbols of the code's letters (U+1F1E6 is A).
std::string flag_of(std::string_view code) {
  std::string flag;
  for (char letter : code) {
    // For "HK", 'H' is 7 past 'A' and gives U+1F1ED, and 'K' is 10 past it and gives U+1F1F0.
    const char32_t c = 0x1F1E6 + static_cast<char32_t>(letter - 'A');
    // These code points lie above U+FFFF, so each takes the four-byte UTF-8 form: 3 payload bits,
    // then three groups of 6. U+1F1ED becomes F0 9F 87 AD, and a two-letter code yields 8 bytes.
    flag += static_cast<char>(0xF0 | (c >> 18));
    flag += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    flag += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    flag += static_cast<char>(0x80 | (c & 0x3F));
  }
  return flag;
}

// Counts UTF-8 characters by skipping continuation bytes, those of the form 10xxxxxx. "香港" is 6
// bytes but counts as 2, while "Macao" counts as 5. The text must be valid UTF-8 for the count to
// mean characters.
std::size_t char_count(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The table together with the texts its views point into (the codes' lower-case forms and the flags);
// built in place and never moved, so the views stay valid.
struct TableStore {
  // Copying a store would leave the copy's views pointing into the source's strings, so it should
  // only be constructed directly in its final place.
  TableStore();
  std::vector<std::string> owned;  // reserved up front: no reallocation
  CountryKeywordTable table;
};

TableStore::TableStore() {
  const auto& data = rows();
  // Two strings per row, the flag and the lower-case code. Both are short enough that a string may
  // keep them inside its own object, so a reallocation would move the text and leave earlier views
  // dangling. Raise the factor if a row ever adds another string.
  owned.reserve(data.size() * 2);
  table.row_count = data.size();
  for (const auto& row : data) {
    // emplace_back returns the stored element, so the view refers to the string inside owned and
    // not to the temporary from flag_of.
    const std::string_view flag = owned.emplace_back(flag_of(row.code));
    const std::string_view lower = owned.emplace_back(to_lower(row.code));
    const CountryEntry entry{row.code, row.name, flag};
    // Should two rows share a code, the later one replaces the entry in the map, while the
    // keywords of both stay in the list.
    table.by_code.insert_or_assign(row.code, entry);
    table.by_code.insert_or_assign(lower, entry);
    table.by_flag.insert_or_assign(flag, entry);
    // Each keyword carries its own copy of the entry, so a hit needs no second lookup.
    // upper_keyword owns its text and may move while this vector grows or is sorted, so take views
    // of it only once the table is finished.
    for (auto keyword : row.keywords) table.keywords.push_back({keyword, to_upper(keyword), entry});
  }
  // Longer keywords come first so that a specific one beats a shorter one contained in it: "印度尼西亚"
  // (5) precedes "印度" (2), which puts such a name under ID and not IN. The sort must be stable,
  // since "香港" and "中国" both count 2 and only row order puts HK ahead of CN.
  std::stable_sort(table.keywords.begin(), table.keywords.end(), [](const auto& a, const auto& b) {
    return char_count(a.keyword) > char_count(b.keyword);
  });
}

}  // namespace

const CountryKeywordTable& country_keyword_table() {
  static const TableStore store;  // a thread-safe one-time build
  return store.table;
}

// This entry is not part of the table: looking up "OTHER" in by_code finds nothing. Its texts are
// literals, so it needs no owning store.
const CountryEntry& other_country() {
  static const CountryEntry other{"OTHER", "其他", "🌐"};
  return other;
}

}  // namespace tv::events
