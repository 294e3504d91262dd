// A small MaxMind DB writer for tests: networks with JSON-like values, written as a real database file.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tv::test {

class MmdbWriter {
 public:
  // record_size 24, 28 or 32 (others make a database a reader must refuse).
  explicit MmdbWriter(std::string database_type, int ip_version = 6, int record_size = 24);

  // "1.2.3.0/24" or "2001:db8::/32". In an IPv6 database an IPv4 network lands under ::/96.
  // Strings become UTF-8 strings, unsigned integers uint32/uint64, negative ones int32, reals doubles,
  // booleans, arrays and objects (maps) as such.
  void insert(std::string_view cidr, const nlohmann::json& value);

  std::string bytes() const;
  void write(const std::filesystem::path& file) const;

 private:
  struct Record {
    enum class Kind { Empty, Node, Data } kind = Kind::Empty;
    std::size_t index = 0;  // node or value
  };
  struct Node {
    Record child[2];
  };

  std::string database_type_;
  int ip_version_;
  int record_size_;
  std::vector<Node> nodes_{Node{}};
  std::vector<nlohmann::json> values_;
};

}  // namespace tv::test
