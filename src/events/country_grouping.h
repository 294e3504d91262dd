// The node list of the page: every proxy of the stored subscription, placed under a country guessed from
// its name, with the countries, the node count and a count per protocol.
#pragma once

#include <string_view>

#include "app/dispatcher.h"
#include "events/country_table.h"

namespace tv::events {

// The country of a node name: a word that is a code, else a flag in the name, else the longest keyword
// found in it (case-insensitively), else other_country(). Never fails.
const CountryEntry& detect_country(std::string_view name);

// {"countries":[{code,name,flag}],"nodesByCountry":{code:[{name,protocol,server,port,countryCode}]},
//  "totalCount":n,"protocolStats":[{protocol,count}]} for a subscription text; countries and protocols are
// listed by count, largest first (ties in order of first appearance). The value is that record's JSON text
// (app::json_text_value): at tens of thousands of nodes a tree of it would cost several times the text.
app::Reply group_nodes_by_country(std::string_view subscription);

// The same for the stored subscription file.
app::Reply get_nodes_grouped_by_country();

}  // namespace tv::events
