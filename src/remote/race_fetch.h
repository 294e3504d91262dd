// GET of a list of equivalent URLs in consecutive batches: the first accepted reply wins (race), or every
// URL is timed and the fastest accepted reply is returned (benchmark). Never fails; failures are logged.
#pragma once

#include <any>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "remote/panel_http.h"

namespace tv::api {

template <class T>
struct FetchResult {
  T data;
  std::string url;
  std::uint64_t elapsed_ms = 0;
};

// Judges a 2xx body: the caller's value, or nothing to reject it. Called from several threads at once.
template <class T>
using Validator = std::function<std::optional<T>(const std::string& body)>;

enum class FetchMode { Race, Benchmark };

// The type-erased core of race_fetch.
std::optional<FetchResult<std::any>> race_fetch_any(const HttpClient& client, const std::vector<std::string>& urls,
                                                    std::chrono::milliseconds limit, std::size_t batch_size,
                                                    FetchMode mode, const Validator<std::any>& validator);

template <class T>
std::optional<FetchResult<T>> race_fetch(const HttpClient& client, const std::vector<std::string>& urls,
                                         std::chrono::milliseconds limit, std::size_t batch_size, FetchMode mode,
                                         Validator<T> validator) {
  Validator<std::any> erased = [validator = std::move(validator)](const std::string& body) -> std::optional<std::any> {
    auto value = validator(body);
    if (!value) return std::nullopt;
    return std::any(std::move(*value));
  };
  auto found = race_fetch_any(client, urls, limit, batch_size, mode, erased);
  if (!found) return std::nullopt;
  return FetchResult<T>{std::any_cast<T>(std::move(found->data)), std::move(found->url), found->elapsed_ms};
}

template <class T>
std::optional<FetchResult<T>> benchmark_fetch(const HttpClient& client, const std::vector<std::string>& urls,
                                              std::chrono::milliseconds limit, std::size_t batch_size,
                                              Validator<T> validator) {
  return race_fetch<T>(client, urls, limit, batch_size, FetchMode::Benchmark, std::move(validator));
}

// The short form for the IP lookups: batches of 2, 5 s each, race; the winner's value alone.
template <class T>
std::optional<T> race_fetch_value(const HttpClient& client, const std::vector<std::string>& urls,
                                  Validator<T> validator, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  auto found = race_fetch<T>(client, urls, limit, 2, FetchMode::Race, std::move(validator));
  if (!found) return std::nullopt;
  return std::move(found->data);
}

}  // namespace tv::api
