// Preloading after sign-in: five background fetches (plans, invitation data, traffic log, payment methods,
// orders) that fill ApiCache so the shop and account views open from it.
#pragma once

namespace tv::auth {

// Starts the five fetches and returns at once; without stored credentials it starts nothing. Their results
// reach the page only through the cache; a fetch that outlives a logout stores nothing.
void preload_user_data();

}  // namespace tv::auth
